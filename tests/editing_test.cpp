#include "keys.h"
#include "kurvio.h"
#include "seams.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace key;

// The key code the reader gives for Alt with the letter c.
int alt(char c) {
    const unsigned char seq[] = {0x1b, static_cast<unsigned char>(c)};
    return scr::decode_key(seq, sizeof seq, false).code;
}
const int kAltB = alt('b'), kAltN = alt('n'), kAltM = alt('m');

// The Cell after the keys; *said: whether muokkaa said a key changed it.
std::string edit(const char* start, std::initializer_list<int> keys, bool* said = nullptr) {
    Cell c;
    strcpy(c, start);
    bool changed = false;
    for (int k : keys) changed = muokkaa(c, k) || changed;
    if (said) *said = changed;
    return c;
}

}  // namespace

TEST(Editing, CellRules) {
    struct { const char* start; std::initializer_list<int> keys; const char* after; } cases[] = {
        {"", {'0'}, ""},             {"", {'2'}, "2"},          {"2", {'7'}, "2"},
        {"2", {'6'}, "26"},          {"26", {'1'}, "26"},       {"1", {'0'}, "10"},
        {"1", {'9'}, "19"},          {"2", {'0'}, "20"},        {"5", {'1'}, "5"},
        {"3", {'0'}, "3"},           {"26", {kBackspace}, "2"}, {"26", {kDelete}, "2"},
        {"26", {kBackspace, kBackspace}, ""}, {"", {kBackspace}, ""}, {"", {kDelete}, ""},
        {"", {'x'}, ""},             {"1", {kUp}, "1"},         {"", {kAltB}, ""},
        {"", {kAltN}, "1"},         {"1", {kAltM}, "12"},  // Alt-N, Alt-M are '1' and '2'
    };
    for (auto& c : cases) {
        bool said = false;
        EXPECT_EQ(edit(c.start, c.keys, &said), c.after) << c.start;
        EXPECT_EQ(said, strcmp(c.start, c.after) != 0) << c.start << ": whether the Cell changed";
    }
}

TEST(Editing, DispatchTable) {
    struct Case {
        int row, column, key;
        int row_after, column_after;
        const char* cell_after;  // the Cell under the cursor before the key, which starts as "1"
    } cases[] = {
        {2, 0, kUp, 1, 0, "1"},     {0, 0, kUp, 0, 0, "1"},     {2, 1, kDown, 3, 1, "1"},
        {5, 0, kDown, 5, 0, "1"},   {2, 0, kEnter, 3, 0, "1"},  {5, 1, kEnter, 5, 1, "1"},
        {3, 0, kRight, 3, 1, "1"},  {3, 1, kRight, 3, 1, "1"},  {3, 1, kLeft, 3, 0, "1"},
        {3, 0, kLeft, 3, 0, "1"},   {4, 0, '5', 4, 0, "15"},    {4, 1, '5', 4, 1, "15"},
        {4, 0, kBackspace, 4, 0, ""}, {4, 1, kDelete, 4, 1, ""}, {4, 0, kEsc, 4, 0, "1"},
        {4, 0, kAltX, 4, 0, "1"},   {4, 0, 'h', 4, 0, "1"},
    };
    for (auto& c : cases) {
        Cell p[kPlaces] = {"1", "1", "1", "1", "1", "1"}, r[kPlaces] = {"1", "1", "1", "1", "1", "1"};
        int row = c.row, column = c.column;
        kasittele(c.key, &row, &column, p, r);
        SCOPED_TRACE("key " + std::to_string(c.key) + " at " + std::to_string(c.row) + "," +
                     std::to_string(c.column));
        EXPECT_EQ(row, c.row_after);
        EXPECT_EQ(column, c.column_after);
        Cell* edited = c.column == 0 ? p : r;
        Cell* other = c.column == 0 ? r : p;
        EXPECT_STREQ(edited[c.row], c.cell_after);
        for (int i = 0; i < kPlaces; ++i) {
            EXPECT_STREQ(other[i], "1");
            if (i != c.row) {
                EXPECT_STREQ(edited[i], "1");
            }
        }
    }
}

// The table places the header's words; the form shows them as the one
// centred header line, and each field's cursor column is right after it.
TEST(Layout, TheColumnsMakeTheCentredHeader) {
    std::string line(form::kWidth, ' ');
    for (const form::Column& c : form::kColumns) line.replace(static_cast<size_t>(c.header_at), strlen(c.header), c.header);
    const std::string header = "Sija Veikkaus Ennuste Tulos Pisteet";
    std::string centred(form::kWidth, ' ');
    centred.replace((form::kWidth - header.size()) / 2, header.size(), header);
    EXPECT_EQ(line, centred);
    EXPECT_EQ(form::kCursorColumn[0], 12);
    EXPECT_EQ(form::kCursorColumn[1], 27);
    EXPECT_EQ(form::kForecastTotalColumn, 14);
    EXPECT_EQ(form::kPointsTotalColumn, 28);
}

