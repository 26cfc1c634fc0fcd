#include "screen.h"

#include "charset.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// ---- Display: what the terminal shows and what it should show --------------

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

// Widens the changed span [lo, hi) of a row to take in [from, to); an
// empty span (lo >= hi) becomes [from, to).
void widen(int& lo, int& hi, int from, int to) {
    if (lo >= hi) {
        lo = from;
        hi = to;
    } else {
        lo = std::min(lo, from);
        hi = std::max(hi, to);
    }
}

}  // namespace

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

// ---- Key decoder -------------------------------------------------------------

namespace scr {
namespace {

using namespace ::key;

// Scan codes of the letter keys, which Alt+letter gives: the PC's rows
// QWERTYUIOP (16-25), ASDFGHJKL (30-38), ZXCVBNM (44-50).
int letter_scan(unsigned char c) {
    static const unsigned char codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (c >= 'a' && c <= 'z') return codes[c - 'a'];
    if (c >= 'A' && c <= 'Z') return codes[c - 'A'];
    return -1;
}

// The PC scan code of Alt with the key c, or -1 where the PC had none.
int alt_scan(unsigned char c, unsigned char erase) {
    if (letter_scan(c) >= 0) return letter_scan(c);
    if (c >= '1' && c <= '9') return kAlt1 + (c - '1');
    if (c == '0') return kAlt0;
    if (c == 0x7F || c == 0x08 || (c == erase && erase != 0)) return kAltBackspace;
    if (c == '\r' || c == '\n') return kAltEnter;
    return -1;
}

// Alt+letter sent as the letter with the eighth bit set (U+00F8 for Alt-x).
// Only the letters the form answers to are read so, since no key types a
// letter there; every other accented letter stays itself.
int eighth_bit_alt(char32_t u) {
    if (u < 0xC0 || u > 0xFF) return -1;
    switch (u & 0x7F) {
    case 'b': case 'B': case 'n': case 'N': case 'm': case 'M': case 'x': case 'X':
        return letter_scan(static_cast<unsigned char>(u & 0x7F));
    default:
        return -1;
    }
}

constexpr unsigned char ESC = 0x1B;
constexpr std::size_t kMaxSequence = 32;  // longer ones are noise: dropped

Decoded plain(std::size_t used, int code) { return {Decoded::Key, used, code, false}; }
Decoded ext(std::size_t used, int scan) { return {Decoded::Key, used, scan, true}; }
Decoded swallow(std::size_t used) { return {Decoded::Swallowed, used, 0, false}; }
Decoded need_more() { return {Decoded::NeedMore, 0, 0, false}; }
Decoded overlong(std::size_t used) { return {Decoded::Swallowed, used, 0, false, true}; }

// The key of a VT220-style "CSI n ~" sequence.
int tilde_key(int n) {
    switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + n - 11;
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + n - 17;
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
    }
}

// The key a final byte names in CSI and SS3 sequences, given whether the
// sequence had parameters.
int final_key(unsigned char f, bool params) {
    switch (f) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return params ? kF1 : kDelete;  // bare CSI P is the delete-character form
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    case 'Z': return kShiftTab;
    default: return -1;
    }
}

// The key of a lone byte that is no part of a sequence.
Decoded byte_key(std::size_t used, unsigned char c, unsigned char erase) {
    if (c == '\r' || c == '\n') return plain(used, kEnter);
    if (c == 0) return ext(used, kCtrlAt);  // 0 is the extended prefix, never a key of its own
    if (c == 0x7F || c == 0x08 || (c == erase && erase != 0)) return plain(used, kBackspace);
    return plain(used, c);
}

// The keypad's keys in the CSI u form, which names them by private code points.
constexpr int kKeypad0 = 57399, kKeypad9 = 57408, kKeypadEnter = 57414;

// A key that comes as its character and its modifiers: xterm's
// modifyOtherKeys (CSI 27 ; m ; c ~) and the CSI c ; m u form. m - 1 holds
// Shift (1), Alt (2), Ctrl (4) and Meta (8); `shifted` is the character
// with Shift, when the terminal tells it (-1 when not).
Decoded modified_key(std::size_t used, int code, int mod, int shifted, unsigned char erase) {
    int m = mod > 1 ? mod - 1 : 0;
    bool shift = m & 1, alt = m & (2 | 8), ctrl = m & 4;
    if (code >= kKeypad0 && code <= kKeypad9) code = '0' + (code - kKeypad0);
    if (code == kKeypadEnter) code = kEnter;
    if (code < 0 || code > 0x7F) return swallow(used);
    unsigned char c = static_cast<unsigned char>(code);
    if (alt) {  // Alt keys as the PC gave them, or none
        int k = alt_scan(c, erase);
        return k >= 0 ? ext(used, k) : swallow(used);
    }
    bool control = c < 0x20 || c == 0x7F;  // Enter, Tab, Backspace, Esc: Shift changes nothing
    if (ctrl && !control) {
        if (c == ' ' || c == '?' || (c >= '@' && c <= '_') || (c >= 'a' && c <= 'z'))
            return byte_key(used, c == '?' ? 0x7F : c & 0x1F, erase);
        return swallow(used);
    }
    if (shift && c == '\t') return ext(used, kShiftTab);
    if (shift && !control) {
        if (shifted >= 0x20 && shifted < 0x7F) c = static_cast<unsigned char>(shifted);
        else if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        else if (!(c >= 'A' && c <= 'Z')) return swallow(used);  // the layout decides: unknown
    }
    return byte_key(used, c, erase);
}

