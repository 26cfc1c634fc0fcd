// Texts written into the form's window: keskiteksti (centred, broken onto a
// second row) and wm_puts_at at any place, then wm_del_char, on a window of
// the form's size. The window layer offers no way to read cells back, so
// what is checked is only that nothing is read or written outside the
// window's cell buffer or the texts, and no overflow (ASan, UBSan): a write
// into the wrong cell of the right window goes unseen. The terminal is
// never taken over: these calls work without v_init (wm_exit, which draws,
// does not, so it is never called).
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
    wm_puts_at(window, x, y, placed.get());
    wm_del_char(window, x, y, count);
    return 0;
}
