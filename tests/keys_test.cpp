// The key decoder and the key reader: what terminals send, turned into the
// PC key codes the program reads, with the Esc wait and the paste.
#include "charset.h"
#include "keys.h"
#include "kurvio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Key {
    int code;
    bool extended;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    if (k.code == scr::KeyReader::kSuspend) return os << "suspend";
    if (k.code == scr::KeyReader::kStop) return os << "stop";
    return os << (k.extended ? "0," : "") << k.code;
}

// Reads a whole stream through the layer's key reader, told the Alt letters
// the program answers to; `splits` are the places where one read ends and
// the next begins. The Esc wait runs out only after the last piece.
std::vector<Key> keys(const std::string& bytes, std::vector<size_t> splits = {},
                      const char* alt_letters = kAltLetters) {
    scr::KeyReader reader;
    reader.set_alt_letters(alt_letters);
    std::vector<Key> out;
    auto take = [&] {
        for (int k; (k = reader.next()) != -1;)
            out.push_back(k == 0 ? Key{reader.next(), true} : Key{k, false});
    };
    auto s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t pos = 0;
    splits.push_back(bytes.size());
    for (size_t split : splits) {
        while (pos < split) {
            pos += reader.feed(s + pos, split - pos);
            take();
        }
    }
    reader.wait(scr::esc_delay_ms());
    take();
    return out;
}

using Keys = std::vector<Key>;
constexpr bool X = true;
constexpr Key kAltX{45, X}, kSuspend{scr::KeyReader::kSuspend, false}, kStop{scr::KeyReader::kStop, false};

}  // namespace

// Each encoding of a key on a row of its own, as the decoder's table has
// them: a variant of a sequence is one more row here.
TEST(Keys, Encodings) {
    charset::init("UTF-8");
    using namespace key;
    // F1 to F10 are scan codes 59 to 68 in a row; F11 and F12 come later.
    auto f = [](int n) { return Key{kF1 + n - 1, X}; };
    struct { std::string bytes; Key key; } cases[] = {
        {"\x1b[A", {kUp, X}},      {"\x1bOA", {kUp, X}},      {"\x1b[1;5A", {kUp, X}},
        {"\x1b[B", {kDown, X}},    {"\x1bOB", {kDown, X}},
        {"\x1b[C", {kRight, X}},   {"\x1bOC", {kRight, X}},
        {"\x1b[D", {kLeft, X}},    {"\x1bOD", {kLeft, X}},    {"\x1b[1;2D", {kLeft, X}},
        {"\x1b[H", {kHome, X}},    {"\x1bOH", {kHome, X}},    {"\x1b[1~", {kHome, X}},   {"\x1b[7~", {kHome, X}},
        {"\x1b[F", {kEnd, X}},     {"\x1bOF", {kEnd, X}},     {"\x1b[4~", {kEnd, X}},    {"\x1b[8~", {kEnd, X}},
        {"\x1b[2~", {kInsert, X}},
        {"\x1b[3~", {kDelete, X}}, {"\x1b[3;5~", {kDelete, X}}, {"\x1b[P", {kDelete, X}},
        {"\x1b[5~", {kPgUp, X}},   {"\x1b[6~", {kPgDn, X}},
        {"\x1bOP", f(1)},          {"\x1b[11~", f(1)},        {"\x1b[1;2P", f(1)},       {"\x1b[[A", f(1)},
        {"\x1bOQ", f(2)},          {"\x1b[1;2Q", f(2)},       {"\x1b[12~", f(2)},
        {"\x1bOR", f(3)},          {"\x1bOS", f(4)},          {"\x1b[14~", f(4)},
        {"\x1b[15~", f(5)},        {"\x1b[[E", f(5)},         {"\x1b[17~", f(6)},
        {"\x1b[20~", f(9)},        {"\x1b[21~", f(10)},       {"\x1b[23~", {kF11, X}},   {"\x1b[24~", {kF12, X}},
        {"\x1b[Z", {kShiftTab, X}},
        {"\x1bOp", {'0', false}},  {"\x1bOy", {'9', false}},  {"\x1bOM", {kEnter, false}},  // the keypad
        {"\x1bOj", {'*', false}},  {"\x1bOm", {'-', false}},  {"\x1bOo", {'/', false}},  {"\x1bOX", {'=', false}},
    };
    for (auto& c : cases) EXPECT_EQ(keys(c.bytes), Keys{c.key}) << testing::PrintToString(c.bytes);
}