// The parameters of a CSI sequence: up to four, each with up to three
// parts separated by ':'; -1 where one is left out.
struct Params {
    int v[4][3];
    int count = 1;
    bool private_marker = false;
    Params() {
        for (auto& p : v) p[0] = p[1] = p[2] = -1;
    }
    int at(int i, int part = 0) const { return i < count ? v[i][part] : -1; }
};

std::size_t read_params(const unsigned char* s, std::size_t n, std::size_t i, Params* p) {
    int field = 0, part = 0;
    for (; i < n && s[i] >= 0x30 && s[i] <= 0x3F; ++i) {
        unsigned char c = s[i];
        if (c >= '0' && c <= '9') {
            if (field < 4 && part < 3) {
                int& x = p->v[field][part];
                if (x < 0x110000) x = (x < 0 ? 0 : x * 10) + (c - '0');
            }
        } else if (c == ';') {
            ++field;
            part = 0;
        } else if (c == ':') {
            ++part;
        } else {
            p->private_marker = true;
        }
    }
    p->count = std::min(field + 1, 4);
    return i;
}

// ESC [ M and three raw bytes: a mouse report in the oldest form, whose
// bytes may be anything, 0x80 and above too.
Decoded x10_mouse(std::size_t n, bool final) {
    constexpr std::size_t kReport = 6;
    if (n >= kReport) return swallow(kReport);
    if (!final) return need_more();
    Decoded d = swallow(n);
    d.tail = kReport - n;
    return d;
}

// ESC [ ... : parameters 0x30-0x3F, intermediates 0x20-0x2F, final 0x40-0x7E.
Decoded decode_csi(const unsigned char* s, std::size_t n, bool final, unsigned char erase) {
    if (n > 2 && s[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
        if (n < 4) return final ? swallow(n) : need_more();
        if (s[3] >= 'A' && s[3] <= 'E') return ext(4, kF1 + (s[3] - 'A'));
        return swallow(s[3] >= 0x40 && s[3] <= 0x7E ? 4 : 3);
    }
    if (n > 2 && s[2] == 'M') return x10_mouse(n, final);
    Params p;
    std::size_t i = read_params(s, n, 2, &p);
    bool params = i > 2;
    bool intermediates = false;
    for (; i < n && s[i] >= 0x20 && s[i] <= 0x2F; ++i) intermediates = true;
    if (i >= n) {
        if (n >= kMaxSequence) return overlong(n);
        return final ? swallow(n) : need_more();
    }
    unsigned char f = s[i];
    if (f < 0x40 || f > 0x7E) return swallow(i);  // broken off: drop what came so far
    std::size_t used = i + 1;
    // Mouse reports (SGR's CSI < ... M, urxvt's CSI b ; x ; y M), focus
    // reports and answers to queries have no key: swallowed whole.
    if (p.private_marker || intermediates) return swallow(used);
    int first = p.at(0);
    if (f == '~' && first == 200 && p.count == 1) return {Decoded::Paste, used, 0, false};
    if (f == '~' && first == 27 && p.count >= 3) return modified_key(used, p.at(2), p.at(1), -1, erase);
    if (f == 'u') {
        if (p.at(1, 1) == 3) return swallow(used);  // a key let go
        return modified_key(used, first, p.at(1), p.at(0, 1), erase);
    }
    // Otherwise modifiers ride in the parameters and are ignored:
    // ESC [ 1 ; 5 A is Up, ESC [ 3 ; 2 ~ is Delete.
    int k = f == '~' ? tilde_key(first) : final_key(f, params);
    return k < 0 ? swallow(used) : ext(used, k);
}

// ESC O x: cursor keys in application mode, F1-F4, and the keypad.
Decoded decode_ss3(const unsigned char* s, std::size_t n, bool final) {
    std::size_t i = 2;
    while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;  // modifiers
    if (i >= n) {
        if (n >= kMaxSequence) return overlong(n);
        return final ? swallow(n) : need_more();
    }
    unsigned char f = s[i];
    std::size_t used = i + 1;
    if (f >= 'p' && f <= 'y') return plain(used, '0' + (f - 'p'));
    if (f == 'M') return plain(used, kEnter);
    static const char keypad[] = "*+,-./";  // SS3 j..o
    if (f >= 'j' && f <= 'o') return plain(used, keypad[f - 'j']);
    if (f == 'X') return plain(used, '=');
    int k = final_key(f, true);
    if (f == 'Z') k = -1;
    if (f < 0x40 || f > 0x7E) return swallow(i);
    return k < 0 ? swallow(used) : ext(used, k);
}

Decoded decode_escape(const unsigned char* s, std::size_t n, bool final, unsigned char erase) {
    if (n == 1) return final ? plain(1, kEsc) : need_more();
    unsigned char c = s[1];
    if (c == '[') return decode_csi(s, n, final, erase);
    if (c == 'O') {
        if (n == 2 && final) return ext(2, letter_scan('O'));  // Alt-O
        return decode_ss3(s, n, final);
    }
    if (c == ESC) {
        // Meta sent as an ESC prefix on a sequence (Alt with an arrow) is
        // the key without its Alt; otherwise the first ESC is an Esc.
        if (n == 2) return final ? plain(1, kEsc) : need_more();
        if (s[2] != '[' && s[2] != 'O') return plain(1, kEsc);
        Decoded d = decode_escape(s + 1, n - 1, final, erase);
        if (d.kind != Decoded::NeedMore) d.used += 1;
        return d;
    }
    int k = alt_scan(c, erase);
    if (k >= 0) return ext(2, k);
    if (c > 0x20 && c < 0x7F) return swallow(2);  // Alt with a sign: no key of ours
    return plain(1, kEsc);  // Esc, and the next byte is a key of its own
}

}  // namespace

