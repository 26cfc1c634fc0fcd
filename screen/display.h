// What the terminal shows and what it should show, as cells; the sequences
// that turn one into the other, from the terminal's own capabilities. No
// I/O: the caller sends what it appends.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "terminfo.h"

namespace scr {

// PC text attribute 7 is the terminal's own colours (SGR 0).
constexpr int kNormal = 7;

// Where cell (x, y) lies in cells kept row by row, `width` to a row. In a
// size_t, which holds every cell of 65535 x 65535 (the largest screen a
// terminal can report) even where it is 32 bits; an int would not.
constexpr std::size_t cell_index(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

struct ScreenCell {
    unsigned char ch = ' ';
    unsigned char attr = kNormal;
    bool operator==(const ScreenCell&) const = default;
};

// Sets the n cells at p to c by copies that double, not cell by cell: a
// cell's two bytes are no byte memset could repeat, and areas and windows
// are filled whole, thousands of cells, when they are made and cleared.
inline void fill_cells(ScreenCell* p, std::size_t n, ScreenCell c) {
    if (n == 0) return;
    p[0] = c;
    for (std::size_t done = 1; done < n; done *= 2)
        std::memcpy(p + done, p, (done < n - done ? done : n - done) * sizeof *p);
}

// What the terminal shows and what it should show. Only the area where
// windows stand is held; the rest of the screen is blank since the last
// clear, so the memory and the work follow the windows, not the screen.
// put() marks what it touches, and present() compares only that.
class Display {
public:
    // The terminal's sequences; only moves it has are used. Until they are
    // given the display has none: the terminal's own come at take-over.
    void use(const terminfo::Caps& caps);
    void use(terminfo::Caps&& caps);  // taken over, not copied
    const terminfo::Caps& caps() const { return caps_; }
    // The screen's size; the area is cut to fit it.
    void resize(int width, int height);
    int width() const { return sw_; }
    int height() const { return sh_; }
    // The part of the screen that may hold anything but blanks, cut to the
    // screen. What the terminal shows there is kept where the old area
    // overlaps; the rest is blank.
    void set_area(int x, int y, int w, int h);
    // The terminal was cleared in `attr` (or is in an unknown state: pass
    // false, and the next present() clears it).
    void cleared(bool known, int attr = kNormal);
    void forget_cursor() { cx_ = -1; }
    void forget_pen() { pen_ = -1; }
    // Whether the cursor is shown, as far as this display hid it: false
    // only after present() hid it.
    void set_cursor_shown(bool on) { cursor_on_ = on; }
    bool cursor_shown() const { return cursor_on_; }
    // What should show at screen cells (x, y) to (x + n - 1, y); what lies
    // outside the area is ignored.
    void put(int x, int y, ScreenCell c) { put(x, y, &c, 1); }
    void put(int x, int y, const ScreenCell* cells, int n);
    void fill(int x, int y, ScreenCell c, int n);
    // The whole area should show c (as fill() on each of its rows).
    void fill_area(ScreenCell c);
    // Appends to out what turns the terminal's screen into the wanted one,
    // with the cursor at (x, y), shown or hidden.
    void present(std::string& out, int cursor_x, int cursor_y, bool cursor_on);
    // The shortest way to put the cursor at (x, y) or set the attribute.
    void move(std::string& out, int x, int y);
    // The bytes the last move was reckoned to take before it was written
    // (0 when there was no way); for tests, which hold it to what was written.
    int last_move_cost() const { return last_move_cost_; }
    void pen(std::string& out, int attr);
    // Clears the whole screen in `attr`. With `keep_cursor` the cursor stays
    // where it was, where the terminal can save it; else it ends up home.
    void clear(std::string& out, int attr, bool keep_cursor);

private:
    // A cursor move along a row or a column: how, and its bytes.
    enum { kNone, kStay, kSteps, kCounted, kAbsolute, kRewrite, kReturn, kReturnRewrite, kReturnCounted };
    // A move to a place: by address, or a row and a column way in either
    // order, or to the next rows' start and along.
    enum { kAddress, kRowFirst, kColumnFirst, kLineFeeds };
    // Of ways that cost the same, the one of the lowest rank is taken. Along
    // a row: the absolute column, then a counted move, then steps back or
    // the cells ahead written again, then steps ahead, a carriage return or
    // the cells from the row's start written again, and last a return with
    // a counted move after it.
    enum ColumnRank {
        kAbsoluteRank = 0,
        kCountedRank = 1,
        kStepsBackRank = 2,
        kRewriteAheadRank = 2,
        kStepsAheadRank = 3,
        kReturnRank = 3,
        kReturnRewriteRank = 3,
        kReturnCountedRank = 4,
    };
    // To a place: the address, then the row way first, then the column way
    // first, then line feeds.
    enum MoveRank { kAddressRank, kRowFirstRank, kColumnFirstRank, kLineFeedsRank };
    struct Way {
        int kind, cost;
    };
    static constexpr int kNever = 1 << 20;  // the cost of a move the terminal does not have
    static int cost(const terminfo::Param& cap, int p1, int p2 = 0) {
        return cap.empty() ? kNever : static_cast<int>(cap.size(p1, p2));
    }
    static int least(const terminfo::Param& cap) {  // at most its cost for any parameters
        return cap.empty() ? kNever : static_cast<int>(cap.least_size());
    }
    // The cheapest way weighed so far; of equal costs, the lowest rank
    // (the way preferred when costs tie). Weighing in any order gives the
    // same pick.
    struct Pick {
        int kind = kNone, cost = 1 << 20, rank = 1 << 20;
        bool worth(int r, int at_least) const { return at_least < cost || (at_least == cost && r < rank); }
        void take(int k, int r, int c) {
            if (c < cost || (c == cost && r < rank)) kind = k, cost = c, rank = r;
        }
    };
    // A move: how, and the row and column ways it is made of.
    struct Plan : Pick {
        Way row{kStay, 0}, col{kStay, 0};
        void take(int k, int r, int c, Way by_row, Way by_column) {
            if (c < cost || (c == cost && r < rank)) kind = k, cost = c, rank = r, row = by_row, col = by_column;
        }
    };
    Plan plan(int x, int y) const;
    bool quick_move(std::string& out, int x, int y);
    bool step_move(std::string& out, int x, int y);  // a row up or down where its step wins
    void draw_rows(std::string& out);
    char* put_plan(char* at, const Plan& p, int x, int y) const;
    int row_least(int from, int to) const;
    void blank_by_rows(std::string& out);  // clear() where the terminal has none
    ScreenCell shown(int x, int y) const;  // what the terminal shows at (x, y)
    Way row_way(int from, int to) const;
    // Write a way's bytes at `at` and return their end.
    char* row_put(char* at, int from, int to, Way w) const;
    Pick column_plain(int from, int to) const;
    bool column_rewrite(Pick& best, int y, int from, int to) const;
    bool rewrite_wins(Pick& best, int y, int from, int to) const;
    Way column_way(int y, int from, int to) const;
    int column_least(int from, int to) const;
    char* column_put(char* at, int y, int from, int to, Way w) const;
    int rewrite_cost(int y, int a, int b, int limit) const;
    // Writes again, at `into`, the cells from the cursor to x along its row
    // when no move there is shorter; returns their bytes, or -1 (nothing
    // written) when a move is. There must be room for 4 * kAheadMost bytes.
    static constexpr int kAheadMost = 16;  // longer: left to the whole search
    int rewrite_ahead(char* into, int x);
    // move() but for rewrite_ahead() and a step up or down.
    void search_move(std::string& out, int x, int y) {
        if (!quick_move(out, x, y)) planned_move(out, x, y);
    }
    void planned_move(std::string& out, int x, int y);  // the whole search
    int erase_blanks(std::string& out, int row, int c, int hi);
    void mark(int row, int lo, int hi);
    int sw_ = 0, sh_ = 0;               // the screen
    int ax_ = 0, ay_ = 0, aw_ = 0, ah_ = 0;  // the area
    std::vector<ScreenCell> front_, back_;    // the area's cells, row by row
    std::vector<int> lo_, hi_;          // per area row, the columns put() touched
    int rows_lo_ = 0, rows_hi_ = 0;     // the rows touched
    bool known_ = false;                // the terminal's screen is known
    bool fresh_ = false;                // and blank since the last clear: nothing drawn yet
    ScreenCell blank_{};                      // a cell after the last clear
    int cx_ = -1, cy_ = -1;             // the terminal's cursor; cx_ < 0: unknown
    int pen_ = -1;                      // the terminal's attribute; < 0: unknown
    bool cursor_on_ = true;
    terminfo::Caps caps_;
    // The parametrized moves, made ready when the caps are taken.
    terminfo::Param cup_, hpa_, vpa_, cuf_, cub_, cud_, cuu_, ech_;
    // What sets each attribute used so far (sgr() of it).
    std::vector<std::pair<int, std::string>> pens_;
    // One row down keeping the column, one row up (either may be empty);
    // whether a line feed goes down (then CR LF reaches the next row's start
    // in every newline mode).
    std::string down1_, up1_;
    bool line_feed_down_ = false;
    // Their least() when the caps were taken.
    int least_hpa_ = 0, least_cuf_ = 0, least_cub_ = 0, least_cup_ = 0, least_vpa_ = 0, least_cud_ = 0, least_cuu_ = 0;
    int down_step_ = 0, up_step_ = 0;  // the bytes of down1_ and up1_
    bool down_wins_ = false, up_wins_ = false;  // their step is the move one row down or up
    // 1 where the address prints that parameter: a byte more for each digit
    // past the first.
    int hpa_digits_ = 0, vpa_digits_ = 0, cup_row_digits_ = 0, cup_column_digits_ = 0;
    static int more_digits(int p) { return p < 10 ? 0 : p < 100 ? 1 : p < 1000 ? 2 : p < 10000 ? 3 : 4; }
    // No address to column x, row y or both takes fewer bytes.
    int least_hpa(int x) const { return hpa_digits_ ? least_hpa_ + more_digits(x) : least_hpa_; }
    int least_vpa(int y) const { return vpa_digits_ ? least_vpa_ + more_digits(y) : least_vpa_; }
    int least_cup(int x, int y) const {
        return least_cup_ + (cup_row_digits_ ? more_digits(y) : 0) + (cup_column_digits_ ? more_digits(x) : 0);
    }
    int right_ = 0, left_ = 0;  // a step's bytes (0: no step)
    int cr_ = 0;           // a carriage return's bytes, or the cost of a move the terminal lacks
    int last_move_cost_ = 0;
    int ahead_limit_ = 0;  // the fewest bytes a column address, a counted move forward or a cursor address takes
};

// Widens the changed span [lo, hi) of a row to take in [from, to); an
// empty span (lo >= hi) becomes [from, to).
void widen(int& lo, int& hi, int from, int to);

// What sets a PC attribute: the terminal's reset, then its colours
// (attribute 7 is the reset alone).
std::string sgr(const terminfo::Caps& caps, int attr);

}  // namespace scr