TEST(Keys, Sequences) {
    charset::init("UTF-8");
    struct { const char* what; std::string bytes; Keys keys; } cases[] = {
        {"digits and letters", "5H-", {{'5', false}, {'H', false}, {'-', false}}},
        {"Enter", "\r\n", {{13, false}, {13, false}}},
        {"Backspace", "\x7f\x08", {{8, false}, {8, false}}},
        {"lone Esc", "\x1b", {{27, false}}},
        {"Ctrl-C stops, Ctrl-Z suspends, Ctrl-\\ is a plain key", "\x03\x1a\x1c", {kStop, kSuspend, {28, false}}},
        {"Alt letters", "\x1bx\x1b" "b\x1bn\x1bm\x1bX\x1bq\x1bz", {{45, X}, {48, X}, {49, X}, {50, X}, {45, X}, {16, X}, {44, X}}},
        {"UTF-8 to CP850", "\xc3\xa4\xc3\xb6", {{0x84, false}, {0x94, false}}},
        {"NUL is Ctrl-@, never a bare 0", std::string("\0" "5", 2), {{3, X}, {'5', false}}},
        {"an overlong NUL is no character", "\xc0\x80", {{'?', false}}},
        {"unknown CSI swallowed whole", "\x1b[25~\x1b[99~\x1b[?1;2c\x1b[27;5;49~\x1b[201~", {}},
        {"eighth-bit Alt, UTF-8", "\xc3\xb8\xc3\x98\xc3\xa2\xc3\xae\xc3\xad\xc3\x82\xc3\x8e\xc3\x8d",
         {kAltX, kAltX, {48, X}, {49, X}, {50, X}, {48, X}, {49, X}, {50, X}}},
        {"other accented letters stay letters", "\xc3\xa4\xc3\xb6\xc3\xa9\xc3\xa8", {{0x84, false}, {0x94, false}, {0x82, false}, {0x8a, false}}},
        {"modifyOtherKeys Alt and Meta", "\x1b[27;3;120~\x1b[27;4;88~\x1b[27;9;120~\x1b[27;3;98~\x1b[27;7;110~\x1b[27;3;109~",
         {kAltX, kAltX, kAltX, {48, X}, {49, X}, {50, X}}},
        {"modifyOtherKeys, other keys", "\x1b[27;2;104~\x1b[27;5;13~\x1b[27;1;53~\x1b[27;5;97~\x1b[27;2;9~\x1b[27;3;45~",
         {{'H', false}, {13, false}, {'5', false}, {1, false}, {15, X}}},
        {"CSI u Alt", "\x1b[120;3u\x1b[120;4u\x1b[98;3u\x1b[110;3:1u\x1b[109;3:2u\x1b[49;3u", {kAltX, kAltX, {48, X}, {49, X}, {50, X}, {120, X}}},
        {"CSI u plain keys", "\x1b[13u\x1b[27u\x1b[53u\x1b[127u\x1b[9;2u\x1b[104;2u\x1b[53:37;2u\x1b[57400u\x1b[57414u",
         {{13, false}, {27, false}, {'5', false}, {8, false}, {15, X}, {'H', false}, {'%', false}, {'1', false}, {13, false}}},
        {"CSI u: a key let go, a shifted sign unknown, a letter beyond ASCII", "\x1b[120;3:3u\x1b[53;2u\x1b[228u", {}},
        {"Ctrl keys as sequences act as their bytes", "\x1b[99;5u\x1b[122;5u\x1b[27;5;99~", {kStop, kSuspend, kStop}},
        {"X10 mouse reports, bytes past 0x7F too", "\x1b[M \x35\x25\x1b[M#\xc3\xff\x1b[M`-\x80" "5", {{'5', false}}},
        {"SGR and urxvt mouse reports, focus reports", "\x1b[<0;53;5M\x1b[<0;53;5m\x1b[32;53;5M\x1b[I\x1b[O", {}},
        {"a paste: digits and line ends only", "\x1b[200~GP 2026-05-24\x1b[201~H",
         {{'2', false}, {'0', false}, {'2', false}, {'6', false}, {'0', false}, {'5', false}, {'2', false}, {'4', false}, {'H', false}}},
        {"a paste: CR, LF and CR LF are one Enter each", "\x1b[200~5\r\n12\n\r3\r\x1b[201~",
         {{'5', false}, {13, false}, {'1', false}, {'2', false}, {13, false}, {13, false}, {'3', false}, {13, false}}},
        {"a paste never leaves, moves, deletes or saves", "\x1b[200~\x1b\x1bx\x03\x1a-S\x7f\x1b[A\x1b[D\xc3\xb8\x1bOM\x1b[201~", {}},
        {"a sequence in a paste is text: its ESC dropped, its digits typed", "\x1b[200~\x1b[3~\x1b[200~\x1b[201~",
         {{'3', false}, {'2', false}, {'0', false}, {'0', false}}},
        {"control strings are dropped whole, their digits too",
         "\x1b]11;rgb:1111/2222/3333\x1b\\\x1b]0;t1\x07\x1bP1$r0m\x1b\\\x1b_G1\x1b\\\x1b^p1\x1b\\5", {{'5', false}}},
        {"a control string cut short by a line end or an arrow", "\x1b]1\r\x1b]2\x1b[A", {{13, false}, {72, X}}},
        {"an Esc right after a string's BEL", "\x1b]0;t\x07\x1b", {{27, false}}},
        {"broken CSI gives back the rest", "\x1b[1\x1b[A", {{72, X}}},
        {"Alt with an arrow", "\x1b\x1b[A", {{72, X}}},
        {"Alt with a sign", "\x1b-", {}},
        {"Alt with a letter beyond ASCII", "\x1b\xc3\xa4\x1b\xc3\xb6\x1b\xc3\xa5\x1b\xc3\xb8", {}},
        {"Alt with Space or Tab", "\x1b \x1b\t", {}},
        {"Esc pressed twice", "\x1b\x1b", {{27, false}, {27, false}}},
        {"a run of ESCs", std::string(70, '\x1b'), Keys(70, {27, false})},
        {"an SS3 with long modifiers", "\x1bO" + std::string(20, '1') + "A", {{72, X}}},
        {"an unfinished sequence at the end", "5\x1b[1;", {{'5', false}}},
    };
    for (auto& c : cases) EXPECT_EQ(keys(c.bytes), c.keys) << c.what;
}

