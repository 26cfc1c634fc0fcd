#include "charset.h"
#include "screen.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

namespace {

// A terminal in memory: what the layer sends, as a real emulator shows it.
class Emulator {
public:
    Emulator(int w, int h) : w_(w), h_(h), vt_(vterm_new(h, w)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    void feed(const std::string& s) { vterm_input_write(vt_, s.data(), s.size()); }
    std::string row(int y) const {
        std::string out;
        for (int x = 0; x < w_; ++x) {
            VTermScreenCell c;
            vterm_screen_get_cell(screen_, {y, x}, &c);
            char32_t u = c.chars[0] ? c.chars[0] : U' ';
            char b[4];
            // Back to CP850 for comparison with what the layer was given.
            int cp = '?';
            for (int i = 0x20; i < 0x120; ++i)  // printable first: a blank is ' ', not NUL
                if (charset::unicode(static_cast<unsigned char>(i & 0xFF)) == u) { cp = i & 0xFF; break; }
            b[0] = static_cast<char>(cp);
            out.push_back(b[0]);
        }
        return out;
    }
    std::pair<int, int> cursor() const {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return {p.col, p.row};
    }

private:
    int w_, h_;
    VTerm* vt_;
    VTermScreen* screen_;
};

void put(scr::Display& d, int x, int y, const std::string& text) {
    for (char c : text) d.at(x++, y) = scr::Cell{static_cast<unsigned char>(c), scr::kNormal};
}

}  // namespace

TEST(Display, SendsOnlyTheChangedCells) {
    charset::init("UTF-8");
    scr::Display d;
    d.resize(80, 25);
    d.cleared(true);
    std::string out;
    d.fill({' ', scr::kNormal});
    put(d, 35, 3, "Kurvio '96");
    d.present(out, 32, 6, true);
    Emulator e(80, 25);
    e.feed(out);
    EXPECT_EQ(e.row(3).substr(35, 10), "Kurvio '96");
    EXPECT_EQ(e.cursor(), std::make_pair(32, 6));

    // Nothing changed: nothing is sent.
    out.clear();
    d.present(out, 32, 6, true);
    EXPECT_EQ(out, "");

    // One cell: hide the cursor, a move, the character, back and show.
    out.clear();
    put(d, 31, 6, "5");
    d.present(out, 32, 6, true);
    EXPECT_EQ(out, "\x1b[?25l\x1b[D5\x1b[?25h");
    e.feed(out);
    EXPECT_EQ(e.row(6)[31], '5');
    EXPECT_EQ(e.cursor(), std::make_pair(32, 6));

    // A short gap on a row is written over rather than moved across.
    out.clear();
    put(d, 37, 6, "7.3");
    put(d, 42, 6, "0.0");
    d.present(out, 32, 6, true);
    EXPECT_NE(out.find("7.3  0.0"), std::string::npos) << testing::PrintToString(out);
    e.feed(out);
    EXPECT_EQ(e.row(6).substr(31, 14), "5     7.3  0.0");
}

TEST(Display, ControlBytesShowAsGlyphs) {
    charset::init("UTF-8");
    scr::Display d;
    d.resize(20, 3);
    d.cleared(true);
    d.fill({' ', scr::kNormal});
    put(d, 0, 1, std::string("\x1b[2J\x01\x7f\x07", 6));
    std::string out;
    d.present(out, 0, 0, false);
    for (char c : out.substr(out.find("?25l") + 4))  // after hiding the cursor
        if (c == '\x07') ADD_FAILURE() << "a raw BEL reached the terminal";
    Emulator e(20, 3);
    e.feed(out);
    EXPECT_EQ(e.row(1).substr(0, 6), std::string("\x1b[2J\x01\x7f", 6).substr(0, 6));
    EXPECT_NE(out.find("\xe2\x86\x90"), std::string::npos);  // ESC as ←
    EXPECT_NE(out.find("\xe2\x98\xba"), std::string::npos);  // 0x01 as ☺
    EXPECT_NE(out.find("\xe2\x8c\x82"), std::string::npos);  // 0x7F as ⌂
}

TEST(Display, FullRepaintAfterAnUnknownScreen) {
    charset::init("UTF-8");
    scr::Display d;
    d.resize(10, 2);
    d.cleared(true);
    d.fill({' ', scr::kNormal});
    put(d, 2, 1, "ab");
    std::string out;
    d.present(out, 0, 0, true);
    Emulator e(10, 2);
    e.feed("\x1b[1;1Hgarbage!!!");  // something else wrote on the screen
    d.cleared(false);
    out.clear();
    d.present(out, 4, 1, true);
    e.feed(out);
    EXPECT_EQ(e.row(0), std::string(10, ' '));
    EXPECT_EQ(e.row(1), "  ab      ");
    EXPECT_EQ(e.cursor(), std::make_pair(4, 1));
}

TEST(Display, Colours) {
    EXPECT_EQ(scr::sgr(7), "\x1b[0m");
    EXPECT_EQ(scr::sgr(0x1F), "\x1b[0;97;44m");  // bright white on blue
    EXPECT_EQ(scr::sgr(0x04), "\x1b[0;31;40m");  // PC red is ANSI red
}

TEST(Charset, ConsoleAndScreen) {
    charset::init("UTF-8");
    EXPECT_EQ(charset::to_console("K\x84ytt\x94: a\n"), "K\xc3\xa4ytt\xc3\xb6: a\n");
    char g[4];
    EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(0x84, g))), "\xc3\xa4");
    EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(0x1b, g))), "\xe2\x86\x90");
    EXPECT_EQ(charset::from_terminal("M\xc3\xa4k\xc3\xb6", 6), "M\x84k\x94");

    charset::init("ISO-8859-1");  // a terminal in Latin-1
    EXPECT_EQ(charset::to_console("\x84\x94\n"), "\xe4\xf6\n");
    EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(0xB0, g))), "?");  // ░ is not in Latin-1
    EXPECT_EQ(charset::from_terminal("\xe4", 1), "\x84");
    charset::init("UTF-8");
}

