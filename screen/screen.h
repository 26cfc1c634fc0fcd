// The text screen, window and keyboard calls the program is written against,
// over POSIX termios and the sequences of the terminal's terminfo entry
// (xterm-like ECMA-48 ones where TERM has no entry). Windows are cell
// buffers in memory; only cells that changed are sent to the terminal, in
// one write, before the program waits for a key.
//
// This is the façade, and the program's only way to the screen and the
// keys: with it, console.h (the console lines), charset.h (the charset
// edge) and signals.h (the handlers, installed first). The layer's own
// pieces meet in seams.h, which the console and the tests use; the program
// does not. Behind it: display.h (cells and the sequences that draw them),
// keys.h (the key decoder), windows.h (the windows and their layout).
#pragma once
#include <cstddef>

#include "key_codes.h"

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
// Where text[0..len) breaks when written in rows of `width`: the length of
// its first row (all of it when it fits, else up to the last blank that
// leaves at most `width`, or `width` where a word is longer), with *next set
// to where the next row begins, past that blank.
std::size_t wm_row_length(const char* text, std::size_t len, std::size_t width, std::size_t* next);
void wm_exit();                      // free the windows, give the cursor back

// ---- Keyboard --------------------------------------------------------------

// Waits for a key. Ordinary keys give their CP850 code; an extended key gives
// 0 and the next call its PC scan code. The terminal's interrupt character,
// and every call once the input has ended, give scr::kStop: the user asked
// to stop, and the program decides what that means.
int _read_kbd(int echo, int wait, int sig);
namespace scr {
constexpr int kStop = -4;
}  // namespace scr

// ---- The program's terminal ------------------------------------------------

namespace scr {

// The letters whose Alt keys the program answers to, for this and every
// later take-over: a terminal that sends Alt with the eighth bit set gives
// these letters' Alt keys, and every other accented letter stays a letter.
void set_alt_letters(const char* letters);

// Where the locale names no charset, asks the terminal that standard input
// and output both are which one it shows, before the console's first
// question. Keys typed meanwhile are kept; an answer that comes late is
// still taken, and never shown.
void ask_charset();

}  // namespace scr