TEST(Keys, SplitReadsAreOneKey) {
    charset::init("UTF-8");
    std::string s = "\x1b[1;5A\x1b[3~\xc3\xa4\x1bOA\xc3\xb8\x1b\xc3\xa4\x1b[27;3;120~\x1b[120;3u\x1b[M \xc3\x35"
                    "\x1b[<0;3;4M\x1b[200~1\x1bx\r\n2\x1b[201~\x1b]11;rgb:1/2/3\x07" "4\x1bP1\x1b\\";
    Keys whole = keys(s);
    for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(keys(s, {i}), whole) << "split at " << i;
    for (size_t i = 1; i < s.size(); ++i)
        for (size_t j = i + 1; j < s.size(); ++j) EXPECT_EQ(keys(s, {i, j}), whole) << i << "," << j;
}

TEST(Keys, EighthBitAltInLatin1) {
    charset::init("ISO-8859-1");
    EXPECT_EQ(keys("\xf8\xd8\xe2\xee\xed\xc2\xe4\xf6"),
              (Keys{kAltX, kAltX, {48, X}, {49, X}, {50, X}, {48, X}, {0x84, false}, {0x94, false}}));
    EXPECT_EQ(keys("\x1b\xe4\x1b\xf8" "5"), (Keys{{'5', false}})) << "Alt with a letter is no letter";
    // A paste does not read bytes as characters: a byte past 0x7F is dropped.
    EXPECT_EQ(keys("\x1b[200~\xf8" "1\x1b[201~"), (Keys{{'1', false}}));
    charset::init("UTF-8");
}

