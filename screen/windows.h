// The windows: cell buffers in memory, where they stand on the screen, and
// which one the cursor follows. They compose what changed into a Display;
// the façade sends it.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "display.h"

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
    int rows_lo = 0, rows_hi = 0;  // the rows changed: the rest are not looked at
    scr::ScreenCell& at(int x, int y) { return cells[scr::cell_index(x, y, width)]; }
    void touch(int y, int from, int to);
    void touch_all();
    void clear();
    // The CP850 text from column x of row y, cut at the window's edge.
    void put_text(int x, int y, const char* text);
    // n cells from column x of row y go; the rest of the row moves left.
    void delete_cells(int x, int y, int n);
};

namespace scr {

// The windows the program made, in the order made (the later on top).
class WindowSet {
public:
    bool on = false;            // between wm_init and wm_exit
    std::size_t max = 0;        // how many may be made
    wm_window* cursor = nullptr;  // the window the screen cursor follows

    // A new hidden window of width x height at (x0, y0); null when full.
    wm_window* add(int x0, int y0, int width, int height, int attr);
    void clear();               // every window goes
    void touch_all();           // every window is due to be drawn again
    // Places w centred on its box on a screen of sw x sh, or its notice
    // where the screen is too small.
    void place_centred(wm_window& w, int sw, int sh);
    void recentre(int sw, int sh);
    void moved() { layout_ = true; }
    // Puts what changed in the windows into d; `blank` is a cell of the
    // cleared screen.
    void compose_into(Display& d, ScreenCell blank);
    // Where the cursor window's cursor stands on the screen; false when it
    // is not shown.
    bool cursor_at(int* x, int* y) const;

private:
    template <class F>
    void each(F f);
    void compose(Display& d, const wm_window& from, int y, int x0, int x1);
    void place_area(Display& d, ScreenCell blank);
    std::vector<std::unique_ptr<wm_window>> list_;
    bool layout_ = false;       // windows were made or moved: the area is due
};

}  // namespace scr