Decoded decode_key(const unsigned char* s, std::size_t n, bool final, unsigned char erase) {
    if (n == 0) return need_more();
    unsigned char c = s[0];
    if (c == ESC) return decode_escape(s, n, final, erase);
    if (c < 0x80) return byte_key(1, c, erase);
    // xterm's default for Alt+letter is the letter with its eighth bit set:
    // the byte itself in an 8-bit charset, that character in UTF-8.
    std::size_t used = 0;
    int cp = charset::from_terminal(s, n, &used);
    if (cp < 0) return final ? swallow(n) : need_more();
    int alt = eighth_bit_alt(charset::utf8() ? charset::unicode(static_cast<unsigned char>(cp)) : c);
    return alt >= 0 ? ext(used, alt) : plain(used, cp);
}

std::size_t skip_rest(const unsigned char* s, std::size_t n, bool* done) {
    *done = false;
    std::size_t i = 0;
    while (i < n && s[i] >= 0x20 && s[i] <= 0x3F) ++i;
    if (i < n) {
        *done = true;
        if (s[i] >= 0x40 && s[i] <= 0x7E) ++i;  // its final byte; anything else is a key
    }
    return i;
}

int esc_delay_ms() {
    // Long enough for a sequence that a terminal writes at once to arrive
    // whole, short enough that Esc feels instant; ESCDELAY tunes it for
    // slow links.
    constexpr int kEscDelayMs = 25;
    const char* e = getenv("ESCDELAY");
    if (!e || !*e) return kEscDelayMs;
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    if (*end != '\0' || v < 0 || v > 10000) return kEscDelayMs;
    return static_cast<int>(v);
}

std::size_t KeyReader::feed(const unsigned char* s, std::size_t n) {
    n = std::min(n, room());
    memcpy(buf_ + len_, s, n);
    len_ += n;
    if (n > 0) waited_ = 0;  // fresh bytes: the wait for the rest starts again
    return n;
}

void KeyReader::wait(int ms) {
    if (ms > 0) waited_ = waited_ > INT_MAX - ms ? INT_MAX : waited_ + ms;
}

void KeyReader::drop(std::size_t n) {
    memmove(buf_, buf_ + n, len_ - n);
    len_ -= n;
}

// The terminal's interrupt character reads as Alt-X, its suspend character
// as kSuspend; ESC starts every sequence, so it is never taken for either.
int KeyReader::signal_key(unsigned char c) {
    if (c == ESC || c == 0) return -1;
    if (c == intr_) {
        pending_ = kAltX;
        return 0;
    }
    return c == susp_ ? kSuspend : -1;
}

// One step inside a paste: a digit or Enter, -1 when the bytes held are the
// start of the closing bracket and need more, or kDropped.
int KeyReader::pasted(bool timed_out) {
    static const unsigned char kClose[] = {ESC, '[', '2', '0', '1', '~'};
    unsigned char c = buf_[0];
    bool after_cr = paste_cr_;
    paste_cr_ = c == '\r';
    if (c == ESC) {
        std::size_t k = std::min(len_, sizeof kClose);
        if (memcmp(buf_, kClose, k) != 0) {
            drop(1);
            return kDropped;
        }
        if (k == sizeof kClose) {
            drop(k);
            pasting_ = false;
            return kDropped;
        }
        if (eof_) {  // the input ended inside the closing bracket
            drop(k);
            return kDropped;
        }
        if (len_ > 1 || !timed_out) return -1;
        drop(1);  // a lone ESC, not sent with the paste: the Esc key by hand
        pasting_ = false;
        return kEsc;
    }
    drop(1);
    if (c >= '0' && c <= '9') return c;
    if (c == '\r' || (c == '\n' && !after_cr)) return kEnter;
    return kDropped;
}