TEST(Keys, EighthBitAltOnlyForTheLettersTold) {
    // The reader has no letters of its own: told none, U+00F8 is the letter
    // it is; told q, U+00F1 is Alt-Q.
    charset::init("UTF-8");
    EXPECT_EQ(keys("\xc3\xb8\xc3\xb1", {}, ""), (Keys{{0x9b, false}, {0xa4, false}}));
    EXPECT_EQ(keys("\xc3\xb8\xc3\xb1", {}, "q"), (Keys{{0x9b, false}, {16, X}}));
}

TEST(Keys, OverlongSequencesLeakNothing) {
    // Longer than the layer holds at once: the tail is dropped up to its final byte.
    std::string csi = "\x1b[" + std::string(70, '1') + "~5";
    EXPECT_EQ(keys(csi), (Keys{{'5', false}}));
    EXPECT_EQ(keys(csi, {40}), (Keys{{'5', false}}));
    EXPECT_EQ(keys(csi, {40, 64}), (Keys{{'5', false}}));
    std::string ss3 = "\x1bO" + std::string(70, '2') + "A5";
    EXPECT_EQ(keys(ss3, {50}), (Keys{{'5', false}}));
}

TEST(Keys, EscWaitDecides) {
    // Before the wait runs out a lone ESC needs more; after it, it is Esc.
    const unsigned char esc[] = {0x1b};
    EXPECT_EQ(scr::decode_key(esc, 1, false).kind, scr::Decoded::NeedMore);
    auto d = scr::decode_key(esc, 1, true);
    EXPECT_EQ(d.kind, scr::Decoded::Key);
    EXPECT_EQ(d.code, 27);
    EXPECT_FALSE(d.extended);
    // ESC then x within the wait is Alt-X.
    const unsigned char alt_x[] = {0x1b, 'x'};
    d = scr::decode_key(alt_x, 2, false);
    EXPECT_EQ(d.kind, scr::Decoded::Key);
    EXPECT_EQ(d.code, 45);
    EXPECT_TRUE(d.extended);
    // The terminal's own erase character is Backspace.
    const unsigned char erase[] = {0x15};
    EXPECT_EQ(scr::decode_key(erase, 1, false, 0x15).code, 8);
}

TEST(Keys, EscDelayFromTheEnvironment) {
    // ESCDELAY decides when it is a number; else a remote link waits longer.
    const char* remote[] = {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "MOSH_SERVER_PID"};
    struct { const char* escdelay; const char* link; int ms; bool chosen; } cases[] = {
        {nullptr, nullptr, 25, false},
        {"100", nullptr, 100, true},
        {"0", nullptr, 0, true},
        {"junk", nullptr, 25, false},
        {"", nullptr, 25, false},
        {"10001", nullptr, 25, false},
        {nullptr, "SSH_CONNECTION", 200, false},
        {nullptr, "SSH_CLIENT", 200, false},
        {nullptr, "SSH_TTY", 200, false},
        {nullptr, "MOSH_SERVER_PID", 200, false},
        {"25", "SSH_CONNECTION", 25, true},
        {"junk", "SSH_TTY", 200, false},
    };
    for (auto& c : cases) {
        for (const char* name : remote) unsetenv(name);
        if (c.escdelay) setenv("ESCDELAY", c.escdelay, 1);
        else unsetenv("ESCDELAY");
        if (c.link) setenv(c.link, "x", 1);
        EXPECT_EQ(scr::esc_delay_ms(), c.ms) << (c.escdelay ? c.escdelay : "-") << " " << (c.link ? c.link : "-");
        EXPECT_EQ(scr::esc_delay_chosen(), c.chosen) << (c.escdelay ? c.escdelay : "-");
    }
    for (const char* name : remote) unsetenv(name);
    unsetenv("ESCDELAY");
}