// ---- Keys ---------------------------------------------------------------------

namespace {

struct Key {
    int code;
    bool extended;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << (k.extended ? "0," : "") << k.code;
}

// Reads a whole stream through the layer's key reader; `splits` are the
// places where one read ends and the next begins. The Esc wait runs out only
// after the last piece.
std::vector<Key> keys(const std::string& bytes, std::vector<size_t> splits = {}) {
    scr::KeyReader reader;
    std::vector<Key> out;
    auto take = [&] {
        for (int k; (k = reader.next()) >= 0;)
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

}  // namespace

TEST(Keys, Sequences) {
    charset::init("UTF-8");
    struct { const char* what; std::string bytes; Keys keys; } cases[] = {
        {"digits and letters", "5H-", {{'5', false}, {'H', false}, {'-', false}}},
        {"Enter", "\r\n", {{13, false}, {13, false}}},
        {"Backspace", "\x7f\x08", {{8, false}, {8, false}}},
        {"lone Esc", "\x1b", {{27, false}}},
        {"Ctrl-C is a plain key", "\x03\x1a\x1c", {{3, false}, {26, false}, {28, false}}},
        {"arrows, CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {{72, X}, {80, X}, {77, X}, {75, X}}},
        {"arrows, SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", {{72, X}, {80, X}, {77, X}, {75, X}}},
        {"modified arrows", "\x1b[1;5A\x1b[1;2D", {{72, X}, {75, X}}},
        {"Delete forms", "\x1b[3~\x1b[3;5~\x1b[P", {{83, X}, {83, X}, {83, X}}},
        {"Home End Ins PgUp PgDn", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[2~\x1b[5~\x1b[6~\x1bOH\x1bOF\x1b[7~\x1b[8~",
         {{71, X}, {79, X}, {71, X}, {79, X}, {82, X}, {73, X}, {81, X}, {71, X}, {79, X}, {71, X}, {79, X}}},
        {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{59, X}, {60, X}, {61, X}, {62, X}}},
        {"F5-F10 VT220", "\x1b[15~\x1b[17~\x1b[21~", {{63, X}, {64, X}, {68, X}}},
        {"F9, F10 and F12", "\x1b[20~\x1b[21~\x1b[24~", {{67, X}, {68, X}, {134, X}}},
        {"F1 VT220 and modified", "\x1b[11~\x1b[1;2P", {{59, X}, {59, X}}},
        {"Linux console F1-F5", "\x1b[[A\x1b[[E", {{59, X}, {63, X}}},
        {"Alt letters", "\x1bx\x1b" "b\x1bn\x1bm\x1bX\x1bq\x1bz", {{45, X}, {48, X}, {49, X}, {50, X}, {45, X}, {16, X}, {44, X}}},
        {"keypad application mode", "\x1bOp\x1bOy\x1bOM\x1bOm", {{'0', false}, {'9', false}, {13, false}, {'-', false}}},
        {"UTF-8 to CP850", "\xc3\xa4\xc3\xb6", {{0x84, false}, {0x94, false}}},
        {"NUL is Ctrl-@, never a bare 0", std::string("\0" "5", 2), {{3, X}, {'5', false}}},
        {"an overlong NUL is no character", "\xc0\x80", {{'?', false}}},
        {"unknown CSI swallowed whole", "\x1b[25~\x1b[99~\x1b[?1;2c\x1b[200~\x1b[27;5;13~", {}},
        {"mouse and focus reports", "\x1b[<0;3;4M\x1b[I\x1b[O", {}},
        {"broken CSI gives back the rest", "\x1b[1\x1b[A", {{72, X}}},
        {"Alt with an arrow", "\x1b\x1b[A", {{72, X}}},
        {"Alt with a sign", "\x1b-", {}},
        {"Esc pressed twice", "\x1b\x1b", {{27, false}, {27, false}}},
        {"a run of ESCs", std::string(70, '\x1b'), Keys(70, {27, false})},
        {"an SS3 with long modifiers", "\x1bO" + std::string(20, '1') + "A", {{72, X}}},
        {"an unfinished sequence at the end", "5\x1b[1;", {{'5', false}}},
    };
    for (auto& c : cases) EXPECT_EQ(keys(c.bytes), c.keys) << c.what;
}

TEST(Keys, SplitReadsAreOneKey) {
    charset::init("UTF-8");
    std::string s = "\x1b[1;5A\x1b[3~\xc3\xa4\x1bOA";
    Keys whole = keys(s);
    for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(keys(s, {i}), whole) << "split at " << i;
    for (size_t i = 1; i < s.size(); ++i)
        for (size_t j = i + 1; j < s.size(); ++j) EXPECT_EQ(keys(s, {i, j}), whole) << i << "," << j;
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
    unsetenv("ESCDELAY");
    EXPECT_EQ(scr::esc_delay_ms(), 25);
    setenv("ESCDELAY", "100", 1);
    EXPECT_EQ(scr::esc_delay_ms(), 100);
    setenv("ESCDELAY", "junk", 1);
    EXPECT_EQ(scr::esc_delay_ms(), 25);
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
    for (int i = 0; i < 2; ++i) {  // nobody is left to type: Alt-X, every time
        EXPECT_EQ(r.next(), 0);
        EXPECT_EQ(r.next(), key::kAltX);
    }
}

TEST(KeyReader, TakesNoMoreThanItHolds) {
    scr::KeyReader r;
    std::string digits(100, '7');
    EXPECT_EQ(r.feed(bytes(digits.c_str()), digits.size()), scr::KeyReader::kCapacity);
    EXPECT_EQ(r.room(), 0u);
    EXPECT_EQ(r.next(), '7');
    EXPECT_EQ(r.room(), 1u);
}