int KeyReader::next() {
    if (pending_ >= 0) {
        int c = pending_;
        pending_ = -1;
        return c;
    }
    for (;;) {
        if (len_ == 0) {
            if (!eof_) return -1;
            pending_ = kAltX;
            return 0;
        }
        if (tail_ > 0) {
            std::size_t k = std::min(tail_, len_);
            drop(k);
            tail_ -= k;
            continue;
        }
        if (skipping_) {
            bool done = false;
            drop(skip_rest(buf_, len_, &done));
            skipping_ = !done;
            continue;
        }
        bool timed_out = waited_ >= esc_delay_;
        if (pasting_) {
            int k = pasted(timed_out && !eof_);
            if (k == kDropped) continue;
            return k;
        }
        int sig = signal_key(buf_[0]);
        if (sig != -1) {
            drop(1);
            return sig;
        }
        bool final = eof_ || len_ == kCapacity || timed_out;
        Decoded d = decode_key(buf_, len_, final, erase_);
        if (d.kind == Decoded::NeedMore) return -1;
        bool sequence = buf_[0] == ESC;
        drop(d.used);
        skipping_ = d.unfinished;
        tail_ = d.tail;
        if (d.kind == Decoded::Paste) {
            pasting_ = true;
            paste_cr_ = false;
            continue;
        }
        if (d.kind == Decoded::Swallowed) continue;
        if (!d.extended) {
            // A Ctrl key that came as a sequence acts as its byte would.
            if (sequence && d.code < 0x20 && (sig = signal_key(static_cast<unsigned char>(d.code))) != -1)
                return sig;
            return d.code;
        }
        pending_ = d.code;
        return 0;
    }
}

int KeyReader::timeout() const {
    if (pending_ >= 0 || len_ == 0 || skipping_ || tail_ > 0) return -1;
    if (pasting_ && len_ > 1) return -1;  // a closing bracket begun: it comes whole, whenever
    return std::max(0, esc_delay_ - waited_);
}

}  // namespace scr

// ---- The terminal ------------------------------------------------------------

struct wm_window {
    int x0, y0, width, height;  // where it stands on the screen and its size
    int attr;
    bool open = false;
    int centre_w = 0, centre_h = 0;  // > 0: kept centred on a box this size
    std::string too_small;      // shown instead while the screen is smaller than the box
    bool squeezed = false;      // the screen is smaller than the box
    std::unique_ptr<wm_window> notice;  // the too_small text, while squeezed
    bool shown() const { return open && !squeezed; }
    int cx = 0, cy = 0;         // the window's own cursor
    std::vector<scr::ScreenCell> cells;
    std::vector<int> lo, hi;    // per row, the columns changed since the last present
    scr::ScreenCell& at(int x, int y) { return cells[static_cast<std::size_t>(y * width + x)]; }
    void touch(int y, int from, int to) {
        auto r = static_cast<std::size_t>(y);
        scr::widen(lo[r], hi[r], from, to);
    }
    void touch_all() {
        std::fill(lo.begin(), lo.end(), 0);
        std::fill(hi.begin(), hi.end(), width);
    }
};

namespace {

struct Terminal {
    int attr = scr::kNormal;    // the output attribute
    int clear_attr = scr::kNormal;
    int w = 80, h = 25;
    scr::Display display;
    std::string outbuf;

    bool wm_on = false;
    bool layout = false;        // windows were made or moved: the area is due
    std::size_t wm_max = 0;
    std::vector<std::unique_ptr<wm_window>> windows;
    wm_window* cursor_win = nullptr;

    scr::KeyReader keys;
};

Terminal& term() {
    static Terminal t;
    return t;
}

// Everything the signal handlers read or write. The descriptors and the
// settings found are set before a handler is installed; `taken` changes
// only with the exit signals held back, so no signal comes between it and
// the terminal's real state.
struct SignalState {
    int in = STDIN_FILENO, out = STDOUT_FILENO;
    bool tty = false;           // termios in use on `in`
    termios saved{};            // the settings found, given back at the end
    volatile sig_atomic_t taken = 0;  // raw mode may be on: a give-back is due
    volatile sig_atomic_t resized = 0, continued = 0;
    int wake[2] = {-1, -1};     // a handler writes here to wake the key wait
};
SignalState g;

// Signals whose default ends the program quietly: the terminal is given
// back and the run ends with status 0.
constexpr int kExitSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXFSZ};
// Signals of a fault, or of a closed output pipe: the terminal is given
// back and the signal is raised again, so a core dump or the shell's
// status tells what happened.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                                 SIGTRAP, SIGSYS, SIGXCPU, SIGPIPE};

// Bracketed paste lets a paste be told from typing. Alt is read in every
// form terminals send it, so the user's own Alt settings are left alone.
constexpr char kTakeOver[] = "\x1b[?2004h";
constexpr char kGiveBack[] = "\x1b[?2004l\x1b[?25h";

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                poll(&pfd, 1, 100);
                continue;
            }
            return;  // the terminal went away: nothing more to show
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

void flush() {
    Terminal& t = term();
    if (t.outbuf.empty()) return;
    // A give-back from a handler must not land inside a half-sent sequence.
    scr::HoldSignals hold;
    write_all(g.out, t.outbuf.data(), t.outbuf.size());
    t.outbuf.clear();
}

// Signal-safe: back to the settings found, cursor shown, screen cleared,
// and what was typed but not read thrown away, so it never reaches the shell.
void emergency_give_back() {
    if (!g.taken) return;
    static const char seq[] = "\x1b[0m\x1b[?2004l\x1b[2J\x1b[H\x1b[?25h";
    ssize_t ignored = write(g.out, seq, sizeof seq - 1);
    (void)ignored;
    if (g.tty) tcsetattr(g.in, TCSAFLUSH, &g.saved);
    g.taken = 0;
}

