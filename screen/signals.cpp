#include "signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace scr {

SignalEvents signal_events;

namespace {

// Set once, before the handlers are installed; read by the handlers.
GiveBack g_hooks;

// Signals whose default ends the program quietly: the terminal is given
// back and the run ends with status 0. Some exist only on some systems.
constexpr int kExitSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXFSZ,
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
// Signals of a fault: the terminal is given back and the signal is raised
// again, so a core dump or the shell's status tells what happened.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU};

// Calls f on every real-time signal, where there are any: each ends a
// program by default.
template <class F>
void each_realtime(F f) {
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
#else
    (void)f;
#endif
}

// The signals that end or stop the program: held while the screen is
// taken, and while a HoldSignals lives.
const sigset_t& held_signals() {
    static const sigset_t held = [] {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kExitSignals) sigaddset(&set, sig);
        each_realtime([&](int sig) { sigaddset(&set, sig); });
        sigaddset(&set, SIGTSTP);
        return set;
    }();
    return held;
}

// What the screen holds while taken: the same but SIGXFSZ, which a save's
// own write raises while the save ignores it: held past the save, it would
// come through once its handler is back, and end the program.
const sigset_t& screen_held_signals() {
    static const sigset_t held = [] {
        sigset_t set = held_signals();
        sigdelset(&set, SIGXFSZ);
        return set;
    }();
    return held;
}

// The mask the key wait lets the held signals in with, set by hold_signals():
// the one found, stops let in.
sigset_t g_open_mask;
bool g_holding = false;

}  // namespace

void set_give_back(GiveBack hooks) { g_hooks = hooks; }

bool give_back_from_signal() { return g_hooks.give_back && g_hooks.give_back(); }

namespace {

void wake() {
    int saved = errno;
    char b = 0;
    ssize_t ignored = write(signal_events.wake[1], &b, 1);
    (void)ignored;
    errno = saved;
}

// The action that runs fn, on a stack of its own with `on_alt_stack`, so
// that it runs even when the program's stack has run out.
struct sigaction action_of(void (*fn)(int), bool on_alt_stack = false) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sa.sa_flags = on_alt_stack ? SA_ONSTACK : 0;
    sigemptyset(&sa.sa_mask);
    return sa;
}

// Installs `sa` for sig. With `respect_ignore`, a signal that was ignored
// when the program started (nohup, a shell's background job) stays so:
// that choice is the user's. One call a signal: the old action comes back
// from the same call.
void install(int sig, const struct sigaction& sa, bool respect_ignore = false) {
    struct sigaction old;
    if (sigaction(sig, &sa, respect_ignore ? &old : nullptr) == 0 && respect_ignore && old.sa_handler == SIG_IGN)
        sigaction(sig, &old, nullptr);
}

void install(int sig, void (*fn)(int), bool respect_ignore = false) { install(sig, action_of(fn), respect_ignore); }

void on_event(int sig) {
    if (sig == SIGWINCH) signal_events.resized = 1;
    if (sig == SIGCONT) signal_events.continued = 1;
    wake();
}

void on_exit_signal(int) {
    give_back_from_signal();
    _exit(0);
}

// Lets `sig` do what it does by default, the terminal given back first;
// whether it had been taken.
bool raise_by_default(int sig) {
    bool was_taken = give_back_from_signal();
    install(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // The program has one thread: a signal it sends itself, unblocked, is
    // taken before kill returns, as raise's would be.
    kill(getpid(), sig);
    return was_taken;
}

void on_fatal_signal(int sig) { raise_by_default(sig); }

// A stop: give the terminal back, stop, and on waking ask the key loop to
// take it over again.
void on_stop(int) {
    int saved = errno;
    bool was_taken = raise_by_default(SIGTSTP);  // returns once continued
    install(SIGTSTP, on_stop);
    if (was_taken) {
        if (g_hooks.taken_again) g_hooks.taken_again();
        signal_events.continued = 1;  // the key loop puts the terminal's modes back
        wake();
    }
    errno = saved;
}

// A stack for the fault handlers: a stack overflow leaves none to run on.
// Defined at the file's end, after the small statics: its pages are touched
// only when a handler runs, and the statics then share one page rather
// than each lying on one of its own on either side of it.
extern char g_alt_stack[64 * 1024];

void use_alt_stack() {
    stack_t st{};
    st.ss_sp = g_alt_stack;
    st.ss_size = sizeof g_alt_stack;
    sigaltstack(&st, nullptr);
}

}  // namespace

void install_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    // A closed output pipe is then a failed write like any other.
    install(SIGPIPE, SIG_IGN);
    // Made once for the many that share it.
    const struct sigaction exit_action = action_of(on_exit_signal), fatal_action = action_of(on_fatal_signal, true);
    for (int sig : kExitSignals) install(sig, exit_action, true);
    each_realtime([&](int sig) { install(sig, exit_action, true); });
    use_alt_stack();
    for (int sig : kFatalSignals) install(sig, fatal_action, true);
    install(SIGWINCH, on_event);
    install(SIGCONT, on_event);
    install(SIGTSTP, on_stop, true);
}

void make_wake_pipe() {
    int* wake = signal_events.wake;
    if (wake[0] >= 0) return;
#if defined(O_CLOEXEC) && (defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__))
    // One call where there is one. It fails only where a plain pipe would
    // too (no descriptor left): these systems' kernels have long had it.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
#else
    if (pipe(wake) != 0) {
        wake[0] = wake[1] = -1;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        int fd = wake[i];
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
#endif
}

void drain_wake() {
    char drain[64];
    while (read(signal_events.wake[0], drain, sizeof drain) > 0) {
    }
}

void hold_signals() {
    sigset_t found;
    sigprocmask(SIG_BLOCK, &screen_held_signals(), &found);
    if (g_holding) return;
    g_holding = true;
    g_open_mask = found;
    sigdelset(&g_open_mask, SIGTSTP);
}

int poll_keys(pollfd* fds, unsigned n, int timeout_ms) {
#ifdef __linux__
    if (timeout_ms < 0) return ppoll(fds, n, nullptr, &g_open_mask);
    timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    return ppoll(fds, n, &ts, &g_open_mask);
#else
    // Without ppoll a signal can still come between the wait and the read.
    sigset_t held;
    sigprocmask(SIG_SETMASK, &g_open_mask, &held);
    int r = poll(fds, n, timeout_ms);
    sigprocmask(SIG_SETMASK, &held, nullptr);
    return r;
#endif
}

HoldSignals::HoldSignals() { sigprocmask(SIG_BLOCK, &held_signals(), &old_); }

HoldSignals::~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void HoldSignals::release_held() {
    if (!g_holding) return;
    g_holding = false;
    old_ = g_open_mask;
}

namespace {
alignas(16) char g_alt_stack[64 * 1024];
}  // namespace

}  // namespace scr
