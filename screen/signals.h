// The signals: which ones end the program, their handlers, the events they
// record and the alternate stack the fault handlers run on. This room knows
// no terminal: a handler that ends or stops the program calls the give-back
// the layer registered, then leaves; an event is recorded and wakes the key
// wait, and the key loop does the rest.
#pragma once
#include <csignal>

struct pollfd;

namespace scr {

// What the handlers record for the key loop. The wake pipe is made before a
// handler can need it.
struct SignalEvents {
    volatile sig_atomic_t resized = 0, continued = 0;
    int wake[2] = {-1, -1};  // a handler writes here to wake the key wait
};
extern SignalEvents signal_events;

// Installs the handlers, once; later calls do nothing. Called before the
// program asks or prints anything, so that every signal that would end it
// ends it with status 0, and a closed output is a failed write, not a
// signal.
void install_handlers();

// What a handler calls before the program ends or stops: gives the terminal
// back (signal-safe) and says whether it had been taken. After a stop, if it
// had, `taken_again` is called: the terminal is the program's again, though
// not yet in its modes, and continued is set for the key loop to restore
// them. Null, or never set: nothing to give back.
struct GiveBack {
    bool (*give_back)() = nullptr;
    void (*taken_again)() = nullptr;
};
void set_give_back(GiveBack hooks);
// Calls the registered give-back, as a handler would.
bool give_back_from_signal();

// The pipe a handler writes to, made once; -1 in wake[0] where none could be.
void make_wake_pipe();
// Empties the wake pipe.
void drain_wake();

// While the screen is taken, the signals that stop or end the program are
// held (all but SIGXFSZ, which a save raises itself), and let in only while
// poll_keys() waits. A stop or an end then never
// lands between the key wait finding a key and its read (the give-back would
// throw the key away and the read would wait in line mode), nor inside a
// frame on its way out (the give-back would follow half a sequence); and a
// frame costs no change of the mask. Calls after the first, until the
// signals are let in again (HoldSignals::release_held), change nothing.
void hold_signals();
// Like poll() on n descriptors, with the held signals let in while it waits.
int poll_keys(pollfd* fds, unsigned n, int timeout_ms);

// While it lives, the signals that would end or stop the program wait, so
// that what it guards (a save, the give-back) is done whole.
class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
    // The signals held since hold_signals() come through when this ends.
    void release_held();

private:
    sigset_t old_;
};

}  // namespace scr