void wake() {
    int saved = errno;
    char b = 0;
    ssize_t ignored = write(g.wake[1], &b, 1);
    (void)ignored;
    errno = saved;
}

// Installs fn for sig. With `respect_ignore`, a signal that was ignored
// when the program started (nohup, a shell's background job) stays so:
// that choice is the user's. One call a signal: the old action comes back
// from the same call.
void install(int sig, void (*fn)(int), bool respect_ignore = false) {
    struct sigaction sa {}, old {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &old) == 0 && respect_ignore && old.sa_handler == SIG_IGN)
        sigaction(sig, &old, nullptr);
}

void on_event(int sig) {
    if (sig == SIGWINCH) g.resized = 1;
    if (sig == SIGCONT) g.continued = 1;
    wake();
}

void on_exit_signal(int) {
    emergency_give_back();
    _exit(0);
}

// Gives the terminal back, then lets `sig` do what it does by default.
void raise_by_default(int sig) {
    emergency_give_back();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void on_fatal_signal(int sig) { raise_by_default(sig); }

// A stop: give the terminal back, stop, and on waking ask the key loop to
// take it over again.
void on_stop(int) {
    int saved = errno;
    bool was_taken = g.taken;
    raise_by_default(SIGTSTP);  // returns once continued
    install(SIGTSTP, on_stop);
    if (was_taken) {
        g.taken = 1;  // raw mode comes back in the key loop; until then a give-back is due
        g.continued = 1;
        wake();
    }
    errno = saved;
}

void install_handlers() {
    for (int sig : kExitSignals) install(sig, on_exit_signal, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_exit_signal, true);
    // SIGPIPE is never left ignored: output lost is no success.
    for (int sig : kFatalSignals) install(sig, on_fatal_signal, sig != SIGPIPE);
    install(SIGWINCH, on_event);
    install(SIGCONT, on_event);
    install(SIGTSTP, on_stop, true);
}

// A size from the environment, where the terminal tells none: only what a
// terminal could report (1 to 65535), else the fallback.
int size_from_env(const char* name, int fallback) {
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    return *end == '\0' && n >= 1 && n <= 0xFFFF ? static_cast<int>(n) : fallback;
}

void read_size(Terminal& t) {
    winsize ws{};
    if ((ioctl(g.out, TIOCGWINSZ, &ws) == 0 || ioctl(g.in, TIOCGWINSZ, &ws) == 0) && ws.ws_col > 0 &&
        ws.ws_row > 0) {
        t.w = ws.ws_col;
        t.h = ws.ws_row;
        return;
    }
    t.w = size_from_env("COLUMNS", 80);
    t.h = size_from_env("LINES", 25);
}

void raw_mode() {
    if (!g.tty) return;
    termios raw = g.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);      // our sequences go out as written
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);  // keys, not lines or signals
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(g.in, TCSADRAIN, &raw);
}

// Raw mode and the take-over sequence. `taken` is set first, so a signal
// at any point finds a give-back due.
void take_over() {
    scr::HoldSignals hold;
    g.taken = 1;
    raw_mode();
    term().outbuf += kTakeOver;
}

void give_back() {
    Terminal& t = term();
    scr::HoldSignals hold;
    if (!g.taken) {
        flush();
        return;
    }
    t.outbuf += kGiveBack;
    flush();
    // TCSAFLUSH: keys typed into the form but never read die with it.
    if (g.tty) tcsetattr(g.in, TCSAFLUSH, &g.saved);
    g.taken = 0;
}

void give_back_at_exit() { give_back(); }

// Calls f on every window, and on the notice that stands for a window
// while the screen is too small for it.
template <class F>
void each_window(Terminal& t, F f) {
    for (auto& w : t.windows) {
        f(*w);
        if (w->notice) f(*w->notice);
    }
}

// The screen cells [x0, x1) of row y as the shown windows show them, the
// later ones on top.
void compose(Terminal& t, int y, int x0, int x1) {
    bool covered = false;  // by one window: nothing of the blank screen shows
    each_window(t, [&](wm_window& win) {
        covered = covered || (win.shown() && x0 >= win.x0 && x1 <= win.x0 + win.width && y >= win.y0 &&
                              y < win.y0 + win.height);
    });
    if (!covered) t.display.fill(x0, y, scr::ScreenCell{' ', static_cast<unsigned char>(t.clear_attr)}, x1 - x0);
    each_window(t, [&](wm_window& win) {
        int a = std::max(x0, win.x0), b = std::min(x1, win.x0 + win.width);
        if (win.shown() && a < b && y >= win.y0 && y < win.y0 + win.height)
            t.display.put(a, y, &win.at(a - win.x0, y - win.y0), b - a);
    });
}

