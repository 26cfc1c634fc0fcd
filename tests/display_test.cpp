// The display: only changed cells sent, the shortest cursor moves, the
// sequences of the terminal's own entry, read back through a real emulator.
#include "charset.h"
#include "display.h"
#include "terminfo.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

namespace {

// A terminal in memory: what the layer sends, as a real emulator shows it.
class Emulator {
public:
    // `newline_mode`: a line feed returns the carriage too.
    Emulator(int w, int h, bool newline_mode = false) : w_(w), vt_(vterm_new(h, w)) {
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
    int w_;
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

    // One cell: a move, the character, back; the cursor stays shown.
    out.clear();
    put(d, 31, 6, "5");
    d.present(out, 32, 6, true);
    EXPECT_EQ(out, "\b5");  // a backspace is the shortest step left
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
        EXPECT_EQ(out, c.bytes);
        e.feed(out);
        EXPECT_EQ(e.row(c.cell.second)[static_cast<size_t>(c.cell.first)], 'Z');
        EXPECT_EQ(e.row(6).substr(30, 6), c.cell.second == 6 && c.cell.first >= 30 && c.cell.first < 36
                                              ? std::string("KurZio") : std::string("Kurvio"));
        EXPECT_EQ(e.cursor(), c.from);
    }
}

TEST(Display, TheCursorModesAreSentOnlyWhereTheCursorWasHidden) {
    // A frame goes out in one write: the cursor is never hidden to draw it.
    // It is hidden where the windows have none, and only then shown again,
    // by a show that (as xterm's) also stops the cursor blinking.
    charset::init("UTF-8");
    terminfo::Caps caps = terminfo::builtin();
    caps.cnorm = "\x1b[?12l\x1b[?25h";
    scr::Display d;
    d.use(caps);
    blank(d, 80, 25);
    struct { const char* what; const char* text; bool on; std::string bytes; } steps[] = {
        {"the first frame", "Kurvio", true, "\x1b[3;31HKurvio\x1b[7;33H"},
        {"a change, cursor shown", "Kurvia", true, "\x1b[3;36Ha\x1b[7;33H"},
        {"nothing, cursor shown", "Kurvia", true, ""},
        {"a change, cursor hidden", "Kurvio", false, "\x1b[3;36Ho\x1b[?25l"},
        {"nothing, cursor hidden", "Kurvio", false, ""},
        {"the cursor back", "Kurvio", true, "\x1b[7;33H\x1b[?12l\x1b[?25h"},
        {"a change after it", "Kurvia", true, "\x1b[3;36Ha\x1b[7;33H"},
    };
    for (auto& st : steps) {
        SCOPED_TRACE(st.what);
        put(d, 30, 2, st.text);
        std::string out;
        d.present(out, 32, 6, st.on);
        EXPECT_EQ(out, st.bytes);
    }
}

TEST(Display, BlanksAreErasedWhereThatIsShorter) {
    // A message of 30 characters on a window of 40 in the middle of the
    // screen, then blanked: to the end of the line where the screen is blank
    // from there on, a count of characters where more follows on the row,
    // and written where an erase is no shorter, or the entry has none.
    charset::init("UTF-8");
    struct { const char* what; int from, n; std::string after; bool el, ech; std::string bytes; } cases[] = {
        {"to the window's end", 5, 30, "", true, true, "\x1b[11;26H\x1b[K\x1b[7;33H"},
        {"with text after it", 5, 30, "ab", true, true, "\x1b[11;26H\x1b[30X\x1b[7;33H"},
        {"no erase to the end", 5, 30, "", false, true, "\x1b[11;26H\x1b[30X\x1b[7;33H"},
        {"no erase at all", 5, 30, "", false, false, "\x1b[11;26H" + std::string(30, ' ') + "\x1b[7;33H"},
        {"three blanks", 5, 3, "", true, true, "\x1b[11;26H   \x1b[7;33H"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        terminfo::Caps caps = terminfo::builtin();
        if (!c.el) caps.el.clear();
        if (!c.ech) caps.ech.clear();
        scr::Display d;
        d.use(caps);
        blank(d, 80, 25, 20, 2, 40, 20);
        put(d, 20 + c.from, 10, std::string(static_cast<std::size_t>(c.n), 'x') + c.after);
        std::string out;
        d.present(out, 32, 6, true);
        Emulator e(80, 25);
        e.feed(out);
        out.clear();
        put(d, 20 + c.from, 10, std::string(static_cast<std::size_t>(c.n), ' '));
        d.present(out, 32, 6, true);
        EXPECT_EQ(out, c.bytes);
        e.feed(out);
        EXPECT_EQ(e.row(10), std::string(25 + static_cast<std::size_t>(c.n), ' ') + c.after +
                                 std::string(55 - static_cast<std::size_t>(c.n) - c.after.size(), ' '));
        EXPECT_EQ(e.cursor(), std::make_pair(32, 6));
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
    EXPECT_EQ(out, "\x1b[32759;32763HKurvio\x1b[3B\x1b[9D");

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

// Every way a terminal may have to the first two columns: what is written
// after the move lands in column 1 (or 0), on a screen where row 6 holds
// "Kurvio" from column 0 in the pen (so its cells can be written again) and
// rows 5 and 7 an 'x' in column 0 in other colours (so they cannot).
TEST(Display, MovesToTheFirstTwoColumnsByEveryWay) {
    charset::init("UTF-8");
    terminfo::Caps xterm = terminfo::builtin();  // counted moves always with a number
    xterm.cup = "\x1b[%i%p1%d;%p2%dH";
    for (auto* cap : {&xterm.cuf, &xterm.cub, &xterm.cud, &xterm.cuu}) *cap = "\x1b[%p1%d" + cap->substr(cap->size() - 1);
    terminfo::Caps no_hpa = xterm;
    no_hpa.hpa.clear();
    terminfo::Caps no_hpa_cub = no_hpa;  // back only by steps, or from the row's start
    no_hpa_cub.cub.clear();
    terminfo::Caps only_cup = xterm;
    for (auto* cap : {&only_cup.hpa, &only_cup.vpa, &only_cup.cuf, &only_cup.cub, &only_cup.cud, &only_cup.cuu,
                      &only_cup.cuf1, &only_cup.cub1, &only_cup.cuu1, &only_cup.ri, &only_cup.cr})
        cap->clear();
    only_cup.cud1.clear();
    terminfo::Caps no_cr = xterm;
    no_cr.cr.clear();
    struct { const char* what; const terminfo::Caps& caps; std::pair<int, int> from, to; std::string bytes; } cases[] = {
        {"CR, the first cell again", xterm, {30, 6}, {1, 6}, "\rK"},
        {"CR, a counted move on", no_hpa_cub, {30, 5}, {1, 5}, "\r\x1b[1C"},
        {"the column address", xterm, {30, 5}, {1, 5}, "\x1b[2G"},
        {"counted back", no_hpa, {10, 5}, {1, 5}, "\x1b[9D"},
        {"steps back", xterm, {3, 6}, {1, 6}, "\b\b"},
        {"the first cell again, from column 0", xterm, {0, 6}, {1, 6}, "K"},
        {"CR, a line feed, the first cell again", xterm, {30, 5}, {1, 6}, "\r\nK"},
        {"CR and the first cell on this row, then up", xterm, {30, 6}, {1, 5}, "\rK\x1bM"},
        {"the cursor address", only_cup, {30, 6}, {1, 6}, "\x1b[7;2H"},
        {"no CR: the column address", no_cr, {30, 6}, {1, 6}, "\x1b[2G"},
        {"column 0: CR", xterm, {30, 6}, {0, 6}, "\r"},
        {"column 0: CR and a line feed", xterm, {30, 6}, {0, 7}, "\r\n"},
        {"column 0: no CR, the column address", no_cr, {30, 6}, {0, 6}, "\x1b[1G"},
        {"column 0: the cursor address", only_cup, {30, 6}, {0, 7}, "\x1b[8;1H"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        scr::Display d;
        d.use(c.caps);
        blank(d, 80, 25);
        put(d, 0, 6, "Kurvio");
        for (int y : {5, 7}) d.put(0, y, scr::ScreenCell{'x', 0x1F});
        std::string out;
        d.clear(out, scr::kNormal, false);
        d.present(out, c.from.first, c.from.second, true);
        d.pen(out, scr::kNormal);
        Emulator e(80, 25);
        e.feed(out);
        ASSERT_EQ(e.cursor(), c.from);
        out.clear();
        d.move(out, c.to.first, c.to.second);
        EXPECT_EQ(out, c.bytes);
        e.feed(out + "Z");
        auto [x, y] = c.to;
        EXPECT_EQ(e.row(y).substr(0, 3), std::string(y == 6 ? "Kurvio" : "x  ").substr(0, x) + "Z" +
                                              std::string(y == 6 ? "Kurvio" : "x  ").substr(x + 1, 2 - x));
    }
}
