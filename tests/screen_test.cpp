#include "charset.h"
#include "charset_tables.h"
#include "kurvio.h"
#include "screen.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <vterm.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A terminal in memory: what the layer sends, as a real emulator shows it.
class Emulator {
public:
    // `newline_mode`: a line feed returns the carriage too.
    Emulator(int w, int h, bool newline_mode = false) : w_(w), h_(h), vt_(vterm_new(h, w)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        if (newline_mode) feed("\x1b[20h");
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

// A cleared screen of w x h whose area is the given part of it (all of it
// when none is given).
void blank(scr::Display& d, int w, int h, int ax = 0, int ay = 0, int aw = -1, int ah = -1) {
    d.resize(w, h);
    d.cleared(true);
    d.set_area(ax, ay, aw < 0 ? w : aw, ah < 0 ? h : ah);
}

// A display with the built-in sequences.
struct BuiltIn : scr::Display {
    BuiltIn() { use(terminfo::builtin()); }
};

void put(scr::Display& d, int x, int y, const std::string& text) {
    for (char c : text) d.put(x++, y, scr::ScreenCell{static_cast<unsigned char>(c), scr::kNormal});
}

}  // namespace

TEST(Display, SendsOnlyTheChangedCells) {
    charset::init("UTF-8");
    BuiltIn d;
    blank(d, 80, 25);
    std::string out;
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
    EXPECT_EQ(out, "\x1b[?25l\b5\x1b[?25h");  // a backspace is the shortest step left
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

TEST(Display, TheShortestMoves) {
    // One cell changes, the cursor comes back: each way is the shortest the
    // layer knows, and the emulator shows what was meant. Row 6 holds
    // "Kurvio" at columns 30-35; the cursor starts at `from`.
    charset::init("UTF-8");
    struct { const char* what; std::pair<int, int> from, cell; std::string bytes; } cases[] = {
        {"left by a backspace", {40, 6}, {39, 6}, "\b" "Z"},
        {"down by the cursor key's form, up by a reverse index", {40, 6}, {40, 7}, "\x1b[BZ\x1bM\b"},
        {"over the cells that are there", {30, 6}, {33, 6}, "KurZ\x1b[4D"},
        {"a carriage return and a line feed", {40, 6}, {0, 7}, "\r\nZ\x1b[7;41H"},
        {"far: the cursor address", {40, 6}, {70, 20}, "\x1b[21;71HZ\x1b[7;41H"},
        {"up and back by the counted forms", {40, 6}, {40, 3}, "\x1b[3AZ\x1b[3B\b"},
        {"the top row, column only", {40, 6}, {5, 0}, "\x1b[;6HZ\x1b[7;41H"},
        {"the last column: then the place is unclear", {40, 6}, {79, 6}, "\x1b[80GZ\x1b[7;41H"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltIn d;
        blank(d, 80, 25);
        put(d, 30, 6, "Kurvio");
        std::string out;
        d.present(out, c.from.first, c.from.second, true);
        Emulator e(80, 25);
        e.feed(out);
        out.clear();
        put(d, c.cell.first, c.cell.second, "Z");
        d.present(out, c.from.first, c.from.second, true);
        EXPECT_EQ(out, "\x1b[?25l" + c.bytes + "\x1b[?25h");
        e.feed(out);
        EXPECT_EQ(e.row(c.cell.second)[static_cast<size_t>(c.cell.first)], 'Z');
        EXPECT_EQ(e.row(6).substr(30, 6), c.cell.second == 6 && c.cell.first >= 30 && c.cell.first < 36
                                              ? std::string("KurZio") : std::string("Kurvio"));
        EXPECT_EQ(e.cursor(), c.from);
    }
}

TEST(Display, HoldsOnlyItsArea) {
    // The largest screen a terminal reports, with the form's area at its
    // centre: addresses are right and nothing outside the area is kept.
    charset::init("UTF-8");
    BuiltIn d;
    blank(d, 65535, 65535, 32747, 32757, 41, 21);
    put(d, 32762, 32758, "Kurvio");
    put(d, 0, 0, "outside");
    std::string out;
    d.present(out, 32759, 32761, true);
    EXPECT_EQ(out, "\x1b[?25l\x1b[32759;32763HKurvio\x1b[3B\x1b[9D\x1b[?25h");

    // Putting what is there already, or nothing at all, sends nothing.
    out.clear();
    put(d, 32762, 32758, "Kurvio");
    d.present(out, 32759, 32761, true);
    d.present(out, 32759, 32761, true);
    EXPECT_EQ(out, "");
}

TEST(Display, EveryCellOfTheLargestScreenHasItsOwnPlace) {
    // A window or an area as large as the largest screen (65535 x 65535)
    // holds more cells than an int counts; each still has its own place,
    // rows apart by a whole row. (Such an area takes gigabytes, so only the
    // places are checked here.)
    struct { int x, y; std::size_t at; } cases[] = {
        {0, 0, 0},
        {65534, 0, 65534},
        {0, 32769, 2147516415u},             // the first row past an int's reach
        {65534, 65534, 4294836224u},         // the last cell
        {0, 65535, 4294836225u},             // how many cells there are
    };
    for (auto& c : cases) EXPECT_EQ(scr::cell_index(c.x, c.y, 65535), c.at) << c.x << "," << c.y;
    EXPECT_EQ(scr::cell_index(65534, 65534, 65535) - scr::cell_index(65534, 65533, 65535), 65535u);
}

TEST(Display, AnAreaThatMoves) {
    charset::init("UTF-8");
    BuiltIn d;
    blank(d, 20, 5, 2, 1, 5, 2);
    put(d, 2, 1, "ab");
    std::string out;
    d.present(out, 0, 0, false);
    Emulator e(20, 5);
    e.feed(out);
    // Grown to hold more: what is drawn stays known, nothing is sent again.
    d.set_area(0, 0, 20, 5);
    out.clear();
    d.present(out, 0, 0, false);
    EXPECT_EQ(out, "");
    // Moved off what was drawn: the screen is cleared and drawn again.
    d.set_area(10, 3, 5, 2);
    put(d, 10, 3, "cd");
    out.clear();
    d.present(out, 0, 0, false);
    e.feed(out);
    EXPECT_EQ(out.substr(0, 7), "\x1b[H\x1b[2J");
    EXPECT_EQ(e.row(1), std::string(20, ' '));
    EXPECT_EQ(e.row(3), std::string(10, ' ') + "cd" + std::string(8, ' '));
}

TEST(Display, ControlBytesShowAsGlyphs) {
    charset::init("UTF-8");
    BuiltIn d;
    blank(d, 20, 3);
    const std::string text = "\x1b[2J\x01\x7f\x07";
    ASSERT_EQ(text.size(), 7u);
    put(d, 0, 1, text);
    std::string out;
    d.present(out, 0, 0, false);
    for (char c : out.substr(out.find("?25l") + 4))  // after hiding the cursor
        if (c == '\x07') ADD_FAILURE() << "a raw BEL reached the terminal";
    Emulator e(20, 3);
    e.feed(out);
    EXPECT_EQ(e.row(1).substr(0, 7), text);
    EXPECT_NE(out.find("\xe2\x86\x90"), std::string::npos);  // ESC as ←
    EXPECT_NE(out.find("\xe2\x98\xba"), std::string::npos);  // 0x01 as ☺
    EXPECT_NE(out.find("\xe2\x8c\x82"), std::string::npos);  // 0x7F as ⌂
    EXPECT_NE(out.find("\xe2\x80\xa2"), std::string::npos);  // BEL as •
}

TEST(Display, FullRepaintAfterAnUnknownScreen) {
    charset::init("UTF-8");
    BuiltIn d;
    blank(d, 10, 2);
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

// Whatever moves the terminal has, and whether a line feed returns the
// carriage or not: only the moves it has are sent, and the cells and the
// cursor end up where they were meant to. Also on a wide screen, where a
// terminal with steps alone takes hundreds of them for one move.
TEST(Display, OnlyTheMovesTheTerminalHasInEitherNewlineMode) {
    charset::init("UTF-8");
    const terminfo::Caps& b = terminfo::builtin();
    terminfo::Caps xterm = b;  // as xterm's entry: counted moves always with a number
    xterm.cup = "\x1b[%i%p1%d;%p2%dH";
    for (auto* cap : {&xterm.cuf, &xterm.cub, &xterm.cud, &xterm.cuu}) *cap = "\x1b[%p1%d" + cap->substr(cap->size() - 1);
    terminfo::Caps no_addresses = xterm;  // no column or row address
    no_addresses.hpa.clear();
    no_addresses.vpa.clear();
    terminfo::Caps steps = no_addresses;  // no counted moves either
    for (auto* cap : {&steps.cuf, &steps.cub, &steps.cud, &steps.cuu}) cap->clear();
    terminfo::Caps only_cup = steps;  // nothing but the address and a line feed
    for (auto* cap : {&only_cup.cuf1, &only_cup.cub1, &only_cup.cuu1, &only_cup.ri}) cap->clear();
    only_cup.cud1 = "\n";
    terminfo::Caps no_cup = steps;  // steps and line feeds, not even an address
    no_cup.cup.clear();
    struct { const char* what; terminfo::Caps caps; std::vector<char> never; } terminals[] = {
        {"built-in", b, {}},
        {"xterm", xterm, {}},
        {"no hpa or vpa", no_addresses, {'G', 'd'}},
        {"one-step moves only", steps, {'G', 'd', 'A', 'B', 'C', 'D'}},
        {"the address only", only_cup, {'G', 'd', 'A', 'B', 'C', 'D', 'M'}},
        {"no address", no_cup, {'G', 'd', 'A', 'B', 'D'}},
    };
    // Cells put one after another, each shown with the cursor sent back to
    // the first cell of the form's first place row, as the form does.
    const std::vector<std::pair<int, int>> cells = {
        {35, 3}, {31, 6}, {31, 7}, {31, 8}, {44, 8}, {20, 20}, {0, 21}, {79, 5}, {31, 9}, {33, 6}, {2, 0}, {45, 10}};
    for (int scale : {1, 12})
    for (auto& t : terminals) {
        // Without an address the cursor cannot be found again once a cell in
        // the last column leaves its place unclear: only the wide screen,
        // where no cell is there.
        if (t.caps.cup.empty() && scale == 1) continue;
        SCOPED_TRACE(std::string(t.what) + (scale > 1 ? ", 960x300" : ", 80x25"));
        const int w = 80 * scale, h = 25 * scale;
        auto at = [&](std::pair<int, int> c) { return std::make_pair(c.first * scale, c.second * scale); };
        const auto home = at({32, 6});
        scr::Display d;
        d.use(t.caps);
        blank(d, w, h);
        Emulator plain(w, h), newline(w, h, true);
        std::string all;
        d.clear(all, scr::kNormal, false);  // the cursor home, where a terminal without an address needs it
        plain.feed(all);
        newline.feed(all);
        char letter = 'a';
        for (auto cell : cells) {
            put(d, at(cell).first, at(cell).second, std::string(1, letter++));
            std::string out;
            d.present(out, home.first, home.second, true);
            plain.feed(out);
            newline.feed(out);
            EXPECT_EQ(plain.cursor(), home) << testing::PrintToString(out);
            all += out;
        }
        letter = 'a';
        for (auto cell : cells) EXPECT_EQ(plain.row(at(cell).second)[static_cast<size_t>(at(cell).first)], letter++);
        for (int y = 0; y < h; ++y) EXPECT_EQ(newline.row(y), plain.row(y)) << "row " << y;
        EXPECT_EQ(newline.cursor(), plain.cursor());
        for (std::size_t i = 0; i + 1 < all.size(); ++i) {
            if (all[i] != '\x1b') continue;
            std::size_t j = i + 1;
            if (all[j] == '[')
                for (++j; j < all.size() && (isdigit(static_cast<unsigned char>(all[j])) || all[j] == ';' || all[j] == '?'); ++j) {
                }
            if (j >= all.size()) continue;
            for (char f : t.never) {
                EXPECT_NE(all[j], f) << "a sequence the terminal lacks: " << testing::PrintToString(all.substr(i, j - i + 1));
            }
        }
    }
}

TEST(Display, Colours) {
    const terminfo::Caps& b = terminfo::builtin();
    EXPECT_EQ(scr::sgr(b, 7), "\x1b[0m");
    EXPECT_EQ(scr::sgr(b, 0x1F), "\x1b[0m\x1b[97m\x1b[44m");  // bright white on blue
    EXPECT_EQ(scr::sgr(b, 0x04), "\x1b[0m\x1b[31m\x1b[40m");  // PC red is ANSI red
    // Eight colours: a bright foreground is bold, a bright background is
    // the plain one; without colours only the reset is left.
    terminfo::Caps eight = b;
    eight.colors = 8;
    eight.setaf = "\x1b[3%p1%dm";
    eight.setab = "\x1b[4%p1%dm";
    EXPECT_EQ(scr::sgr(eight, 0x9E), "\x1b[0m\x1b[1m\x1b[33m\x1b[44m");
    terminfo::Caps none = b;
    none.setaf.clear();
    EXPECT_EQ(scr::sgr(none, 0x1F), "\x1b[0m");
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

namespace {

// A char32_t as iconv sees its bytes: UTF-32 in the machine's byte order.
constexpr const char* kUtf32 = std::endian::native == std::endian::big ? "UTF-32BE" : "UTF-32LE";

// The character iconv reads byte b of charset cs as; 0 for none. A
// converter that waits for a combining mark gives its character at the end.
char32_t iconv_read(const std::string& cs, unsigned char b) {
    iconv_t cd = iconv_open(kUtf32, cs.c_str());
    char* in = reinterpret_cast<char*>(&b);
    size_t inleft = 1;
    char32_t u = 0;
    char* out = reinterpret_cast<char*>(&u);
    size_t outleft = sizeof u;
    size_t r = iconv(cd, &in, &inleft, &out, &outleft);
    if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &out, &outleft);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? 0 : u;
}

// What iconv makes of CP850 byte c's character in charset cs: its byte, or
// "?" where the charset lacks it. Some converters write a character as a
// byte that reads back as another (a PC glyph as its control byte, a box
// line as a C1 control); the terminal would show that other, so it counts
// as lacking. So does a control byte that is a letter in the charset (Ú in
// TCVN): the program sends no control byte for a character.
std::string iconv_glyph(const std::string& cs, unsigned char c) {
    iconv_t cd = iconv_open(cs.c_str(), kUtf32);
    char32_t u = charset::unicode(c);
    char* in = reinterpret_cast<char*>(&u);
    size_t inleft = sizeof u;
    char buf[8];
    char* out = buf;
    size_t outleft = sizeof buf;
    size_t r = iconv(cd, &in, &inleft, &out, &outleft);
    iconv_close(cd);
    auto b = static_cast<unsigned char>(buf[0]);
    if (r == static_cast<size_t>(-1) || out - buf != 1 || b < 0x20) return "?";
    return iconv_read(cs, b) == u ? std::string(1, buf[0]) : "?";
}

// The CP850 byte iconv reads byte b of charset cs as, '?' where CP850 lacks it.
char iconv_input(const std::string& cs, unsigned char b) {
    char32_t u = iconv_read(cs, b);
    for (int c = 0x80; c < 256; ++c)
        if (charset::unicode(static_cast<unsigned char>(c)) == u) return static_cast<char>(c);
    return u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
}

}  // namespace

// Every built-in charset against the C library's converter, by each name
// the converter knows it by: what each CP850 byte shows and what each
// byte typed is.
TEST(Charset, BuiltInTablesAgreeWithIconv) {
    int compared = 0;
    for (int i = 0; i < charset::kTableNameCount; ++i) {
        std::string cs = charset::kTableNames[i].name;
        iconv_t cd = iconv_open(kUtf32, cs.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;  // a name iconv spells otherwise
        iconv_close(cd);
        ++compared;
        SCOPED_TRACE(cs);
        charset::init(cs.c_str());
        for (int c = 0; c < 256; ++c) {
            auto b = static_cast<unsigned char>(c);
            char g[4];
            EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(b, g))), iconv_glyph(cs, b)) << c;
            bool control = c < 0x20 || c == 0x7F;
            std::string console = control ? std::string(1, static_cast<char>(c)) : iconv_glyph(cs, b);
            EXPECT_EQ(charset::to_console(reinterpret_cast<const char*>(&b), 1), console) << c;
            if (c >= 0x80) {
                EXPECT_EQ(charset::from_terminal(reinterpret_cast<const char*>(&b), 1)[0], iconv_input(cs, b)) << c;
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no converter modules here";
    charset::init("UTF-8");
}

TEST(Charset, FromTheLocaleName) {
    // The name's charset decides, as the C library ranks the variables; the
    // locales need not exist. ä is 0x84 in CP850, ¤ 0xCF (gone in Latin-9).
    struct { const char* lc_all; const char* lc_ctype; const char* lang; std::string a_umlaut, currency; } cases[] = {
        {"", "", "fi_FI.UTF-8", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "C", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "C.utf8", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "en_US.ISO-8859-1", "\xe4", "\xa4"},
        {"", "", "xx_XX.iso885915@euro", "\xe4", "?"},
        {"", "fi_FI.ISO-8859-15", "fi_FI.UTF-8", "\xe4", "?"},
        {"fi_FI.ISO-8859-1", "fi_FI.UTF-8", "fi_FI.UTF-8", "\xe4", "\xa4"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.lc_all) + "/" + c.lc_ctype + "/" + c.lang);
        setenv("LC_ALL", c.lc_all, 1);
        setenv("LC_CTYPE", c.lc_ctype, 1);
        setenv("LANG", c.lang, 1);
        charset::init();
        EXPECT_EQ(charset::to_console("\x84\xcf"), c.a_umlaut + c.currency);
    }
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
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
    struct { std::string bytes; Key key; } cases[] = {
        {"\x1b[A", {72, X}},     {"\x1bOA", {72, X}},     {"\x1b[1;5A", {72, X}},  // Up
        {"\x1b[B", {80, X}},     {"\x1bOB", {80, X}},                            // Down
        {"\x1b[C", {77, X}},     {"\x1bOC", {77, X}},                            // Right
        {"\x1b[D", {75, X}},     {"\x1bOD", {75, X}},     {"\x1b[1;2D", {75, X}},  // Left
        {"\x1b[H", {71, X}},     {"\x1bOH", {71, X}},     {"\x1b[1~", {71, X}},    {"\x1b[7~", {71, X}},  // Home
        {"\x1b[F", {79, X}},     {"\x1bOF", {79, X}},     {"\x1b[4~", {79, X}},    {"\x1b[8~", {79, X}},  // End
        {"\x1b[2~", {82, X}},                                                    // Insert
        {"\x1b[3~", {83, X}},    {"\x1b[3;5~", {83, X}},  {"\x1b[P", {83, X}},     // Delete
        {"\x1b[5~", {73, X}},    {"\x1b[6~", {81, X}},                           // PgUp, PgDn
        {"\x1bOP", {59, X}},     {"\x1b[11~", {59, X}},   {"\x1b[1;2P", {59, X}},  {"\x1b[[A", {59, X}},  // F1
        {"\x1bOQ", {60, X}},     {"\x1b[1;2Q", {60, X}},  {"\x1b[12~", {60, X}},   // F2
        {"\x1bOR", {61, X}},     {"\x1bOS", {62, X}},     {"\x1b[14~", {62, X}},   // F3, F4
        {"\x1b[15~", {63, X}},   {"\x1b[[E", {63, X}},    {"\x1b[17~", {64, X}},   // F5, F6
        {"\x1b[20~", {67, X}},   {"\x1b[21~", {68, X}},   {"\x1b[23~", {133, X}},  {"\x1b[24~", {134, X}},  // F9-F12
        {"\x1b[Z", {15, X}},                                                     // Shift-Tab
        {"\x1bOp", {'0', false}}, {"\x1bOy", {'9', false}}, {"\x1bOM", {13, false}},  // the keypad
        {"\x1bOj", {'*', false}}, {"\x1bOm", {'-', false}}, {"\x1bOo", {'/', false}}, {"\x1bOX", {'=', false}},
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