// The area that can hold anything: where the windows stand.
void place_area(Terminal& t) {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = 0, y1 = 0;
    each_window(t, [&](wm_window& w) {
        if (!w.shown()) return;
        x0 = std::min(x0, w.x0);
        y0 = std::min(y0, w.y0);
        x1 = std::max(x1, w.x0 + w.width);
        y1 = std::max(y1, w.y0 + w.height);
    });
    if (x0 > x1) x0 = y0 = x1 = y1 = 0;
    t.display.set_area(x0, y0, x1 - x0, y1 - y0);
    // What stood there before may belong to a window that moved or no longer
    // shows: the area is made again from the windows shown now.
    for (int y = y0; y < y1; ++y)
        t.display.fill(x0, y, scr::ScreenCell{' ', static_cast<unsigned char>(t.clear_attr)}, x1 - x0);
    each_window(t, [](wm_window& w) {
        if (w.shown()) w.touch_all();
    });
    t.layout = false;
}

// Puts what changed in the open windows onto the screen and sends it.
void present() {
    Terminal& t = term();
    if (t.layout) place_area(t);
    each_window(t, [&](wm_window& win) {
        if (win.squeezed) return;  // its changes wait until it shows again
        for (int y = 0; y < win.height; ++y) {
            auto r = static_cast<std::size_t>(y);
            if (win.lo[r] >= win.hi[r]) continue;
            if (win.open) compose(t, win.y0 + y, win.x0 + win.lo[r], win.x0 + win.hi[r]);
            win.lo[r] = win.hi[r] = 0;
        }
    });
    wm_window* cw = t.cursor_win;
    bool on = cw && cw->shown();
    int cx = on ? cw->x0 + cw->cx : -1, cy = on ? cw->y0 + cw->cy : -1;
    t.display.present(t.outbuf, cx, cy, on);
    flush();
}

// Clears the terminal, so the next present() draws every window again.
void clear_screen(Terminal& t) {
    t.display.pen(t.outbuf, t.clear_attr);
    t.outbuf += "\x1b[2J";
    t.display.cleared(true, t.clear_attr);
    for (auto& w : t.windows) w->touch_all();
}

// After a resize or a stop the cursor may be anywhere, and shown, and the
// terminal may have been used by others in any attribute.
void repaint_all(Terminal& t) {
    t.display.forget_pen();
    clear_screen(t);
    t.display.forget_cursor();
    t.display.set_cursor_shown(true);
}

// A window of width x height at (x0, y0), blank in attr, hidden, nothing yet marked to draw.
std::unique_ptr<wm_window> new_window(int x0, int y0, int width, int height, int attr) {
    auto w = std::make_unique<wm_window>();
    w->x0 = x0;
    w->y0 = y0;
    w->width = width;
    w->height = height;
    w->attr = attr & 0xFF;
    w->cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                    scr::ScreenCell{' ', static_cast<unsigned char>(w->attr)});
    w->lo.assign(static_cast<std::size_t>(height), 0);
    w->hi.assign(static_cast<std::size_t>(height), 0);
    return w;
}

// `text` broken at blanks into rows of at most `width`, as many as `rows`
// allow; a word longer than a row is cut.
std::vector<std::string> wrap(const std::string& text, int width, int rows) {
    std::vector<std::string> out;
    auto w = static_cast<std::size_t>(width);
    std::size_t i = 0;
    while (i < text.size() && out.size() < static_cast<std::size_t>(rows)) {
        std::size_t n = std::min(w, text.size() - i);
        std::size_t blank = text.rfind(' ', i + n);
        if (i + n < text.size() && text[i + n] != ' ' && blank != std::string::npos && blank > i) n = blank - i;
        out.push_back(text.substr(i, n));
        i += n;
        while (i < text.size() && text[i] == ' ') ++i;
    }
    return out;
}

// A window at the top-left that shows `text` on the rows that fit.
std::unique_ptr<wm_window> make_notice(const Terminal& t, const std::string& text, int attr) {
    int width = std::min(t.w, static_cast<int>(text.size()));
    std::vector<std::string> rows = wrap(text, width, t.h);
    if (width <= 0 || rows.empty()) return nullptr;
    auto n = new_window(0, 0, width, static_cast<int>(rows.size()), attr);
    n->open = true;
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            n->at(static_cast<int>(x), static_cast<int>(y)).ch = static_cast<unsigned char>(rows[y][x]);
    n->touch_all();
    return n;
}

void place_centred(Terminal& t, wm_window& w) {
    if (w.centre_w <= 0) return;
    w.x0 = std::max(0, (t.w - w.centre_w) / 2);
    w.y0 = std::max(0, (t.h - w.centre_h) / 2);
    w.squeezed = !w.too_small.empty() && (t.w < w.centre_w || t.h < w.centre_h);
    w.notice = w.squeezed ? make_notice(t, w.too_small, w.attr) : nullptr;
    t.layout = true;
}

void handle_signals() {
    Terminal& t = term();
    char drain[64];
    while (read(g.wake[0], drain, sizeof drain) > 0) {
    }
    if (g.continued) {
        g.continued = 0;
        if (g.taken) {
            take_over();
            g.resized = 1;  // the terminal may have been resized while stopped
        }
    }
    if (g.resized) {
        g.resized = 0;
        read_size(t);
        repaint_all(t);
        t.display.resize(t.w, t.h);
        for (auto& w : t.windows) place_centred(t, *w);
        t.layout = true;
    }
}

