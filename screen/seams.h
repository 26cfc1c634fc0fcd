// The layer's seams: the console's way to the terminal (console.cpp), and
// the tests' and fuzzers' ways in (their own descriptors, their own keys, a
// window's cells). The program itself uses screen.h alone.
#pragma once
#include <cstddef>

#include "display.h"
#include "screen.h"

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

// Where the console's lines go: standard output, wherever it points.
int console_out();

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
// What was typed and not yet read is thrown away.
void drop_typed();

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