namespace {

// Whether the form does anything with key code k: the loop ends on it, it
// draws the numbers again, or it moves the cursor or edits a Cell.
bool form_answers(int k) {
    if (k == key::kEsc || k == key::kAltX || piirtoavain(k)) return true;
    Cell p[6] = {"1", "1", "1", "1", "1", "1"}, r[6] = {"1", "1", "1", "1", "1", "1"};
    int row = 2, column = 0;
    kasittele(k, &row, &column, p, r);
    column = 1;
    kasittele(k, &row, &column, p, r);
    return row != 2 || column != 1 || strcmp(p[2], "1") != 0 || strcmp(r[2], "1") != 0;
}

}  // namespace

// The key reader is told exactly the letters whose Alt keys the form answers to.
TEST(Editing, TheAltLettersAreTheFormsOwn) {
    for (char c = 'a'; c <= 'z'; ++c) {
        const unsigned char alt[] = {0x1b, static_cast<unsigned char>(c)};
        scr::Decoded d = scr::decode_key(alt, sizeof alt, false);
        ASSERT_TRUE(d.kind == scr::Decoded::Key && d.extended) << c;
        EXPECT_EQ(form_answers(d.code), strchr(kAltLetters, c) != nullptr) << "Alt-" << c;
    }
}

namespace {

// The keys of a run, as _read_kbd gives them: a character, or 0 and a scan
// code. Before each key it hands the form to `before`, with the number of
// keys given so far.
struct ScriptedKeys : scr::KeySource {
    std::vector<std::vector<int>> keys;
    std::function<void(size_t)> before;
    size_t next = 0, part = 0;
    int key() override {
        if (part == 0 && before) before(next);
        if (next == keys.size()) return key::kAltX;
        int k = keys[next][part++];
        if (part == keys[next].size()) {
            part = 0;
            ++next;
        }
        return k;
    }
};

std::vector<scr::ScreenCell> cells_of(wm_handle w) {
    std::vector<scr::ScreenCell> all;
    for (int y = 0; y <= form::kHeight; ++y)
        for (int x = 0; x <= form::kWidth; ++x) all.push_back(scr::window_cell(w, x, y));
    return all;
}

}  // namespace

// Every key code the form does not list, as a character and as a scan code,
// leaves the form, the cursor and the files as they were. The cursor stands
// where any move could move it, on a complete prediction that Esc would save.
TEST(KeyLoop, EveryCodeTheFormDoesNotListDoesNothing) {
    char tmpl[] = "/tmp/kurvio-sweep-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/veikkaus.txt";
    static int null_fd = open("/dev/null", O_WRONLY);
    scr::use_fds(STDIN_FILENO, null_fd);  // only the window's cells are looked at
    ASSERT_EQ(wm_init(1024), 1);
    wm_handle w = wm_create(20, 2, 61, 23, 0, 7, 7);
    ASSERT_NE(w, nullptr);
    wm_open(w);
    Cell p[kPlaces] = {"5", "12", "1", "26", "3", "9"}, r[kPlaces] = {"4", "", "", "", "", ""};
    Naytto shown;
    char buf[kMessageBuffer];
    ensimmainen_naytto(w, p, &shown, buf, sizeof buf);

    ScriptedKeys script;
    script.keys = {{0, kDown}, {0, kDown}, {'1'}, {0, kRight}};  // place 3 becomes 11
    const size_t setup = script.keys.size();
    for (int extended = 0; extended < 2; ++extended)
        for (int code = extended ? 0 : 1; code < 256; ++code)
            if (!nappain(code)) script.keys.push_back(extended ? std::vector<int>{0, code} : std::vector<int>{code});
    ASSERT_GT(script.keys.size(), setup + 400);

    std::vector<scr::ScreenCell> form;
    int cx = 0, cy = 0;
    script.before = [&](size_t given) {
        if (given < setup) return;
        if (given == setup) {
            form = cells_of(w);
            cx = w->cx;
            cy = w->cy;
            ASSERT_EQ(std::make_pair(cx, cy), std::make_pair(form::kCursorColumn[1], form::place_row(2)));
            return;
        }
        const std::vector<int>& k = script.keys[given - 1];
        std::string which = k.size() == 2 ? "scan code " + std::to_string(k[1]) : "code " + std::to_string(k[0]);
        EXPECT_TRUE(cells_of(w) == form) << which << " changed the form";
        EXPECT_EQ(std::make_pair(w->cx, w->cy), std::make_pair(cx, cy)) << which << " moved the cursor";
        form = cells_of(w);
        cx = w->cx;
        cy = w->cy;
    };
    scr::use_keys(&script);
    int saved = avainsilmukka(w, p, r, &shown, file.c_str(), "ABC", buf, sizeof buf);
    scr::use_keys(nullptr);
    wm_exit();
    EXPECT_EQ(script.next, script.keys.size()) << "every key was read";
    EXPECT_EQ(saved, 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "no key saved the prediction";
    rmdir(tmpl);
}
