#include "display.h"

#include "charset.h"

#include <algorithm>

namespace scr {
namespace {

void append_num(std::string& out, int n) {
    char b[12];
    int i = sizeof b;
    unsigned v = static_cast<unsigned>(n);
    do {
        b[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.append(b + i, sizeof b - static_cast<std::size_t>(i));
}

// ESC [ n <final>, with n left out where it is the default 1.
void append_csi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) append_num(out, n);
    out += final;
}

const ScreenCell kUnknown{0, 0xFF};  // no cell looks like this: it differs from all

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

std::string sgr(int attr) {
    if (attr == kNormal) return "\x1b[0m";
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour order to ANSI
    int fg = attr & 15, bg = (attr >> 4) & 15;
    std::string s = "\x1b[0;";
    append_num(s, (fg & 8 ? 90 : 30) + ansi[fg & 7]);
    s += ';';
    append_num(s, (bg & 8 ? 100 : 40) + ansi[bg & 7]);
    s += 'm';
    return s;
}

void Display::resize(int width, int height) {
    sw_ = std::max(0, width);
    sh_ = std::max(0, height);
    set_area(ax_, ay_, aw_, ah_);
}

void Display::set_area(int x, int y, int w, int h) {
    int x0 = std::clamp(x, 0, sw_), y0 = std::clamp(y, 0, sh_);
    int x1 = std::clamp(x + std::max(0, w), x0, sw_), y1 = std::clamp(y + std::max(0, h), y0, sh_);
    std::vector<ScreenCell> front(static_cast<std::size_t>((x1 - x0) * (y1 - y0)), known_ ? blank_ : kUnknown);
    std::vector<ScreenCell> back(front.size(), blank_);
    for (int r = 0; r < ah_; ++r)
        for (int c = 0; c < aw_; ++c) {
            int sx = ax_ + c, sy = ay_ + r;
            const ScreenCell& f = front_[static_cast<std::size_t>(r * aw_ + c)];
            if (sx >= x0 && sx < x1 && sy >= y0 && sy < y1) {
                auto i = static_cast<std::size_t>((sy - y0) * (x1 - x0) + sx - x0);
                front[i] = f;
                back[i] = back_[static_cast<std::size_t>(r * aw_ + c)];
            } else if (!(f == blank_)) {
                known_ = false;  // something drawn there is no longer looked after
            }
        }
    ax_ = x0, ay_ = y0, aw_ = x1 - x0, ah_ = y1 - y0;
    front_.swap(front);
    back_.swap(back);
    lo_.assign(static_cast<std::size_t>(ah_), 0);
    hi_.assign(static_cast<std::size_t>(ah_), aw_);
    dirty_ = true;
}

void Display::cleared(bool known, int attr) {
    known_ = known;
    blank_ = ScreenCell{' ', static_cast<unsigned char>(attr)};
    std::fill(front_.begin(), front_.end(), known ? blank_ : kUnknown);
    for (int r = 0; r < ah_; ++r) mark(r, 0, aw_);
    pen_ = known ? attr : -1;
    if (!known) cx_ = -1;
}

void Display::mark(int row, int lo, int hi) {
    auto r = static_cast<std::size_t>(row);
    widen(lo_[r], hi_[r], lo, hi);
    dirty_ = true;
}

void Display::put(int x, int y, const ScreenCell* cells, int n) {
    int row = y - ay_, lo = std::max(x - ax_, 0), hi = std::min(x + n - ax_, aw_);
    if (row < 0 || row >= ah_ || lo >= hi) return;
    std::copy(cells + (lo - (x - ax_)), cells + (hi - (x - ax_)), back_.begin() + row * aw_ + lo);
    mark(row, lo, hi);
}

void Display::fill(int x, int y, ScreenCell c, int n) {
    int row = y - ay_, lo = std::max(x - ax_, 0), hi = std::min(x + n - ax_, aw_);
    if (row < 0 || row >= ah_ || lo >= hi) return;
    std::fill(back_.begin() + row * aw_ + lo, back_.begin() + row * aw_ + hi, c);
    mark(row, lo, hi);
}

ScreenCell Display::shown(int x, int y) const {
    int col = x - ax_, row = y - ay_;
    if (col < 0 || col >= aw_ || row < 0 || row >= ah_) return known_ ? blank_ : kUnknown;
    return front_[static_cast<std::size_t>(row * aw_ + col)];
}

void Display::pen(std::string& out, int attr) {
    if (pen_ == attr) return;
    out += sgr(attr);
    pen_ = attr;
}

namespace {

int num_len(int n) {
    int k = 1;
    for (; n >= 10; n /= 10) ++k;
    return k;
}

int counted_len(int n) { return n == 1 ? 3 : 3 + num_len(n); }  // ESC [ n X

void append_abs(std::string& out, int n, char final) {  // ESC [ n X, n from 0
    out += "\x1b[";
    append_num(out, n + 1);
    out += final;
}

}  // namespace

// Down by line feeds (output is not post-processed, so a LF keeps the
// column), up by reverse index, or the counted forms, or a row address.
// Neither end is past the screen's edge, so nothing scrolls.
Display::Way Display::row_way(int from, int to) const {
    if (from == to) return {kStay, 0};
    int d = std::abs(to - from);
    Way best{kSteps, to > from ? d : 2 * d};
    if (counted_len(d) < best.cost) best = {kCounted, counted_len(d)};
    if (3 + num_len(to + 1) < best.cost) best = {kAbsolute, 3 + num_len(to + 1)};
    return best;
}

void Display::row_go(std::string& out, int from, int to, Way w) const {
    int d = std::abs(to - from);
    if (w.kind == kSteps)
        for (int i = 0; i < d; ++i) out += to > from ? "\n" : "\x1bM";
    if (w.kind == kCounted) append_csi(out, d, to > from ? 'B' : 'A');
    if (w.kind == kAbsolute) append_abs(out, to, 'd');
}

// What writing cells [a, b) of row y again costs, as long as they show in
// the current attribute and it stays under `limit`; else `limit`.
int Display::rewrite_cost(int y, int a, int b, int limit) const {
    int n = 0;
    char g[4];
    for (int x = a; x < b && n < limit; ++x) {
        ScreenCell c = shown(x, y);
        if (c.attr != pen_ || c.ch == 0) return limit;
        n += c.ch >= 0x20 && c.ch < 0x7F ? 1 : charset::glyph(c.ch, g);
    }
    return std::min(n, limit);
}

// Along row y: backspaces, a carriage return, the cells in between written
// again, the counted forms or a column address.
Display::Way Display::column_way(int y, int from, int to) const {
    if (from == to) return {kStay, 0};
    int d = std::abs(to - from);
    Way best{kAbsolute, 3 + num_len(to + 1)};
    auto consider = [&](int kind, int cost) {
        if (cost < best.cost) best = {kind, cost};
    };
    consider(kCounted, counted_len(d));
    if (to > from) {
        consider(kRewrite, rewrite_cost(y, from, to, best.cost));
    } else {
        consider(kSteps, d);
        if (to == 0) consider(kReturn, 1);
        else consider(kReturnRewrite, 1 + rewrite_cost(y, 0, to, best.cost));
        if (to > 0) consider(kReturnCounted, 1 + counted_len(to));
    }
    return best;
}

void Display::column_go(std::string& out, int y, int from, int to, Way w) const {
    auto rewrite = [&](int a, int b) {
        char g[4];
        for (int x = a; x < b; ++x)
            out.append(g, static_cast<std::size_t>(charset::glyph(shown(x, y).ch, g)));
    };
    switch (w.kind) {
    case kSteps: out.append(static_cast<std::size_t>(from - to), '\b'); break;
    case kCounted: append_csi(out, std::abs(to - from), to > from ? 'C' : 'D'); break;
    case kAbsolute: append_abs(out, to, 'G'); break;
    case kRewrite: rewrite(from, to); break;
    case kReturn: out += '\r'; break;
    case kReturnRewrite: out += '\r'; rewrite(0, to); break;
    case kReturnCounted: out += '\r'; append_csi(out, to, 'C'); break;
    default: break;
    }
}

// The shortest of a cursor address and a row move and a column move, in
// either order (the column move may write the cells it passes again, and
// those differ between the rows).
void Display::move(std::string& out, int x, int y) {
    if (cx_ == x && cy_ == y) return;
    int cup = 3 + (y != 0 ? num_len(y + 1) : 0) + (x != 0 ? 1 + num_len(x + 1) : 0);
    Way v{}, there{}, here{};
    int row_first = cup, column_first = cup;
    if (cx_ >= 0) {
        v = row_way(cy_, y);
        there = column_way(y, cx_, x);
        here = y == cy_ ? there : column_way(cy_, cx_, x);
        row_first = v.cost + there.cost;
        column_first = here.cost + v.cost;
    }
    if (row_first < cup && row_first <= column_first) {
        row_go(out, cy_, y, v);
        column_go(out, y, cx_, x, there);
    } else if (column_first < cup) {
        column_go(out, cy_, cx_, x, here);
        row_go(out, cy_, y, v);
    } else {
        out += "\x1b[";
        if (y != 0) append_num(out, y + 1);
        if (x != 0) {
            out += ';';
            append_num(out, x + 1);
        }
        out += 'H';
    }
    cx_ = x;
    cy_ = y;
}

void Display::present(std::string& out, int tx, int ty, bool on) {
    if (!known_) {
        out += sgr(blank_.attr);
        out += "\x1b[2J";
        pen_ = blank_.attr;
        known_ = true;
        std::fill(front_.begin(), front_.end(), blank_);
        for (int r = 0; r < ah_; ++r) mark(r, 0, aw_);
    }
    char g[4];
    for (int r = 0; dirty_ && r < ah_; ++r) {
        auto ri = static_cast<std::size_t>(r);
        const ScreenCell* want = back_.data() + r * aw_;
        ScreenCell* has = front_.data() + r * aw_;
        for (int c = lo_[ri]; c < hi_[ri]; ++c) {
            if (want[c].ch == has[c].ch && want[c].attr == has[c].attr) continue;
            if (cursor_on_) {
                out += "\x1b[?25l";
                cursor_on_ = false;
            }
            move(out, ax_ + c, ay_ + r);
            pen(out, want[c].attr);
            out.append(g, static_cast<std::size_t>(charset::glyph(want[c].ch, g)));
            has[c] = want[c];
            // After the last column the cursor waits to wrap: its place is unclear.
            cx_ = ax_ + c + 1 < sw_ ? ax_ + c + 1 : -1;
        }
        lo_[ri] = hi_[ri] = 0;
    }
    dirty_ = false;
    if (on && tx >= 0 && ty >= 0 && tx < sw_ && ty < sh_) {
        move(out, tx, ty);
        if (!cursor_on_) out += "\x1b[?25h";
        cursor_on_ = true;
    } else if (cursor_on_) {
        out += "\x1b[?25l";
        cursor_on_ = false;
    }
}

}  // namespace scr