namespace {

const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

TEST(KeyReader, EscWaitsItsTimeSinceTheLastByte) {
    scr::KeyReader r(0x7F, 25);
    EXPECT_EQ(r.timeout(), -1) << "nothing held: wait for a key as long as it takes";
    r.feed(bytes("\x1b"), 1);
    EXPECT_EQ(r.next(), -1);
    EXPECT_EQ(r.timeout(), 25);
    r.wait(24);
    EXPECT_EQ(r.next(), -1) << "at 24 ms a lone ESC still waits";
    EXPECT_EQ(r.timeout(), 1);
    r.wait(1);
    EXPECT_EQ(r.next(), key::kEsc) << "at 25 ms it is Esc";
    EXPECT_EQ(r.next(), -1);

    // Each byte starts the wait again; a sequence that arrives in time is one key.
    r.feed(bytes("\x1b"), 1);
    r.wait(20);
    r.feed(bytes("["), 1);
    r.wait(20);
    EXPECT_EQ(r.next(), -1);
    r.feed(bytes("A"), 1);
    EXPECT_EQ(r.next(), 0);
    EXPECT_EQ(r.next(), key::kUp);

    // ESC and a letter within the wait: Alt and the letter.
    r.feed(bytes("\x1bx"), 2);
    EXPECT_EQ(r.next(), 0);
    EXPECT_EQ(r.next(), key::kAltX);
}

// A key whose bytes come apart: its ESC is Esc by the wait, and the rest
// comes soon after. From then on the wait covers such a split.
TEST(KeyReader, AKeySplitOnTheWayLengthensTheWait) {
    scr::KeyReader r(0x7F, 25);
    r.feed(bytes("\x1b"), 1);
    r.wait(25);
    EXPECT_EQ(r.next(), key::kEsc);
    r.wait(35);  // the rest, 60 ms after the ESC
    r.feed(bytes("[B"), 2);
    EXPECT_EQ(r.next(), 0);
    EXPECT_EQ(r.next(), key::kDown) << "the rest is read with its ESC";
    EXPECT_EQ(r.esc_delay(), scr::kSlowLinkEscDelayMs);
    r.feed(bytes("\x1b"), 1);
    r.wait(60);
    EXPECT_EQ(r.next(), -1);
    r.feed(bytes("[3~"), 3);
    EXPECT_EQ(r.next(), 0);
    EXPECT_EQ(r.next(), key::kDelete) << "a split of 60 ms is one key now";
    r.feed(bytes("\x1b"), 1);
    r.wait(scr::kSlowLinkEscDelayMs - 1);
    EXPECT_EQ(r.next(), -1);
    r.wait(1);
    EXPECT_EQ(r.next(), key::kEsc) << "a lone Esc waits the longer wait";
}

TEST(KeyReader, WhatTellsNoSplit) {
    struct { const char* what; bool learns; int gap; const char* rest; } cases[] = {
        {"the rest came too late to be one key", true, scr::KeyReader::kSplitSeenMs, "[B"},
        {"no sequence follows", true, 10, "x["},
        {"the user chose the wait", false, 10, "[B"},
    };
    for (auto& c : cases) {
        scr::KeyReader r(0x7F, 25);
        r.set_learns_split_keys(c.learns);
        r.feed(bytes("\x1b"), 1);
        r.wait(25);
        EXPECT_EQ(r.next(), key::kEsc) << c.what;
        r.wait(c.gap);
        r.feed(bytes(c.rest), 2);
        EXPECT_EQ(r.next(), c.rest[0]) << c.what;
        EXPECT_EQ(r.next(), c.rest[1]) << c.what;
        EXPECT_EQ(r.esc_delay(), 25) << c.what;
    }
}

TEST(KeyReader, AStringsTerminatorIsNoEscWhenItComesApart) {
    scr::KeyReader r(0x7F, 25);
    auto feed = [&](const char* s) { r.feed(bytes(s), strlen(s)); };
    feed("\x1b]11;rgb:1/2/3\x1b");
    EXPECT_EQ(r.next(), -1);
    r.wait(25);
    EXPECT_EQ(r.next(), -1) << "the ESC of ESC \\ is no Esc, late as its backslash is";
    feed("\\5");
    EXPECT_EQ(r.next(), '\\');
    EXPECT_EQ(r.next(), '5');
    // In time the terminator goes whole; an ESC that begins a key after a
    // string is that key.
    feed("\x1bP1\x1b");
    EXPECT_EQ(r.next(), -1);
    feed("\\\x1b]2\x1b[A");
    EXPECT_EQ(r.next(), 0);
    EXPECT_EQ(r.next(), key::kUp);
    EXPECT_EQ(r.next(), -1);
}

TEST(KeyReader, NoEscDelayMeansAtOnce) {
    scr::KeyReader r(0x7F, 0);
    r.feed(bytes("\x1b"), 1);
    EXPECT_EQ(r.next(), key::kEsc);
}

TEST(KeyReader, EndOfInputFinishesWhatIsHeldThenLeaves) {
    scr::KeyReader r;
    r.feed(bytes("5\x1b"), 2);
    EXPECT_EQ(r.next(), '5');
    EXPECT_EQ(r.next(), -1);
    r.end_of_input();
    EXPECT_EQ(r.next(), key::kEsc);
    for (int i = 0; i < 2; ++i)  // nobody is left to type: a stop, every time
        EXPECT_EQ(r.next(), scr::KeyReader::kStop);
}

TEST(KeyReader, TakesNoMoreThanItHolds) {
    scr::KeyReader r;
    std::string digits(100, '7');
    EXPECT_EQ(r.feed(bytes(digits.c_str()), digits.size()), scr::KeyReader::kCapacity);
    EXPECT_EQ(r.room(), 0u);
    EXPECT_EQ(r.next(), '7');
    EXPECT_EQ(r.room(), 1u);
}

TEST(KeyReader, APasteEndsAtItsBracketAtALoneEscOrAtTheEnd) {
    scr::KeyReader r(0x7F, 25);
    r.feed(bytes("\x1b[200~5\x1b[20"), 11);
    EXPECT_EQ(r.next(), '5');
    r.wait(1000);
    EXPECT_EQ(r.next(), -1) << "a closing bracket begun waits for the rest, however long";
    EXPECT_EQ(r.timeout(), -1);
    r.feed(bytes("1~-"), 3);
    EXPECT_EQ(r.next(), '-') << "after the paste, keys are keys again";

    // The closing bracket never comes: Esc pressed by hand ends the paste.
    r.feed(bytes("\x1b[200~-\x1bx"), 9);
    EXPECT_EQ(r.next(), -1);
    EXPECT_TRUE(r.pasting());
    r.feed(bytes("\x1b"), 1);
    EXPECT_EQ(r.next(), -1);
    EXPECT_EQ(r.timeout(), 25);
    r.wait(25);
    EXPECT_EQ(r.next(), key::kEsc);
    EXPECT_FALSE(r.pasting());
    r.feed(bytes("-"), 1);
    EXPECT_EQ(r.next(), '-');

    // The input ends inside a paste: what is held is dropped, then a stop.
    r.feed(bytes("\x1b[200~\x1b[2"), 9);
    EXPECT_EQ(r.next(), -1);
    r.end_of_input();
    EXPECT_EQ(r.next(), scr::KeyReader::kStop);
}

TEST(KeyReader, AMouseReportCutShortIsDroppedWhole) {
    scr::KeyReader r(0x7F, 25);
    r.feed(bytes("\x1b[M "), 4);
    r.wait(25);  // the rest comes late
    EXPECT_EQ(r.next(), -1);
    r.feed(bytes("5-5"), 3);
    EXPECT_EQ(r.next(), '5');
    EXPECT_EQ(r.next(), -1);
}

TEST(KeyReader, SignalCharactersAreTheTerminals) {
    struct { unsigned char intr, susp; const char* in; Keys want; } cases[] = {
        {0x03, 0x1A, "\x03\x1a", {kStop, kSuspend}},
        {0, 0, "\x03\x1a", {{3, false}, {26, false}}},           // switched off
        {0x14, 0x19, "\x03\x14\x19", {{3, false}, kStop, kSuspend}},
        {0x7F, 0, "\x7f\x08", {kStop, {8, false}}},              // DEL interrupts, ^H erases
        {0x1B, 0x1B, "\x1b", {{27, false}}},                     // ESC stays Esc
    };
    for (auto& c : cases) {
        scr::KeyReader r(0x08, 25);
        r.set_signals(c.intr, c.susp);
        r.feed(bytes(c.in), strlen(c.in));
        r.wait(25);
        Keys got;
        for (int k; (k = r.next()) != -1;) got.push_back(k == 0 ? Key{r.next(), true} : Key{k, false});
        EXPECT_EQ(got, c.want) << int(c.intr) << "," << int(c.susp);
    }
}
