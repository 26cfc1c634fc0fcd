#include "signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace scr {

SignalState g_signals;

namespace {

SignalState& g = g_signals;

// Signals whose default ends the program quietly: the terminal is given
// back and the run ends with status 0.
// Those past SIGXFSZ are not on every system.
constexpr int kExitSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXFSZ,
#ifdef SIGIO
                                SIGIO,
#endif
#ifdef SIGPWR
                                SIGPWR,
#endif
#ifdef SIGSTKFLT
                                SIGSTKFLT,
#endif
};
// Signals of a fault, or of a closed output pipe: the terminal is given
// back and the signal is raised again, so a core dump or the shell's
// status tells what happened.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                                 SIGTRAP, SIGSYS, SIGXCPU, SIGPIPE};

}  // namespace

void emergency_give_back() {
    if (!g.taken) return;
    ssize_t ignored = write(g.out, g.farewell, g.farewell_len);
    (void)ignored;
    if (g.tty) tcsetattr(g.in, TCSAFLUSH, &g.saved);
    g.taken = 0;
}

namespace {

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

}  // namespace

void install_handlers() {
    for (int sig : kExitSignals) install(sig, on_exit_signal, true);
#ifdef SIGRTMIN  // the real-time signals, where there are any
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_exit_signal, true);
#endif
    // SIGPIPE is never left ignored: output lost is no success.
    for (int sig : kFatalSignals) install(sig, on_fatal_signal, sig != SIGPIPE);
    install(SIGWINCH, on_event);
    install(SIGCONT, on_event);
    install(SIGTSTP, on_stop, true);
}

// A size from the environment, where the terminal tells none: only what a
void make_wake_pipe() {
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

void drain_wake() {
    char drain[64];
    while (read(g.wake[0], drain, sizeof drain) > 0) {
    }
}

HoldSignals::HoldSignals() {
    // Made once: every frame on its way out is held, so this is on the key path.
    static const sigset_t held = [] {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kExitSignals) sigaddset(&set, sig);
#ifdef SIGRTMIN
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
        sigaddset(&set, SIGPIPE);
        sigaddset(&set, SIGTSTP);
        return set;
    }();
    sigprocmask(SIG_BLOCK, &held, &old_);
}

HoldSignals::~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace scr
