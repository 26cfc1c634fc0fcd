#include "kurvio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string edit(const char* start, std::initializer_list<int> keys) {
    Cell c;
    strcpy(c, start);
    for (int k : keys) muokkaa(c, k);
    return c;
}

}  // namespace

TEST(Editing, CellRules) {
    struct { const char* start; std::initializer_list<int> keys; const char* after; } cases[] = {
        {"", {'0'}, ""},             {"", {'2'}, "2"},          {"2", {'7'}, "2"},
        {"2", {'6'}, "26"},          {"26", {'1'}, "26"},       {"1", {'0'}, "10"},
        {"1", {'9'}, "19"},          {"2", {'0'}, "20"},        {"5", {'1'}, "5"},
        {"3", {'0'}, "3"},           {"26", {8}, "2"},          {"26", {83}, "2"},
        {"26", {8, 8}, ""},          {"", {8}, ""},             {"", {83}, ""},
        {"", {'x'}, ""},             {"1", {72}, "1"},          {"", {48}, ""},
        {"", {49}, "1"},             {"1", {50}, "12"},  // Alt-N, Alt-M give 49 and 50
    };
    for (auto& c : cases) EXPECT_EQ(edit(c.start, c.keys), c.after) << c.start;
}

TEST(Editing, DispatchTable) {
    struct Case {
        int row, column, key;
        int row_after, column_after;
        const char* cell_after;  // the Cell under the cursor before the key, which starts as "1"
    } cases[] = {
        {2, 0, 72, 1, 0, "1"},  {0, 0, 72, 0, 0, "1"},  {2, 1, 80, 3, 1, "1"},
        {5, 0, 80, 5, 0, "1"},  {2, 0, 13, 3, 0, "1"},  {5, 1, 13, 5, 1, "1"},
        {3, 0, 77, 3, 1, "1"},  {3, 1, 77, 3, 1, "1"},  {3, 1, 75, 3, 0, "1"},
        {3, 0, 75, 3, 0, "1"},  {4, 0, '5', 4, 0, "15"}, {4, 1, '5', 4, 1, "15"},
        {4, 0, 8, 4, 0, ""},    {4, 1, 83, 4, 1, ""},   {4, 0, 27, 4, 0, "1"},
        {4, 0, 45, 4, 0, "1"},  {4, 0, 'h', 4, 0, "1"},
    };
    for (auto& c : cases) {
        Cell p[6] = {"1", "1", "1", "1", "1", "1"}, r[6] = {"1", "1", "1", "1", "1", "1"};
        int row = c.row, column = c.column;
        kasittele(c.key, &row, &column, p, r);
        SCOPED_TRACE("key " + std::to_string(c.key) + " at " + std::to_string(c.row) + "," +
                     std::to_string(c.column));
        EXPECT_EQ(row, c.row_after);
        EXPECT_EQ(column, c.column_after);
        Cell* edited = c.column == 0 ? p : r;
        Cell* other = c.column == 0 ? r : p;
        EXPECT_STREQ(edited[c.row], c.cell_after);
        for (int i = 0; i < 6; ++i) {
            EXPECT_STREQ(other[i], "1");
            if (i != c.row) {
                EXPECT_STREQ(edited[i], "1");
            }
        }
    }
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
