#include "windows.h"

#include "screen.h"

#include <algorithm>
#include <climits>

void wm_window::touch(int y, int from, int to) {
    auto r = static_cast<std::size_t>(y);
    scr::widen(lo[r], hi[r], from, to);
    scr::widen(rows_lo, rows_hi, y, y + 1);
}

void wm_window::touch_all() {
    std::fill(lo.begin(), lo.end(), 0);
    std::fill(hi.begin(), hi.end(), width);
    rows_lo = 0;
    rows_hi = height;
}

void wm_window::clear() {
    scr::fill_cells(cells.data(), cells.size(), scr::ScreenCell{' ', static_cast<unsigned char>(attr)});
    touch_all();
}

void wm_window::put_text(int x, int y, const char* text) {
    if (!text || y < 0 || y >= height) return;
    for (; x < 0; ++x, ++text)  // what stands left of the window is cut
        if (!*text) return;
    if (x >= width) return;
    const auto a = static_cast<unsigned char>(attr);
    scr::ScreenCell* out = &at(x, y);
    int end = x;
    for (; *text && end < width; ++text, ++end) *out++ = scr::ScreenCell{static_cast<unsigned char>(*text), a};
    if (end > x) touch(y, x, end);
}

void wm_window::delete_cells(int x, int y, int n) {
    if (y < 0 || y >= height || x < 0 || x >= width || n <= 0) return;
    n = std::min(n, width - x);
    scr::ScreenCell* row = &at(0, y);
    const scr::ScreenCell blank{' ', static_cast<unsigned char>(attr)};
    // The blanks the row ends in stay blanks: only what stands before them
    // changes and is due to be drawn.
    int end = width;
    while (end > x && row[end - 1] == blank) --end;
    if (end == x) return;
    int moved = std::max(end - x - n, 0);
    std::copy(row + x + n, row + x + n + moved, row + x);
    scr::fill_cells(row + x + moved, static_cast<std::size_t>(end - x - moved), blank);
    touch(y, x, end);
}

std::size_t wm_row_length(const char* text, std::size_t len, std::size_t width, std::size_t* next) {
    if (len <= width) {
        *next = len;
        return len;
    }
    std::size_t cut = width;
    while (cut > 0 && text[cut] != ' ') --cut;
    if (cut == 0) {  // a word longer than a row is cut
        *next = width;
        return width;
    }
    *next = cut + 1;
    return cut;
}

