// The signals: which ones end the program, their handlers, and what a
// handler needs to give the terminal back. Handlers only give the terminal
// back and leave, or record an event and wake the key wait; the key loop
// does the rest.
#pragma once
#include <csignal>
#include <cstddef>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace scr {

// Everything the signal handlers read or write. The descriptors and the
// settings found are set before a handler is installed; `taken` changes
// only with the exit signals held back, so no signal comes between it and
// the terminal's real state.
struct SignalState {
    int in = STDIN_FILENO, out = STDOUT_FILENO;
    // Where frames go, if not to out: a non-blocking description of out's
    // terminal of our own, opened at the take-over; -1 for none.
    int screen = -1;
    bool tty = false;           // termios in use on `in`
    termios saved{};            // the settings found, given back at the end
    volatile sig_atomic_t taken = 0;  // raw mode may be on: a give-back is due
    volatile sig_atomic_t resized = 0, continued = 0;
    int wake[2] = {-1, -1};     // a handler writes here to wake the key wait
    // The terminal's own sequences that give it back, made at the take-over.
    char farewell[256] = {};
    std::size_t farewell_len = 0;
};
extern SignalState g_signals;

// Installs the handlers, once; later calls do nothing. Called before the
// program asks or prints anything, so that every signal that would end it
// ends it with status 0, and a closed output is a failed write, not a
// signal.
void install_handlers();
// Signal-safe: back to the settings found, cursor shown, screen cleared,
// and what was typed but not read thrown away.
void emergency_give_back();
// The pipe a handler writes to, made once; -1 in wake[0] where none could be.
void make_wake_pipe();
// Empties the wake pipe.
void drain_wake();

// A stop from outside must not land between the key wait finding a key and
// its read: the give-back would throw the key away and the read would then
// wait in line mode. So while the screen is taken stops are held, and let
// in only while poll_keys() waits.
void hold_stops();
// Like poll(), with the stops let in while it waits.
int poll_keys(pollfd* fds, nfds_t n, int timeout_ms);

// While it lives, the signals that would end or stop the program wait, so
// that what it guards (a save, a frame on its way out) is done whole.
class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
    // The stops held since hold_stops() come through when this ends.
    void release_stops();

private:
    sigset_t old_;
};

}  // namespace scr