void read_more(Terminal& t) {
    unsigned char b[scr::KeyReader::kCapacity];
    ssize_t k = read(g.in, b, t.keys.room());
    if (k > 0) t.keys.feed(b, static_cast<std::size_t>(k));
    else if (k == 0 || (errno != EINTR && errno != EAGAIN)) t.keys.end_of_input();
}

// Waits for input or a signal; 1 when input is there, 0 on timeout, -1 when
// a signal woke it.
int wait_input(int timeout_ms) {
    pollfd fds[2] = {{g.in, POLLIN, 0}, {g.wake[0], POLLIN, 0}};
    int r = poll(fds, g.wake[0] >= 0 ? 2 : 1, timeout_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (g.wake[0] >= 0 && (fds[1].revents & POLLIN)) {
        handle_signals();
        return -1;
    }
    return 1;
}

void make_pipe() {
    if (g.wake[0] >= 0) return;
    if (pipe(g.wake) != 0) {
        g.wake[0] = g.wake[1] = -1;
        return;
    }
    for (int fd : g.wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// The interrupt and suspend characters the terminal had: raw mode stops it
// from acting on them, so the key reader does.
void set_signal_keys(Terminal& t) {
    bool on = g.tty && (g.saved.c_lflag & ISIG);
    auto cc = [&](int i) -> unsigned char {
        return on && g.saved.c_cc[i] != _POSIX_VDISABLE ? g.saved.c_cc[i] : 0;
    };
    t.keys.set_signals(cc(VINTR), cc(VSUSP));
}

}  // namespace

scr::ScreenCell scr::window_cell(wm_handle w, int x, int y) { return w->at(x, y); }

void scr::use_fds(int in_fd, int out_fd) {
    g.in = in_fd;
    g.out = out_fd;
}

scr::HoldSignals::HoldSignals() {
    // Made once: every frame on its way out is held, so this is on the key path.
    static const sigset_t held = [] {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kExitSignals) sigaddset(&set, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
        sigaddset(&set, SIGPIPE);
        sigaddset(&set, SIGTSTP);
        return set;
    }();
    sigprocmask(SIG_BLOCK, &held, &old_);
}

scr::HoldSignals::~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

// ---- Video -------------------------------------------------------------------

int v_init() {
    Terminal& t = term();
    if (g.taken) return 1;
    g.tty = isatty(g.in) && isatty(g.out);
    if (g.tty && tcgetattr(g.in, &g.saved) != 0) g.tty = false;
    // Each take-over reads afresh: no byte, and no end of input, is held
    // over from an earlier one.
    t.keys = scr::KeyReader(g.tty ? g.saved.c_cc[VERASE] : 0x7F, scr::esc_delay_ms());
    set_signal_keys(t);
    read_size(t);
    t.display.resize(t.w, t.h);
    // A terminal given back may have been used since: where its cursor is
    // and which colours it has are not known.
    t.display.forget_cursor();
    t.display.forget_pen();
    t.outbuf.reserve(1 << 16);
    make_pipe();
    static bool registered = false;
    if (!registered) {
        atexit(give_back_at_exit);
        install_handlers();
        registered = true;
    }
    take_over();
    return 1;
}

int v_getattr() { return term().attr; }

void v_clear() {
    Terminal& t = term();
    t.clear_attr = t.attr;
    clear_screen(t);
}

void v_attrib(int attr) {
    Terminal& t = term();
    t.attr = attr & 0xFF;
    t.display.pen(t.outbuf, t.attr);
}

void v_gotoxy(int x, int y) {
    Terminal& t = term();
    if (x < 0 || y < 0 || x >= t.w || y >= t.h) return;
    t.display.move(t.outbuf, x, y);
}

void v_dimen(int* width, int* height) {
    *width = term().w;
    *height = term().h;
}

// ---- Window manager ------------------------------------------------------------

int wm_init(int max_windows) {
    Terminal& t = term();
    if (max_windows <= 0) return 0;
    t.wm_on = true;
    t.wm_max = static_cast<std::size_t>(max_windows);
    t.windows.clear();
    t.cursor_win = nullptr;
    t.outbuf += "\x1b" "7";  // the terminal keeps the cursor for wm_exit
    return 1;
}

wm_handle wm_create(int x0, int y0, int x1, int y1, int /*border*/, int /*border_attr*/, int attr) {
    Terminal& t = term();
    if (!t.wm_on || t.windows.size() >= t.wm_max || x1 < x0 || y1 < y0) return nullptr;
    t.windows.push_back(new_window(x0, y0, x1 - x0 + 1, y1 - y0 + 1, attr));
    t.layout = true;
    return t.windows.back().get();
}

void wm_clear(wm_handle w) {
    if (!w) return;
    std::fill(w->cells.begin(), w->cells.end(), scr::ScreenCell{' ', static_cast<unsigned char>(w->attr)});
    w->touch_all();
}

void wm_cursor(wm_handle w) { term().cursor_win = w; }

void wm_open(wm_handle w) {
    if (!w) return;
    w->open = true;
    w->touch_all();
}

void wm_keep_centred(wm_handle w, int width, int height, const char* too_small) {
    if (!w || width <= 0 || height <= 0) return;
    w->centre_w = width;
    w->centre_h = height;
    w->too_small = too_small ? too_small : "";
    place_centred(term(), *w);
}

void wm_puts_at(wm_handle w, int x, int y, const char* text) {
    if (!w || !text || y < 0 || y >= w->height) return;
    int from = std::max(x, 0);
    for (const char* p = text; *p && x < w->width; ++p, ++x)
        if (x >= 0) w->at(x, y) = scr::ScreenCell{static_cast<unsigned char>(*p), static_cast<unsigned char>(w->attr)};
    if (x > from) w->touch(y, from, x);
}

void wm_gotoxy(wm_handle w, int x, int y) {
    if (!w) return;
    w->cx = x;
    w->cy = y;
}

void wm_del_char(wm_handle w, int x, int y, int n) {
    if (!w || y < 0 || y >= w->height || x < 0 || x >= w->width || n <= 0) return;
    n = std::min(n, w->width - x);
    scr::ScreenCell* row = &w->at(0, y);
    std::copy(row + x + n, row + w->width, row + x);
    std::fill(row + w->width - n, row + w->width, scr::ScreenCell{' ', static_cast<unsigned char>(w->attr)});
    w->touch(y, x, w->width);
}

void wm_exit() {
    Terminal& t = term();
    if (!t.wm_on) return;
    present();  // what the windows hold reaches the screen before they go
    t.windows.clear();
    t.cursor_win = nullptr;
    t.wm_on = false;
    t.layout = true;
    // The cursor goes back where wm_init found it, in the attribute it had
    // then; it is shown again when the terminal is given back.
    t.outbuf += "\x1b" "8";
    t.display.forget_cursor();
    t.display.forget_pen();
}

// ---- Keyboard ------------------------------------------------------------------

int _read_kbd(int /*echo*/, int /*wait*/, int /*sig*/) {
    Terminal& t = term();
    for (;;) {
        int k = t.keys.next();
        if (k >= 0) return k;
        if (k == scr::KeyReader::kSuspend) {
            // As the terminal's own Ctrl-Z would: the whole job stops. Where
            // no shell can continue it (an orphaned group) the kernel drops it.
            kill(0, SIGTSTP);
            continue;
        }
        int timeout = t.keys.timeout();
        if (timeout < 0) present();  // all is drawn before the wait for a key
        auto start = std::chrono::steady_clock::now();
        int r = wait_input(timeout);
        if (r > 0) {
            read_more(t);
        } else {
            auto waited = std::chrono::steady_clock::now() - start;
            long ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
            t.keys.wait(r == 0 ? std::max(timeout, static_cast<int>(ms)) : static_cast<int>(ms));
        }
    }
}

// ---- Console -------------------------------------------------------------------

void con_begin() { give_back(); }

void con_print(const char* fmt, const char* raw) {
    flush();  // what the screen was sent comes first
    std::string line;
    const char* mark = raw ? strstr(fmt, "%s") : nullptr;
    if (mark) {
        line = charset::to_console(fmt, static_cast<std::size_t>(mark - fmt));
        // A file name is printed as typed, but no byte of it may drive the terminal.
        line += charset::without_controls(raw, strlen(raw));
        line += charset::to_console(mark + 2);
    } else {
        line = charset::to_console(fmt);
    }
    write_all(g.out, line.data(), line.size());
}

int con_read_line(int fd, char* buf, int size) {
    int n = 0;
    bool ended = false;  // the line end or the end of input was read
    unsigned char pending[4];  // a character's bytes so far
    std::size_t have = 0;
    auto store = [&](int c) {
        if (n < size - 1) buf[n++] = static_cast<char>(c);
    };
    // No more than the line's first piece is read, so an endless line ends
    // too; the rest of a longer line stays unread.
    while (n < size - 1) {
        unsigned char b;
        ssize_t k = read(fd, &b, 1);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0 || b == '\n') {
            if (have > 0) store('?');  // a character broken off by the line end
            if (k > 0) {
                if (n > 0 && buf[n - 1] == '\r') --n;  // CR LF is one line end
                store('\n');
            }
            ended = true;
            break;
        }
        pending[have++] = b;
        for (;;) {
            std::size_t used = 0;
            int c = charset::from_terminal(pending, have, &used);
            if (c < 0 && have < sizeof pending) break;
            if (c < 0) {
                used = have;
                c = '?';
            }
            store(c);
            memmove(pending, pending + used, have - used);
            have -= used;
            if (have == 0) break;
        }
    }
    if (!ended && n > 0 && buf[n - 1] == '\r') {
        // A CR that fills the piece is the line end if an LF follows it.
        unsigned char b = 0;
        ssize_t k;
        do k = read(fd, &b, 1); while (k < 0 && errno == EINTR);
        if (k > 0 && b == '\n') {
            buf[n - 1] = '\n';
            ended = true;
        } else if (k > 0) {
            lseek(fd, -1, SEEK_CUR);  // on a pipe that byte is lost; it was past the piece
        }
    }
    // At a terminal the rest of a long line is thrown away, so it does not
    // turn up as keys in the form.
    if (!ended && isatty(fd)) tcflush(fd, TCIFLUSH);
    buf[n] = '\0';
    return n;
}