namespace scr {
namespace {

// A window of width x height at (x0, y0), blank in attr, hidden, nothing yet marked to draw.
std::unique_ptr<wm_window> new_window(int x0, int y0, int width, int height, int attr) {
    auto w = std::make_unique<wm_window>();
    w->x0 = x0;
    w->y0 = y0;
    w->width = width;
    w->height = height;
    w->attr = attr & 0xFF;
    w->cells.assign(cell_index(0, height, width),
                    ScreenCell{' ', static_cast<unsigned char>(w->attr)});
    w->lo.assign(static_cast<std::size_t>(height), 0);
    w->hi.assign(static_cast<std::size_t>(height), 0);
    return w;
}

// `text` broken at blanks into rows of at most `width`, as many as `rows`
// allow.
std::vector<std::string> wrap(const std::string& text, int width, int rows) {
    std::vector<std::string> out;
    auto w = static_cast<std::size_t>(width);
    std::size_t i = 0;
    while (i < text.size() && out.size() < static_cast<std::size_t>(rows)) {
        std::size_t next = 0;
        std::size_t n = wm_row_length(text.data() + i, text.size() - i, w, &next);
        out.push_back(text.substr(i, n));
        i += next;
    }
    return out;
}

// A window at the top-left of a screen of sw x sh that shows `text` on the
// rows that fit.
std::unique_ptr<wm_window> make_notice(int sw, int sh, const std::string& text, int attr) {
    int width = std::min(sw, static_cast<int>(text.size()));
    std::vector<std::string> rows = wrap(text, width, sh);
    if (width <= 0 || rows.empty()) return nullptr;
    auto n = new_window(0, 0, width, static_cast<int>(rows.size()), attr);
    n->open = true;
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            n->at(static_cast<int>(x), static_cast<int>(y)).ch = static_cast<unsigned char>(rows[y][x]);
    n->touch_all();
    return n;
}

}  // namespace


wm_window* WindowSet::add(int x0, int y0, int width, int height, int attr) {
    if (!on || list_.size() >= max) return nullptr;
    list_.push_back(new_window(x0, y0, width, height, attr));
    layout_ = true;
    return list_.back().get();
}

void WindowSet::clear() {
    list_.clear();
    cursor = nullptr;
    layout_ = true;
}

void WindowSet::touch_all() {
    for (auto& w : list_) w->touch_all();
}

void WindowSet::place_centred(wm_window& w, int sw, int sh) {
    if (w.centre_w <= 0) return;
    w.x0 = std::max(0, (sw - w.centre_w) / 2);
    w.y0 = std::max(0, (sh - w.centre_h) / 2);
    w.squeezed = !w.too_small.empty() && (sw < w.centre_w || sh < w.centre_h);
    w.notice = w.squeezed ? make_notice(sw, sh, w.too_small, w.attr) : nullptr;
    layout_ = true;
}

void WindowSet::recentre(int sw, int sh) {
    for (auto& w : list_) place_centred(*w, sw, sh);
    layout_ = true;
}

// Calls f on every window, and on the notice that stands for a window
// while the screen is too small for it.
template <class F>
void WindowSet::each(F f) {
    for (auto& w : list_) {
        f(*w);
        if (w->notice) f(*w->notice);
    }
}

// The screen cells [x0, x1) of row y, changed in `from`, as the shown
// windows show them: `from` covers them, so only it and the windows made
// after it (on top) can show there.
void WindowSet::compose(Display& d, const wm_window& from, int y, int x0, int x1) {
    bool above = false;
    each([&](wm_window& win) {
        above = above || &win == &from;
        int a = std::max(x0, win.x0), b = std::min(x1, win.x0 + win.width);
        if (above && win.shown() && a < b && y >= win.y0 && y < win.y0 + win.height)
            d.put(a, y, &win.at(a - win.x0, y - win.y0), b - a);
    });
}

// The area that can hold anything: where the windows stand.
void WindowSet::place_area(Display& d, ScreenCell blank) {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = 0, y1 = 0;
    each([&](wm_window& w) {
        if (!w.shown()) return;
        x0 = std::min(x0, w.x0);
        y0 = std::min(y0, w.y0);
        x1 = std::max(x1, w.x0 + w.width);
        y1 = std::max(y1, w.y0 + w.height);
    });
    if (x0 > x1) x0 = y0 = x1 = y1 = 0;
    d.set_area(x0, y0, x1 - x0, y1 - y0);
    // What stood there before may belong to a window that moved or no longer
    // shows: the area is made again from the windows shown now.
    d.fill_area(blank);
    each([](wm_window& w) {
        if (w.shown()) w.touch_all();
    });
    layout_ = false;
}

void WindowSet::compose_into(Display& d, ScreenCell blank) {
    if (layout_) place_area(d, blank);
    each([&](wm_window& win) {
        if (win.squeezed) return;  // its changes wait until it shows again
        for (int y = win.rows_lo; y < win.rows_hi; ++y) {
            auto r = static_cast<std::size_t>(y);
            if (win.lo[r] >= win.hi[r]) continue;
            if (win.open) compose(d, win, win.y0 + y, win.x0 + win.lo[r], win.x0 + win.hi[r]);
            win.lo[r] = win.hi[r] = 0;
        }
        win.rows_lo = win.rows_hi = 0;
    });
}

bool WindowSet::cursor_at(int* x, int* y) const {
    if (!cursor || !cursor->shown()) return false;
    *x = cursor->x0 + cursor->cx;
    *y = cursor->y0 + cursor->cy;
    return true;
}

}  // namespace scr
