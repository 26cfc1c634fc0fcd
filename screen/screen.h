// The text screen, window and keyboard calls the program is written against,
// over POSIX termios and ECMA-48 control sequences (xterm, VT220, Linux
// console). Windows are cell buffers in memory; only cells that changed are
// sent to the terminal, in one write, before the program waits for a key.
//
// This is the façade: the terminal, raw mode, taking the screen over and
// giving it back. Behind it: display.h (cells and the sequences that draw
// them), keys.h (the key decoder), windows.h (the windows and their
// layout), signals.h (the handlers) and console.h (the console lines).
#pragma once
#include <cstddef>

#include "display.h"
#include "keys.h"

// ---- Video -----------------------------------------------------------------

// Takes the terminal over (raw mode): 1. The form is drawn on standard
// output and reads standard input when both are a terminal, else on the
// controlling terminal. Nothing is sent, and the result tells why, when
// there is no terminal or it cannot move its cursor (TERM and its terminfo
// entry tell).
int v_init();
namespace scr {
constexpr int kNoTerminal = -1;
constexpr int kCannotAddress = -2;
}  // namespace scr
int v_getattr();                     // current output attribute (starts as 7)
void v_clear();                      // whole screen blank; the cursor stays
void v_attrib(int attr);             // set the output attribute
void v_gotoxy(int x, int y);         // cursor to column x, row y (0-based)
void v_dimen(int* width, int* height);

// ---- Window manager --------------------------------------------------------

struct wm_window;
using wm_handle = wm_window*;

int wm_init(int max_windows);        // 1 on success, 0 on failure
wm_handle wm_create(int x0, int y0, int x1, int y1, int border, int border_attr, int attr);
void wm_clear(wm_handle w);
void wm_cursor(wm_handle w);         // the screen cursor follows this window's
void wm_open(wm_handle w);           // show the window
// The window stands centred on a box of width x height at its top-left, on
// this screen and after every resize. While the screen is smaller than the
// box, the CP850 text `too_small` shows at the top-left instead, on the rows
// that fit, and the window comes back whole once the screen is large enough.
void wm_keep_centred(wm_handle w, int width, int height, const char* too_small = nullptr);
// Whether the window can be seen: open, and not replaced by its too_small text.
bool wm_shown(wm_handle w);
void wm_puts_at(wm_handle w, int x, int y, const char* text);
void wm_gotoxy(wm_handle w, int x, int y);
void wm_del_char(wm_handle w, int x, int y, int n);
void wm_exit();                      // free the windows, give the cursor back

// ---- Keyboard --------------------------------------------------------------

// Waits for a key. Ordinary keys give their CP850 code; an extended key gives
// 0 and the next call its PC scan code. The terminal's interrupt character,
// and every call once the input has ended, give scr::kStop: the user asked
// to stop, and the program decides what that means.
int _read_kbd(int echo, int wait, int sig);
namespace scr {
constexpr int kStop = KeyReader::kStop;
}  // namespace scr

// ---- Pieces the layer is built from, open to tests ------------------------

namespace scr {

// What a window holds at its column x, row y (for tests).
ScreenCell window_cell(wm_handle w, int x, int y);

// Lets a test run the layer over its own file descriptors (pipes) instead of
// the terminal, with the console's lines on out_fd too, drawn with the
// built-in xterm-like sequences whatever TERM says.
void use_fds(int in_fd, int out_fd);

// Where _read_kbd takes its keys from: the terminal's key read, or a source
// a test puts in front of it (one that looks at the form before each key).
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual int key() = 0;  // the next key, as _read_kbd gives it
};
// The terminal's own key read.
KeySource& terminal_keys();
// _read_kbd reads from `source` from now on; null: from the terminal again.
void use_keys(KeySource* source);

// The letters whose Alt keys the program answers to (KeyOptions in keys.h),
// for this and every later take-over.
void set_alt_letters(const char* letters);

// Where the console's lines go: standard output, wherever it points.
int console_out();

// Where the locale names no charset, asks the terminal that standard input
// and output both are which one it shows, before the console's first
// question. Keys typed meanwhile are kept; an answer that comes late is
// still taken, and never shown.
void ask_charset();

// The console's line read while the charset question holds the terminal:
// the terminal echoes nothing, so the console reads and echoes by hand.
// Whether fd is read so now.
bool reads_by_hand(int fd);
// The next byte typed, the charset's answer taken out; kNoByteYet when
// none came within timeout_ms (-1: wait for one), kInputEnded at the end.
constexpr int kNoByteYet = -1, kInputEnded = -2;
int typed_byte(int timeout_ms);
// Shows n typed bytes (or the erasing of one) where they were typed.
void echo(const char* p, std::size_t n);
// The line is read: the answer awaited a little longer, so that the line is
// read in the right charset, and the terminal given back; what was typed
// after the line waits for the form.
void line_read();

// The console's way to the terminal: what the screen was sent goes out
// first, and the screen is given back (its settings, the cursor).
void flush_screen();
void give_back();
// Writes all of p[0..n) to fd, waiting while the terminal is slow, but
// kStallLimitMs at most in all: a terminal that takes nothing for so long
// (nobody reads it) must not hold the program, whose ending signals wait
// meanwhile. False when the rest was dropped, or the terminal went away.
constexpr int kStallLimitMs = 5000;
bool send_all(int fd, const char* p, std::size_t n);

}  // namespace scr
