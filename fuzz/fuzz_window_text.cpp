// Texts written into the form's window: keskiteksti (centred, broken onto a
// second row) and wm_puts_at at any place, then wm_del_char, on a window of
// the form's size. Checked: a text lands only on its own rows and columns
// (keskiteksti on its row and the next, in columns 0 to 39; wm_puts_at on
// its row from its column), wm_del_char touches only its row, and nothing is
// read or written outside the buffers (ASan, UBSan). The terminal is never
// taken over: these calls work without v_init.
//
//   [0]      keskiteksti's row, a signed number: the form's rows and well
//            past both edges (not INT_MAX: it writes on the row below too)
//   [1] [2]  wm_puts_at's column and row, then wm_del_char's place
//   [3]      wm_del_char's count
//   the rest two texts, split at the first NUL
//
// For the window calls a byte is a signed number, except 0x7F and 0x80,
// which stand for INT_MAX and INT_MIN.
#include "fuzz.h"
#include "kurvio.h"
#include "seams.h"

#include <climits>
#include <cstring>
#include <memory>

namespace {

int coordinate(uint8_t b) {
    if (b == 0x7F) return INT_MAX;
    if (b == 0x80) return INT_MIN;
    return static_cast<int8_t>(b);
}

// An exact-size copy, so that reading past the NUL is caught.
std::unique_ptr<char[]> text_copy(const uint8_t* p, size_t n) {
    std::unique_ptr<char[]> t(new char[n + 1]);
    if (n > 0) memcpy(t.get(), p, n);
    t[n] = '\0';
    return t;
}

wm_handle form_window() {
    FUZZ_CHECK(wm_init(4) == 1);
    // 41 by 21, as init_window makes it on any screen.
    wm_handle w = wm_create(0, 0, 40, 20, 0, 7, 7);
    FUZZ_CHECK(w != nullptr);
    return w;
}

// Calls f(x, y) for every cell of the 41x21 window that is not a blank.
template <class F>
void for_each_written(wm_handle w, F f) {
    for (int cy = 0; cy < 21; ++cy)
        for (int cx = 0; cx < 41; ++cx)
            if (scr::window_cell(w, cx, cy).ch != ' ') f(cx, cy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const wm_handle window = form_window();
    if (size < 4) return 0;
    int centre_row = static_cast<int8_t>(data[0]);
    int x = coordinate(data[1]);
    int y = coordinate(data[2]);
    int count = coordinate(data[3]);
    const uint8_t* rest = data + 4;
    size_t n = size - 4;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(rest, 0, n));
    size_t first = nul ? static_cast<size_t>(nul - rest) : n;
    auto centred = text_copy(rest, first);
    auto placed = nul ? text_copy(nul + 1, n - first - 1) : text_copy(rest, 0);

    wm_clear(window);
    keskiteksti(window, centred.get(), centre_row);
    for_each_written(window, [&](int cx, int cy) {
        FUZZ_CHECK(cy == centre_row || cy == centre_row + 1);
        FUZZ_CHECK(cx < 40);
    });
    wm_clear(window);
    wm_puts_at(window, x, y, placed.get());
    for_each_written(window, [&](int cx, int cy) {
        FUZZ_CHECK(cy == y);
        FUZZ_CHECK(cx >= x);
    });
    wm_del_char(window, x, y, count);
    for_each_written(window, [&](int, int cy) { FUZZ_CHECK(cy == y); });
    return 0;
}
