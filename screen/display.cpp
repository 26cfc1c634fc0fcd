#include "display.h"

#include "charset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace scr {
namespace {

const ScreenCell kUnknown{0, 0xFF};  // no cell looks like this: it differs from all

// A counted move by 1 written as ECMA-48 does (CSI 1 B) is the same
// without its parameter, whose default is 1 (CSI B).
std::string one_step(const std::string& s) {
    bool counted = s.size() == 4 && s.compare(0, 3, "\x1b[1") == 0 && s[3] >= 'A' && s[3] <= 'D';
    return counted ? s.substr(0, 2) + s[3] : s;
}

// A parametrized move's bytes for 1, as its compiled form writes them
// (the same as the interpreter's, without running it).
std::string one_of(const terminfo::Param& cap) {
    std::string s(cap.size(1) + terminfo::Param::kSlack, '\0');
    s.resize(static_cast<std::size_t>(cap.put(s.data(), 1) - s.data()));
    return s;
}

char* put_text(char* at, const std::string& s) {
    std::memcpy(at, s.data(), s.size());
    return at + s.size();
}

// Rows are compared four cells (eight bytes) at a time: most of what is
// compared is the same.
static_assert(sizeof(ScreenCell) == 2);
std::uint64_t four(const ScreenCell* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first column of [from, to) where rows a and b differ, or to.
inline int first_change(const ScreenCell* a, const ScreenCell* b, int from, int to) {
    while (from + 4 <= to && four(a + from) == four(b + from)) from += 4;
    while (from < to && a[from] == b[from]) ++from;
    return from;
}

// The first column of [from, to) where row a is not c, or to.
inline int first_not(const ScreenCell* a, ScreenCell c, int from, int to) {
    const ScreenCell cs[4] = {c, c, c, c};
    const std::uint64_t all_c = four(cs);
    while (from + 4 <= to && four(a + from) == all_c) from += 4;
    while (from < to && a[from] == c) ++from;
    return from;
}

char* put_steps(char* at, const std::string& step, int n) {
    for (int i = 0; i < n; ++i) at = put_text(at, step);
    return at;
}

}  // namespace

void widen(int& lo, int& hi, int from, int to) {
    if (lo >= hi) {
        lo = from;
        hi = to;
    } else {
        lo = std::min(lo, from);
        hi = std::max(hi, to);
    }
}

std::string sgr(const terminfo::Caps& caps, int attr) {
    std::string s = caps.sgr0;
    if (attr == kNormal || caps.setaf.empty()) return s;
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour order to ANSI
    int fg = attr & 15, bg = (attr >> 4) & 15;
    bool bright = caps.colors >= 16;
    if (!bright && (fg & 8)) s += caps.bold;  // eight colours: a bright one is bold
    s += terminfo::expand(caps.setaf, ansi[fg & 7] + (bright && (fg & 8) ? 8 : 0));
    if (!caps.setab.empty()) s += terminfo::expand(caps.setab, ansi[bg & 7] + (bright && (bg & 8) ? 8 : 0));
    return s;
}

void Display::use(const terminfo::Caps& caps) { use(terminfo::Caps(caps)); }

void Display::use(terminfo::Caps&& given) {
    caps_ = std::move(given);
    const terminfo::Caps& caps = caps_;
    // A line feed may return the carriage as well (a newline mode, output
    // processing): it is never used to go down in the same column.
    cup_ = terminfo::Param(caps.cup), hpa_ = terminfo::Param(caps.hpa), vpa_ = terminfo::Param(caps.vpa);
    cuf_ = terminfo::Param(caps.cuf), cub_ = terminfo::Param(caps.cub);
    cud_ = terminfo::Param(caps.cud), cuu_ = terminfo::Param(caps.cuu);
    ech_ = terminfo::Param(caps.ech);
    bool lf = caps.cud1.find('\n') != std::string::npos;
    down1_ = lf || caps.cud1.empty() ? (caps.cud.empty() ? "" : one_step(one_of(cud_))) : caps.cud1;
    up1_ = caps.cuu1;
    if (!caps.ri.empty() && (up1_.empty() || caps.ri.size() < up1_.size())) up1_ = caps.ri;
    line_feed_down_ = !caps.cr.empty() && (caps.cud1 == "\n" || caps.ind == "\n");
    // Steps, a carriage return and cells written again take a byte at
    // least; a column address or a counted move may take fewer only where
    // its text is not compiled (or is padding alone).
    least_hpa_ = least(hpa_), least_cuf_ = least(cuf_), least_cub_ = least(cub_), least_cup_ = least(cup_);
    least_vpa_ = least(vpa_), least_cud_ = least(cud_), least_cuu_ = least(cuu_);
    down_step_ = static_cast<int>(down1_.size()), up_step_ = static_cast<int>(up1_.size());
    cr_ = caps.cr.empty() ? kNever : static_cast<int>(caps.cr.size());
    // A step a row down or up in the same column is the move there when
    // the counted move by one is no shorter, nor the row address or the
    // cursor address at their least, nor, going down off the first column,
    // a carriage return, a line feed and the least of a move along.
    int along = std::min({least_hpa_, least_cuf_, 1});
    down_wins_ = down_step_ > 0 && cost(cud_, 1) >= down_step_ && least_vpa_ >= down_step_ &&
                 least_cup_ > down_step_ && (!line_feed_down_ || cr_ + 1 + along >= down_step_);
    up_wins_ = up_step_ > 0 && cost(cuu_, 1) >= up_step_ && least_vpa_ >= up_step_ && least_cup_ > up_step_;
    ahead_limit_ = std::min({least_hpa_, least_cuf_, least_cup_});
    // Where an address prints its parameter, each digit past the first is a
    // byte more than its least: far from the corner that passes it over.
    auto prints = [&](const terminfo::Param& cap, int p1, int p2) { return cap.compiled() && cost(cap, p1, p2) > least(cap); };
    hpa_digits_ = prints(hpa_, 10, 0), vpa_digits_ = prints(vpa_, 10, 0);
    cup_row_digits_ = prints(cup_, 10, 0), cup_column_digits_ = prints(cup_, 0, 10);
    right_ = static_cast<int>(caps.cuf1.size()), left_ = static_cast<int>(caps.cub1.size());
    pens_.clear();
    pen_ = -1;
    cx_ = -1;
}

void Display::resize(int width, int height) {
    sw_ = std::max(0, width);
    sh_ = std::max(0, height);
    set_area(ax_, ay_, aw_, ah_);
}

void Display::set_area(int x, int y, int w, int h) {
    int x0 = std::clamp(x, 0, sw_), y0 = std::clamp(y, 0, sh_);
    auto end = [](int from, int n, int lo, int hi) {
        return static_cast<int>(std::clamp<long long>(static_cast<long long>(from) + std::max(0, n), lo, hi));
    };
    int x1 = end(x, w, x0, sw_), y1 = end(y, h, y0, sh_);
    std::vector<ScreenCell> front(cell_index(0, y1 - y0, x1 - x0), known_ ? blank_ : kUnknown);
    // Copied, and filled anew where it differs: a copy is one memcpy, and
    // so is each step of fill_cells, where a vector's own fill is a loop.
    std::vector<ScreenCell> back = front;
    if (!known_) fill_cells(back.data(), back.size(), blank_);
    for (int r = 0; r < ah_; ++r)
        for (int c = 0; c < aw_; ++c) {
            int sx = ax_ + c, sy = ay_ + r;
            const ScreenCell& f = front_[cell_index(c, r, aw_)];
            if (sx >= x0 && sx < x1 && sy >= y0 && sy < y1) {
                std::size_t i = cell_index(sx - x0, sy - y0, x1 - x0);
                front[i] = f;
                back[i] = back_[cell_index(c, r, aw_)];
            } else if (!(f == blank_)) {
                known_ = false;  // something drawn there is no longer looked after
            }
        }
    fresh_ = fresh_ && known_;
    ax_ = x0, ay_ = y0, aw_ = x1 - x0, ah_ = y1 - y0;
    front_.swap(front);
    back_.swap(back);
    lo_.assign(static_cast<std::size_t>(ah_), 0);
    hi_.assign(static_cast<std::size_t>(ah_), aw_);
    rows_lo_ = 0;
    rows_hi_ = ah_;
}

void Display::cleared(bool known, int attr) {
    known_ = known;
    fresh_ = known;
    blank_ = ScreenCell{' ', static_cast<unsigned char>(attr)};
    fill_cells(front_.data(), front_.size(), known ? blank_ : kUnknown);
    for (int r = 0; r < ah_; ++r) mark(r, 0, aw_);
    pen_ = known ? attr : -1;
    if (!known) cx_ = -1;
}

void Display::mark(int row, int lo, int hi) {
    auto r = static_cast<std::size_t>(row);
    widen(lo_[r], hi_[r], lo, hi);
    widen(rows_lo_, rows_hi_, row, row + 1);
}

void Display::put(int x, int y, const ScreenCell* cells, int n) {
    int row = y - ay_, lo = std::max(x - ax_, 0), hi = std::min(x + n - ax_, aw_);
    if (row < 0 || row >= ah_ || lo >= hi) return;
    std::copy(cells + (lo - (x - ax_)), cells + (hi - (x - ax_)), back_.data() + cell_index(lo, row, aw_));
    mark(row, lo, hi);
}

void Display::fill(int x, int y, ScreenCell c, int n) {
    int row = y - ay_, lo = std::max(x - ax_, 0), hi = std::min(x + n - ax_, aw_);
    if (row < 0 || row >= ah_ || lo >= hi) return;
    fill_cells(back_.data() + cell_index(lo, row, aw_), static_cast<std::size_t>(hi - lo), c);
    mark(row, lo, hi);
}

void Display::fill_area(ScreenCell c) {
    fill_cells(back_.data(), back_.size(), c);
    for (int r = 0; r < ah_; ++r) mark(r, 0, aw_);
}

ScreenCell Display::shown(int x, int y) const {
    int col = x - ax_, row = y - ay_;
    if (col < 0 || col >= aw_ || row < 0 || row >= ah_) return known_ ? blank_ : kUnknown;
    return front_[cell_index(col, row, aw_)];
}

void Display::pen(std::string& out, int attr) {
    if (pen_ == attr) return;
    auto known = std::find_if(pens_.begin(), pens_.end(), [&](const auto& p) { return p.first == attr; });
    if (known == pens_.end()) known = pens_.insert(pens_.end(), {attr, sgr(caps_, attr)});
    out += known->second;
    pen_ = attr;
}

void Display::clear(std::string& out, int attr, bool keep_cursor) {
    pen(out, attr);
    bool keep = keep_cursor && !caps_.sc.empty() && !caps_.rc.empty();
    const int x = cx_, y = cy_;
    if (keep) out += caps_.sc;
    if (caps_.clear.empty()) {
        blank_by_rows(out);
    } else {
        out += caps_.clear;
        cx_ = 0;  // the clear takes the cursor home
        cy_ = 0;
    }
    if (keep) {
        out += caps_.rc;
        cx_ = x;  // back where it was
        cy_ = y;
    }
    cleared(true, attr);
}

// A terminal without a clear is blanked by what it has: from home to the
// end of the screen, else each row to its end, else each row written over
// with spaces (the last row but its last cell, which would scroll).
void Display::blank_by_rows(std::string& out) {
    auto home_of = [&](int y) { return terminfo::expand(caps_.cup, y, 0); };
    cx_ = -1;  // past a row's end, or at the last row's start: left to a move
    if (caps_.cup.empty()) return;  // no way to blank it: such a terminal is refused
    if (!caps_.ed.empty()) {
        out += home_of(0) + caps_.ed;
        cx_ = 0;
        cy_ = 0;
        return;
    }
    for (int y = 0; y < sh_; ++y) {
        out += home_of(y);
        if (!caps_.el.empty()) out += caps_.el;
        else out.append(static_cast<std::size_t>(std::max(0, y == sh_ - 1 ? sw_ - 1 : sw_)), ' ');
    }
}

// Down by a step that keeps the column, up by a step, the counted forms or
// a row address. Neither end is past the screen's edge, so nothing scrolls.
// A form is passed over where its least bytes cannot beat the best so far.
inline Display::Way Display::row_way(int from, int to) const {
    if (from == to) return {kStay, 0};
    bool down = to > from;
    int d = down ? to - from : from - to, step = down ? down_step_ : up_step_;
    Way best{kNone, kNever};
    if (step > 0) best = {kSteps, d * step};
    if ((down ? least_cud_ : least_cuu_) < best.cost) {
        int c = cost(down ? cud_ : cuu_, d);
        if (c < best.cost) best = {kCounted, c};
    }
    if (least_vpa(to) < best.cost) {
        int c = cost(vpa_, to);
        if (c < best.cost) best = {kAbsolute, c};
    }
    return best;
}

// No way row_way() weighs takes fewer bytes than this.
inline int Display::row_least(int from, int to) const {
    if (from == to) return 0;
    bool down = to > from;
    int d = down ? to - from : from - to, step = down ? down_step_ : up_step_;
    int n = std::min(least_vpa_, down ? least_cud_ : least_cuu_);
    return step > 0 ? std::min(n, d * step) : n;
}

inline char* Display::row_put(char* at, int from, int to, Way w) const {
    int d = std::abs(to - from);
    if (w.kind == kSteps)
        for (int i = 0; i < d; ++i) at = put_text(at, to > from ? down1_ : up1_);
    if (w.kind == kCounted) at = (to > from ? cud_ : cuu_).put(at, d);
    if (w.kind == kAbsolute) at = vpa_.put(at, to);
    return at;
}

// What writing cells [a, b) of row y again costs, as long as they show in
// the current attribute and it stays under `limit`; else `limit`.
int Display::rewrite_cost(int y, int a, int b, int limit) const {
    int n = 0;
    char g[4];
    auto add = [&](ScreenCell c) {
        if (c.attr != pen_ || c.ch == 0) return false;
        n += charset::glyph(c.ch, g);
        return true;
    };
    // Outside the area the screen is blank; inside, the cells are read in place.
    bool in_rows = y >= ay_ && y < ay_ + ah_;
    int lo = in_rows ? std::clamp(a, ax_, ax_ + aw_) : b, hi = in_rows ? std::clamp(b, lo, ax_ + aw_) : b;
    const ScreenCell* row = in_rows ? front_.data() + cell_index(0, y - ay_, aw_) : nullptr;
    for (int x = a; x < b && n < limit; ++x)
        if (!add(x >= lo && x < hi ? row[x - ax_] : shown(x, y))) return limit;
    return std::min(n, limit);
}

// Along a row by steps, a carriage return or the counted and addressed
// forms: the same on every row. The cheap ones are weighed first, and a
// way that cannot beat the best so far is not weighed at all.
inline Display::Pick Display::column_plain(int from, int to) const {
    Pick best;
    if (from == to) {
        best.take(kStay, kAbsoluteRank, 0);
        return best;
    }
    if (to > from) {
        int d = to - from;
        if (right_ > 0) best.take(kSteps, kStepsAheadRank, d * right_);
        if (best.worth(kAbsoluteRank, least_hpa(to))) best.take(kAbsolute, kAbsoluteRank, cost(hpa_, to));
        if (best.worth(kCountedRank, least_cuf_)) best.take(kCounted, kCountedRank, cost(cuf_, d));
        return best;
    }
    int d = from - to;
    if (left_ > 0) best.take(kSteps, kStepsBackRank, d * left_);
    if (to == 0) best.take(kReturn, kReturnRank, cr_);
    if (best.worth(kAbsoluteRank, least_hpa(to))) best.take(kAbsolute, kAbsoluteRank, cost(hpa_, to));
    if (best.worth(kCountedRank, least_cub_)) best.take(kCounted, kCountedRank, cost(cub_, d));
    if (to > 0 && cr_ < kNever && best.worth(kReturnCountedRank, cr_ + least_cuf_))
        best.take(kReturnCounted, kReturnCountedRank, cr_ + cost(cuf_, to));
    return best;
}

// Writing the cells passed along row y again (going back, from the row's
// start), where that beats `best`: then it becomes the best, and true.
// Each cell written again takes a byte at least, so most moves are passed
// over here, without a call.
inline bool Display::column_rewrite(Pick& best, int y, int from, int to) const {
    if (to > from) return best.worth(kRewriteAheadRank, to - from) && rewrite_wins(best, y, from, to);
    return to > 0 && to < from && cr_ < kNever && best.worth(kReturnRewriteRank, cr_ + to) &&
           rewrite_wins(best, y, from, to);
}

bool Display::rewrite_wins(Pick& best, int y, int from, int to) const {
    bool ahead = to > from;
    int rank = ahead ? kRewriteAheadRank : kReturnRewriteRank, before = ahead ? 0 : cr_;
    int limit = best.cost - before + (best.rank > rank ? 1 : 0);
    int n = rewrite_cost(y, ahead ? from : 0, to, limit);
    if (n >= limit) return false;
    best.take(ahead ? kRewrite : kReturnRewrite, rank, before + n);
    return true;
}

// Along row y: the plain ways or the cells in between written again.
Display::Way Display::column_way(int y, int from, int to) const {
    Pick best = column_plain(from, to);
    column_rewrite(best, y, from, to);
    return {best.kind, best.cost};
}

// No way column_way() weighs takes fewer bytes than this: steps their
// count, each cell written again a byte, a counted or addressed move its
// least.
inline int Display::column_least(int from, int to) const {
    if (from == to) return 0;
    int d = std::abs(to - from);
    int step = to > from ? right_ : left_;
    int n = std::min(least_hpa_, to > from ? least_cuf_ : least_cub_);
    if (step > 0) n = std::min(n, d * step);
    if (to > from) return std::min(n, d);
    int cr = static_cast<int>(caps_.cr.size());
    if (cr > 0) n = std::min(n, to == 0 ? cr : cr + std::min(to, least_cuf_));
    return n;
}

inline char* Display::column_put(char* at, int y, int from, int to, Way w) const {
    auto rewrite = [&](int a, int b) {
        for (int x = a; x < b; ++x) at += charset::glyph(shown(x, y).ch, at);
    };
    int d = std::abs(to - from);
    switch (w.kind) {
    case kSteps:
        for (int i = 0; i < d; ++i) at = put_text(at, to > from ? caps_.cuf1 : caps_.cub1);
        break;
    case kCounted: at = (to > from ? cuf_ : cub_).put(at, d); break;
    case kAbsolute: at = hpa_.put(at, to); break;
    case kRewrite: rewrite(from, to); break;
    case kReturn: at = put_text(at, caps_.cr); break;
    case kReturnRewrite: at = put_text(at, caps_.cr); rewrite(0, to); break;
    case kReturnCounted: at = cuf_.put(put_text(at, caps_.cr), to); break;
    default: break;
    }
    return at;
}

// A short way forward along the cursor's row, over cells of the area shown
// in the pen, is to write them again when that is cheaper than any counted
// or addressed move can be (their least bytes) and no dearer than steps:
// then the whole search would pick it too.
int Display::rewrite_ahead(char* into, int x) {
    int d = x - cx_;
    int limit = ahead_limit_;
    if (right_ > 0) limit = std::min(limit, d * right_ + 1);
    if (cx_ < 0 || d <= 0 || d >= limit || d > kAheadMost || cy_ < ay_ || cy_ >= ay_ + ah_ || cx_ < ax_ ||
        x > ax_ + aw_)
        return -1;
    const ScreenCell* row = front_.data() + cell_index(cx_ - ax_, cy_ - ay_, aw_);
    int n = 0;
    for (int i = 0; i < d; ++i) {
        // As rewrite_cost() counts them: a cell's cost is its bytes.
        ScreenCell c = row[i];
        if (c.attr != pen_ || c.ch == 0) return -1;
        n += charset::glyph(c.ch, into + n);
        if (n >= limit) return -1;
    }
    cx_ = x;
    return n;
}

// The shortest of a cursor address, a row move and a column move in either
// order (the column move may write the cells it passes again, and those
// differ between the rows), and, going down, CR and line feeds to the
// start of the row and a column move from there.
void Display::move(std::string& out, int x, int y) {
    last_move_cost_ = 0;
    if (cx_ == x && cy_ == y) return;
    if (step_move(out, x, y)) return;
    if (y == cy_ && x > cx_ && x - cx_ < ahead_limit_) {
        char bytes[4 * kAheadMost];
        int n = rewrite_ahead(bytes, x);
        if (n >= 0) {
            out.append(bytes, static_cast<std::size_t>(n));
            last_move_cost_ = n;
            return;
        }
    }
    search_move(out, x, y);
}

// The cheapest way there, of equal costs the lowest rank: the same pick in
// whatever order the ways are weighed, so the cheap ones go first and the
// rest are weighed only where their least bytes could beat them.
Display::Plan Display::plan(int x, int y) const {
    Plan p;
    if (cx_ < 0) {
        p.take(kAddress, kAddressRank, cost(cup_, y, x), {}, {});
        return p;
    }
    // Along the row, only the column ways compete with the address.
    if (y == cy_) {
        Pick c = column_plain(cx_, x);
        column_rewrite(c, y, cx_, x);
        p.take(kRowFirst, kRowFirstRank, c.cost, {kStay, 0}, {c.kind, c.cost});
        if (p.worth(kAddressRank, least_cup(x, y))) p.take(kAddress, kAddressRank, cost(cup_, y, x), {}, {});
        return p;
    }
    // Elsewhere the address is weighed first where it may well win (then
    // what it costs passes the others over), else last.
    const int across = column_least(cx_, x), least = row_least(cy_, y) + across;
    const bool address_first = least >= least_cup(x, y);
    if (address_first) p.take(kAddress, kAddressRank, cost(cup_, y, x), {}, {});
    Way v = p.worth(kRowFirstRank, least) ? row_way(cy_, y) : Way{kNone, kNever};
    if (x == cx_) {
        if (v.cost < kNever) p.take(kRowFirst, kRowFirstRank, v.cost, v, {kStay, 0});
    } else if (v.cost < kNever && p.worth(kRowFirstRank, v.cost + across)) {
        Pick plain = column_plain(cx_, x), on_y = plain, on_cy = plain;
        column_rewrite(on_y, y, cx_, x);
        p.take(kRowFirst, kRowFirstRank, v.cost + on_y.cost, v, {on_y.kind, on_y.cost});
        // The column first differs only where the cells written again
        // along the cursor's row do better.
        if (column_rewrite(on_cy, cy_, cx_, x))
            p.take(kColumnFirst, kColumnFirstRank, on_cy.cost + v.cost, v, {on_cy.kind, on_cy.cost});
    }
    int feeds = cr_ + (y - cy_);
    if (y > cy_ && line_feed_down_ && p.worth(kLineFeedsRank, feeds + column_least(0, x))) {
        Way w = column_way(y, 0, x);
        p.take(kLineFeeds, kLineFeedsRank, feeds + w.cost, {kStay, 0}, w);
    }
    if (!address_first && p.worth(kAddressRank, least_cup(x, y))) p.take(kAddress, kAddressRank, cost(cup_, y, x), {}, {});
    return p;
}

char* Display::put_plan(char* at, const Plan& p, int x, int y) const {
    switch (p.kind) {
    case kRowFirst: return column_put(row_put(at, cy_, y, p.row), y, cx_, x, p.col);
    case kColumnFirst: return row_put(column_put(at, cy_, cx_, x, p.col), cy_, y, p.row);
    case kLineFeeds: return column_put(std::fill_n(put_text(at, caps_.cr), y - cy_, '\n'), y, 0, x, p.col);
    default: return cup_.put(at, y, x);
    }
}

// A row up or down in the same column by the step, where use() found it
// wins; false elsewhere. The cursor's own moves are mostly these.
inline bool Display::step_move(std::string& out, int x, int y) {
    if (cx_ < 0 || x != cx_ || !((y == cy_ + 1 && x > 0 && down_wins_) || (y == cy_ - 1 && up_wins_))) return false;
    bool down = y > cy_;
    out += down ? down1_ : up1_;
    last_move_cost_ = down ? down_step_ : up_step_;
    cy_ = y;
    return true;
}

// Most moves are a row way and a plain column way (steps, a column
// address or a counted move), or the address, with none of the other ways
// able to beat them by those ways' least bytes: then they are taken as
// they are, without the whole search. False where that is not known.
bool Display::quick_move(std::string& out, int x, int y) {
    if (cx_ < 0) return false;
    // The least of a carriage return, line feeds and a way along, and of
    // any way by the rows and the columns.
    const int from_start = y > cy_ && line_feed_down_ ? cr_ + (y - cy_) + column_least(0, x) : kNever;
    const int least = row_least(cy_, y) + column_least(cx_, x);
    constexpr int kRoom = 64 - 2 * static_cast<int>(terminfo::Param::kSlack);
    char bytes[64];
    char* end = nullptr;
    // The address wins a tie with every other way.
    const int address_least = least_cup(x, y);
    int address = least >= address_least ? cost(cup_, y, x) : kNever, n = address;
    if (address > least || address > from_start) {
        Way v = row_way(cy_, y);
        bool ahead = x > cx_;
        int d = ahead ? x - cx_ : cx_ - x, along = 0, kind = kStay;
        if (d > 0) {
            int step = ahead ? right_ : left_;
            int counted = cost(ahead ? cuf_ : cub_, d), steps = step > 0 ? d * step : kNever;
            int column = least_hpa(x) <= std::min(counted, steps) ? cost(hpa_, x) : kNever;
            along = std::min({column, counted, steps});
            kind = column == along ? kAbsolute : counted == along ? kCounted : kSteps;
            // Cells written again take a byte each at least (and ahead they
            // win a tie with steps); a way from the row's start loses a tie.
            if (ahead ? d < along || (d == along && kind == kSteps) : along > cr_ + std::min(x, least_cuf_))
                return false;
        }
        n = v.cost + along;
        if (n > kRoom || from_start < n) return false;
        if (address_least <= n && address == kNever) address = cost(cup_, y, x);
        if (address > n) {
            end = row_put(bytes, cy_, y, v);
            if (kind == kAbsolute) end = hpa_.put(end, x);
            if (kind == kCounted) end = (ahead ? cuf_ : cub_).put(end, d);
            if (kind == kSteps) end = put_steps(end, ahead ? caps_.cuf1 : caps_.cub1, d);
        } else {
            n = address;
        }
    }
    if (!end) {
        if (n > kRoom) return false;
        end = cup_.put(bytes, y, x);
    }
    out.append(bytes, static_cast<std::size_t>(end - bytes));
    last_move_cost_ = n;
    cx_ = x;
    cy_ = y;
    return true;
}

void Display::planned_move(std::string& out, int x, int y) {
    Plan p = plan(x, y);
    if (p.cost >= kNever) {
        cx_ = -1;  // no way there: where the cursor is stays unknown
        last_move_cost_ = 0;
        return;
    }
    last_move_cost_ = p.cost;
    // A way's cost is its bytes: they are made in place and appended at
    // once, in a string only when steps or cells across a wide screen need it.
    auto room = static_cast<std::size_t>(p.cost) + terminfo::Param::kSlack;
    char small[64];
    if (room <= sizeof small) {
        out.append(small, static_cast<std::size_t>(put_plan(small, p, x, y) - small));
    } else {
        std::string big(room, '\0');
        out.append(big.data(), static_cast<std::size_t>(put_plan(big.data(), p, x, y) - big.data()));
    }
    cx_ = x;
    cy_ = y;
}

// Blanks to put from column c of area row `row` on (c changed) are erased
// where that takes fewer bytes than writing them: to the line's end when
// the screen is to be blank from there, else a count of characters. Erased
// in the pen of the last clear, they are the clear's blanks. The cursor
// stays where the erase began. The column after what was erased, or -1
// when writing is the shorter.
int Display::erase_blanks(std::string& out, int row, int c, int hi) {
    const ScreenCell* want = back_.data() + cell_index(0, row, aw_);
    ScreenCell* has = front_.data() + cell_index(0, row, aw_);
    int end = first_not(want, blank_, c, aw_);
    int last = c + 1;  // past the last of them that changed
    for (int x = c + 1; x < std::min(end, hi); x = first_not(has, blank_, x + 1, std::min(end, hi)))
        if (!(has[x] == blank_)) last = x + 1;
    bool more = first_change(want, has, end, std::max(end, hi)) < hi;  // changes after them on the row
    // Outside the area the screen is blank, so the line's end is the area's.
    bool to_end = end == aw_ && !caps_.el.empty();
    int erase = to_end ? static_cast<int>(caps_.el.size()) : cost(ech_, last - c);
    if (erase + (more ? ahead_limit_ : 0) >= last - c) return -1;
    move(out, ax_ + c, ay_ + row);
    pen(out, blank_.attr);
    if (to_end) {
        out += caps_.el;
        last = aw_;
    } else {
        std::string room(static_cast<std::size_t>(erase) + terminfo::Param::kSlack, '\0');
        out.append(room.data(), static_cast<std::size_t>(ech_.put(room.data(), last - c) - room.data()));
    }
    fill_cells(has + c, static_cast<std::size_t>(last - c), blank_);
    return last;
}

// Sends the rows put() touched.
void Display::draw_rows(std::string& out) {
    // On a screen known to be blank each cell is told from the blank, not
    // from what is kept of the screen.
    const bool fresh = fresh_;
    for (int r = rows_lo_; r < rows_hi_; ++r) {
        auto ri = static_cast<std::size_t>(r);
        const ScreenCell* want = back_.data() + cell_index(0, r, aw_);
        ScreenCell* has = front_.data() + cell_index(0, r, aw_);
        auto changed = [&](int c) { return !(want[c] == (fresh ? blank_ : has[c])); };
        for (int c = lo_[ri], hi = hi_[ri]; c < hi;) {
            // Past the cells that stay, in a loop of its own: most do.
            c = fresh ? first_not(want, blank_, c, hi) : first_change(want, has, c, hi);
            if (c >= hi) break;
            if (!fresh && want[c] == blank_) {
                int after = erase_blanks(out, r, c, hi);
                if (after >= 0) {
                    c = after;
                    continue;
                }
            }
            // A short stretch of cells left alone since the last change is
            // written again with the cells that follow, as move() would.
            char run[256];
            // (Further than any move's least, nothing is written again.)
            int d = ax_ + c - cx_;
            int ahead = cy_ == ay_ + r && d > 0 && d < ahead_limit_ ? rewrite_ahead(run, ax_ + c) : -1;
            auto n = static_cast<std::size_t>(std::max(ahead, 0));
            if (ahead < 0 && (cx_ != ax_ + c || cy_ != ay_ + r)) search_move(out, ax_ + c, ay_ + r);
            if (want[c].attr != pen_) {
                out.append(run, std::exchange(n, 0));
                pen(out, want[c].attr);
            }
            // The changed cells that follow in the same attribute need
            // neither a move nor a pen: the cursor is already there.
            int end = c;
            do {
                if (n > sizeof run - 4) out.append(run, std::exchange(n, 0));
                n += static_cast<std::size_t>(charset::glyph(want[end].ch, run + n));
                has[end] = want[end];
                ++end;
            } while (end < hi && want[end].attr == want[c].attr && changed(end));
            out.append(run, n);
            // After the last column the cursor waits to wrap: its place is unclear.
            cx_ = ax_ + end < sw_ ? ax_ + end : -1;
            c = end;
        }
        lo_[ri] = hi_[ri] = 0;
    }
}

void Display::present(std::string& out, int tx, int ty, bool on) {
    if (!known_) clear(out, blank_.attr, false);
    if (rows_lo_ < rows_hi_) draw_rows(out);
    rows_lo_ = rows_hi_ = 0;
    fresh_ = false;
    // A frame goes out in one write, so the cursor is not hidden while it
    // is drawn: it is hidden only where the form has none, and shown again
    // only then, for the show may set more than it (a blink mode the user
    // chose).
    if (on && tx >= 0 && ty >= 0 && tx < sw_ && ty < sh_) {
        if (cx_ != tx || cy_ != ty) move(out, tx, ty);
        if (!cursor_on_) out += caps_.cnorm;
        cursor_on_ = true;
    } else if (cursor_on_ && !caps_.civis.empty() && !caps_.cnorm.empty()) {
        out += caps_.civis;
        cursor_on_ = false;
    }
}

}  // namespace scr
