#include "seams.h"

#include "charset.h"
#include "clock.h"
#include "env_number.h"
#include "keys.h"
#include "signals.h"
#include "windows.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

static_assert(scr::kStop == scr::KeyReader::kStop, "the façade passes the key reader's stop on");

namespace {

struct Terminal {
    int attr = scr::kNormal;    // the output attribute
    int clear_attr = scr::kNormal;
    int w = 80, h = 25;
    bool fds_given = false;     // a test's own descriptors and the built-in set
    int tty_fd = -1;            // the controlling terminal, once opened
    int console = STDOUT_FILENO;
    scr::Display display;
    std::string outbuf;

    scr::WindowSet windows;

    scr::KeyReader keys;
    bool form = false;          // the form has the terminal, not only the charset question
    // The charset question: an answer is awaited, and how long a wait for
    // it may last; bytes typed meanwhile, and not yet read, wait in `typed`.
    bool asked = false;         // once a run: an answer that never came is not asked for again
    bool answer_due = false;
    scr::MonotonicClock::time_point answer_until;
    std::string typed;
    bool resize_due = false;    // the screen was resized and is not drawn at its new size yet
    scr::MonotonicClock::time_point resize_drawn;  // when a resize was last drawn
    std::string alt_letters;
};

// A resize is drawn at once; while more keep coming (a window dragged to a
// new size sends a stream of them) at most once in this long, so a drag is
// followed smoothly and a burst costs a few drawings, not one each.
constexpr int kResizeFrameMs = 16;

Terminal& term() {
    static Terminal t;
    return t;
}

// The give-back record: what gives the terminal back, from the key loop or
// from a signal handler. The descriptors and the settings found are set
// before a handler is installed; `taken` changes only with the exit signals
// held back, so no signal comes between it and the terminal's real state.
struct GiveBackRecord {
    int in = STDIN_FILENO, out = STDOUT_FILENO;
    // Where frames go, if not to out: a non-blocking description of out's
    // terminal of our own, opened at the take-over; -1 for none.
    int screen = -1;
    bool has_modes = false;     // termios in use on `in`
    termios saved{};            // the settings found, given back at the end
    volatile sig_atomic_t taken = 0;  // raw mode may be on: a give-back is due
    // The terminal's own sequences that give it back, made at the take-over;
    // the last `farewell_show` bytes show the cursor, sent only while the
    // layer has it hidden: a show may set more than visibility.
    char farewell[256] = {};
    std::size_t farewell_len = 0, farewell_show = 0;
    volatile sig_atomic_t cursor_hidden = 0;  // as the frames sent left it
};
GiveBackRecord g_tty;

scr::SignalEvents& events = scr::signal_events;

// A signal, such as a resize, that comes while the settings change makes
// tcsetattr fail and change nothing: tried again, or the form would wait
// for keys in line mode (none comes before a newline), or the shell get
// raw mode back. Signal-safe.
void set_settings(int when, const termios& settings) {
    while (tcsetattr(g_tty.in, when, &settings) != 0 && errno == EINTR) {
    }
}

// Signal-safe: back to the settings found, cursor shown, screen cleared,
// and what was typed but not read thrown away.
bool give_back_from_handler() {
    if (!g_tty.taken) return false;
    std::size_t n = g_tty.farewell_len - (g_tty.cursor_hidden ? 0 : g_tty.farewell_show);
    ssize_t ignored = write(g_tty.screen >= 0 ? g_tty.screen : g_tty.out, g_tty.farewell, n);
    (void)ignored;
    g_tty.cursor_hidden = 0;
    if (g_tty.has_modes) set_settings(TCSAFLUSH, g_tty.saved);
    g_tty.taken = 0;
    return true;
}

// After a stop: raw mode comes back in the key loop; until then a
// give-back is due.
void taken_again() { g_tty.taken = 1; }

}  // namespace

bool scr::send_all(int fd, const char* p, std::size_t n) {
    using Clock = scr::MonotonicClock;
    auto waited = Clock::duration::zero();
    const auto limit = std::chrono::milliseconds(kStallLimitMs);
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited >= limit)
                return false;  // gone, or stalled: nothing more to show
            pollfd pfd{fd, POLLOUT, 0};
            auto start = Clock::now();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - waited).count();
            poll(&pfd, 1, static_cast<int>(left) + 1);
            waited += Clock::now() - start;
            continue;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

namespace {

// Sends what is waiting; with the signals already held (a give-back from
// a handler must not land inside a half-sent sequence). A frame the
// terminal would not take is given up: what it shows is then unknown.
void send_held(Terminal& t) {
    if (t.outbuf.empty()) return;
    int fd = g_tty.screen >= 0 ? g_tty.screen : g_tty.out;
    if (!scr::send_all(fd, t.outbuf.data(), t.outbuf.size())) t.display.cleared(false, t.clear_attr);
    t.outbuf.clear();
    g_tty.cursor_hidden = !t.display.cursor_shown();
}

// While the screen is taken the signals are held already (hold_signals);
// while it is not, a handler has nothing to give back that a frame cut short
// could spoil.
void flush() { send_held(term()); }

// A size from the environment, where the terminal tells none: only what a
// terminal could report (1 to 65535), else the fallback.
int size_from_env(const char* name, int fallback) { return scr::number_from_env(name, 1, 0xFFFF, fallback); }

// The terminal's size: as the output's terminal reported it (`reported`;
// null: asked now), else the input's, else the environment's.
void read_size(Terminal& t, const winsize* reported = nullptr) {
    winsize ws = reported ? *reported : winsize{};
    if ((reported || ioctl(g_tty.out, TIOCGWINSZ, &ws) == 0 || ioctl(g_tty.in, TIOCGWINSZ, &ws) == 0) &&
        ws.ws_col > 0 && ws.ws_row > 0) {
        t.w = ws.ws_col;
        t.h = ws.ws_row;
        return;
    }
    t.w = size_from_env("COLUMNS", 80);
    t.h = size_from_env("LINES", 25);
}

// A description of the output's terminal of our own, non-blocking, so that
// a terminal that stops reading holds a frame up only so long; the shell's
// description is left as it was. The output itself where none opens.
int open_screen(int out) {
#ifdef __linux__
    // Not by printf, which costs more than the rest of the open.
    std::string path = "/proc/self/fd/" + std::to_string(out);
#else
    char path_buf[64];
    if (ttyname_r(out, path_buf, sizeof path_buf) != 0) return out;
    std::string path = path_buf;
#endif
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : out;
}

// While the charset question is out: no echo, so that its answer never
// shows, whenever it comes; no flow control, so that a Ctrl-S cannot hold
// a write; the signal keys still act, and each is given back the same way.
void quiet_mode() {
    if (!g_tty.has_modes) return;
    termios quiet = g_tty.saved;
    quiet.c_iflag &= ~static_cast<tcflag_t>(IXON);
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    set_settings(TCSADRAIN, quiet);
}

void raw_mode() {
    if (!g_tty.has_modes) return;
    termios raw = g_tty.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);      // our sequences go out as written
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);  // keys, not lines or signals
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    set_settings(TCSADRAIN, raw);
}

// Raw mode and the take-over sequence. `taken` is set first, so a signal
// at any point finds a give-back due.
// Bracketed paste lets a paste be told from typing. Alt is read in every
// form terminals send it, so the user's own Alt settings are left alone.
void take_over() {
    g_tty.taken = 1;
    if (!term().form) {
        quiet_mode();
        return;
    }
    raw_mode();
    term().outbuf += term().display.caps().paste_on;
}

bool await_answer(Terminal& t, int ms);

// `flush`: what was typed but not read dies with it (the end), or waits in
// `typed` for the form (the name was read by hand).
void give_back_now(bool flush = true) {
    Terminal& t = term();
    // An answer on its way must not land on the shell's line.
    if (g_tty.taken && t.answer_due) await_answer(t, -1);
    scr::HoldSignals hold;
    if (!g_tty.taken) {
        send_held(t);
        return;
    }
    if (t.form) {
        t.outbuf += t.display.caps().paste_off;
        if (!t.display.cursor_shown()) t.outbuf += t.display.caps().cnorm;
        t.display.set_cursor_shown(true);
    }
    send_held(t);
    // TCSAFLUSH: keys typed into the form but never read die with it.
    if (g_tty.has_modes) set_settings(flush ? TCSAFLUSH : TCSADRAIN, g_tty.saved);
    g_tty.taken = 0;
    t.form = false;
    hold.release_held();
}

void give_back_at_exit() { give_back_now(); }

// Puts what changed in the open windows onto the screen and sends it.
void present() {
    Terminal& t = term();
    t.windows.compose_into(t.display, scr::ScreenCell{' ', static_cast<unsigned char>(t.clear_attr)});
    int cx = -1, cy = -1;
    bool on = t.windows.cursor_at(&cx, &cy);
    t.display.present(t.outbuf, cx, cy, on);
    flush();
}

// Clears the terminal, so the next present() draws every window again.
void clear_screen(Terminal& t, bool keep_cursor) {
    t.display.clear(t.outbuf, t.clear_attr, keep_cursor);
    t.windows.touch_all();
}

// After a resize or a stop the cursor may be anywhere, and the terminal may
// have been used by others in any attribute.
void repaint_all(Terminal& t) {
    t.display.forget_pen();
    clear_screen(t, false);
    t.display.forget_cursor();
}

void handle_signals() {
    Terminal& t = term();
    scr::drain_wake();
    if (events.continued) {
        events.continued = 0;
        if (g_tty.taken) {
            t.display.set_cursor_shown(true);  // the give-back showed it
            take_over();  // raw mode, or the charset question's
            events.resized = 1;  // the terminal may have been resized while stopped
        }
    }
    if (events.resized) {
        events.resized = 0;
        t.resize_due = true;
    }
}

// Draws a resized screen anew, unless one was drawn less than a frame ago:
// then the milliseconds left to wait (else -1). The size is read here, so
// the last drawing of a stream of resizes has its final size.
int settle_resize(Terminal& t) {
    if (!t.resize_due) return -1;
    auto now = scr::MonotonicClock::now();
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.resize_drawn).count();
    if (since >= 0 && since < kResizeFrameMs) return static_cast<int>(kResizeFrameMs - since);
    t.resize_due = false;
    t.resize_drawn = now;
    read_size(t);
    repaint_all(t);
    t.display.resize(t.w, t.h);
    t.windows.recentre(t.w, t.h);
    return -1;
}

void read_more(Terminal& t) {
    if (!t.typed.empty()) {  // typed during the charset question: first
        std::size_t n = t.keys.feed(reinterpret_cast<const unsigned char*>(t.typed.data()), t.typed.size());
        t.typed.erase(0, n);
        return;
    }
    ssize_t k = read(g_tty.in, t.keys.space(), t.keys.room());
    if (k > 0) t.keys.fed(static_cast<std::size_t>(k));
    else if (k == 0 || (errno != EINTR && errno != EAGAIN)) t.keys.end_of_input();
}

// Waits for input or a signal; 1 when input is there, 0 on timeout, -1 when
// a signal woke it.
int wait_input(int timeout_ms) {
    // Where no wake pipe could be made its descriptor is -1, which poll
    // passes over.
    pollfd fds[2] = {{g_tty.in, POLLIN, 0}, {events.wake[0], POLLIN, 0}};
    int r = scr::poll_keys(fds, 2, timeout_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (fds[1].revents & POLLIN) {
        handle_signals();
        return -1;
    }
    return 1;
}

// The interrupt and suspend characters the terminal had: raw mode stops it
// from acting on them, so the key reader does.
void set_signal_keys(Terminal& t) {
    bool on = g_tty.has_modes && (g_tty.saved.c_lflag & ISIG);
    auto cc = [&](int i) -> unsigned char {
        return on && g_tty.saved.c_cc[i] != _POSIX_VDISABLE ? g_tty.saved.c_cc[i] : 0;
    };
    t.keys.set_signals(cc(VINTR), cc(VSUSP));
}

// ---- The charset question ------------------------------------------------

// How long the start waits for the terminal's answer: a local terminal's
// takes a few milliseconds. A later one is still taken whenever it comes;
// an ending waits for it until kLateAnswerMs after the question (a slow
// link's round trip), so that it does not land on the shell's line.
constexpr int kAnswerMs = 500, kLateAnswerMs = 3000;

void answered(Terminal& t, int column) {
    t.answer_due = false;
    t.keys.expect_report(false);
    // The form drawn in the guessed charset is drawn again in the real one.
    if (charset::learn(column) && t.form) repaint_all(t);
}

// Takes the awaited cursor report out of `typed`; true when it was there.
bool take_report(Terminal& t) {
    scr::KeyOptions o;
    o.report = true;
    for (std::size_t i = t.typed.find('\x1b'); i != std::string::npos; i = t.typed.find('\x1b', i + 1)) {
        auto* s = reinterpret_cast<const unsigned char*>(t.typed.data()) + i;
        scr::Decoded d = scr::decode_key(s, t.typed.size() - i, false, o);
        if (d.kind != scr::Decoded::Report) continue;
        t.typed.erase(i, d.used);
        answered(t, d.code);
        return true;
    }
    return false;
}

// Reads what was typed into `typed`; false at the end of input. The flow
// control keys were meant for the terminal, which no longer acts on them.
bool read_typed(Terminal& t) {
    char b[256];
    ssize_t k = read(g_tty.in, b, sizeof b);
    if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN)) return false;
    bool ixon = g_tty.saved.c_iflag & IXON;
    for (ssize_t i = 0; i < k; ++i)
        if (!ixon || (b[i] != g_tty.saved.c_cc[VSTOP] && b[i] != g_tty.saved.c_cc[VSTART])) t.typed += b[i];
    return true;
}

// Waits for the answer, ms milliseconds at most (-1: until answer_until);
// true once it came. Keys typed meanwhile are kept for whoever reads next.
bool await_answer(Terminal& t, int ms) {
    using Clock = scr::MonotonicClock;
    auto until = ms < 0 ? t.answer_until : Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (t.form) {
            for (int k; (k = t.keys.next()) != -1;)
                if (k == scr::KeyReader::kReport) answered(t, t.keys.report_column());
        } else {
            take_report(t);
        }
        if (!t.answer_due) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        int r = wait_input(static_cast<int>(left) + 1);
        if (r <= 0) continue;
        if (t.form) read_more(t);
        else if (!read_typed(t)) return false;
    }
}

void register_give_back() {
    static bool registered = false;
    if (registered) return;
    atexit(give_back_at_exit);
    scr::set_give_back({give_back_from_handler, taken_again});
    scr::install_handlers();
    registered = true;
}

bool one_terminal(int in, int out) {
    struct stat a{}, b{};
    return isatty(in) && isatty(out) && fstat(in, &a) == 0 && fstat(out, &b) == 0 && a.st_rdev == b.st_rdev;
}

// Where the locale named no charset, asks the terminal of g_tty, whose
// settings are read, which one it shows. The terminal is the program's while
// it waits, as it is the form's: every signal gives it back. It stays so
// while the answer is due, or while keys typed meanwhile wait to be read.
void ask_charset(Terminal& t) {
    const char* name = getenv("TERM");
    if (!charset::unknown() || !one_terminal(g_tty.in, g_tty.out) || !name || !*name || strcmp(name, "dumb") == 0)
        return;  // a dumb terminal would print the question as text
    if (t.asked) return;
    t.asked = true;
    scr::make_wake_pipe();
    register_give_back();
    scr::hold_signals();
    take_over();
    t.answer_due = true;
    t.answer_until = scr::MonotonicClock::now() + std::chrono::milliseconds(kLateAnswerMs);
    scr::send_all(g_tty.out, charset::kProbe, sizeof charset::kProbe - 1);
    bool came = await_answer(t, kAnswerMs);
    const char* blank = came ? charset::kBlankAnswered : charset::kBlankUnanswered;
    scr::send_all(g_tty.out, blank, strlen(blank));
    if (!t.answer_due && t.typed.empty()) give_back_now(false);
}

}  // namespace

void scr::ask_charset() {
    Terminal& t = term();
    if (g_tty.taken || t.fds_given || !charset::unknown()) return;
    if (tcgetattr(STDIN_FILENO, &g_tty.saved) != 0) return;
    g_tty.in = STDIN_FILENO;
    g_tty.out = STDOUT_FILENO;
    g_tty.has_modes = true;
    ::ask_charset(t);
}

bool scr::reads_by_hand(int fd) { return g_tty.taken && !term().form && fd == g_tty.in; }

int scr::typed_byte(int timeout_ms) {
    Terminal& t = term();
    using Clock = scr::MonotonicClock;
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (t.answer_due) take_report(t);
        // The start of what may be the answer waits for the rest of it.
        scr::KeyOptions o;
        o.report = t.answer_due;
        bool partial = t.answer_due && !t.typed.empty() && t.typed[0] == '\x1b' &&
                       scr::decode_key(reinterpret_cast<const unsigned char*>(t.typed.data()), t.typed.size(),
                                       false, o).kind == scr::Decoded::NeedMore;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!t.typed.empty() && (!partial || (timeout_ms >= 0 && left <= 0))) {
            auto b = static_cast<unsigned char>(t.typed[0]);
            t.typed.erase(0, 1);
            return b;
        }
        if (timeout_ms >= 0 && left <= 0) return kNoByteYet;
        int r = wait_input(timeout_ms < 0 ? -1 : static_cast<int>(left) + 1);
        if (r > 0 && !read_typed(t)) return kInputEnded;
    }
}

void scr::echo(const char* p, std::size_t n) { send_all(g_tty.out, p, n); }

void scr::line_read() { give_back_now(false); }

void scr::drop_typed() {
    term().typed.clear();
    tcflush(g_tty.in, TCIFLUSH);
}

scr::ScreenCell scr::window_cell(wm_handle w, int x, int y) { return w->at(x, y); }

void scr::use_fds(int in_fd, int out_fd) {
    Terminal& t = term();
    if (g_tty.screen >= 0 && g_tty.screen != g_tty.out) close(g_tty.screen);
    g_tty.screen = -1;
    g_tty.in = in_fd;
    g_tty.out = out_fd;
    t.console = out_fd;
    t.fds_given = true;
    t.display.use(terminfo::builtin());
}

void scr::set_alt_letters(const char* letters) {
    term().alt_letters = letters ? letters : "";
    term().keys.set_alt_letters(letters);
}

int scr::console_out() { return term().console; }

namespace {

// The form's terminal: standard input and output when both are one, else
// the controlling terminal, so that redirected streams stay the console's.
// `read`: the input's settings are in g_tty.saved already.
// `size`: the output's size, where asking it told that it is a terminal.
bool open_terminal(Terminal& t, bool* read, winsize* size, bool* sized) {
    *read = false;
    *sized = false;
    if (t.fds_given) return true;
    if (g_tty.taken) {  // the charset question's, still out: its settings stand
        *read = true;
        return true;
    }
    // Only a terminal answers the size's question: it tells both at once.
    if (tcgetattr(STDIN_FILENO, &g_tty.saved) == 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, size) == 0) {
        g_tty.in = STDIN_FILENO;
        g_tty.out = STDOUT_FILENO;
        *read = true;
        *sized = true;
        return true;
    }
    if (t.tty_fd < 0) t.tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.tty_fd < 0) return false;
    g_tty.in = g_tty.out = t.tty_fd;
    return true;
}

// What a signal handler sends to give the terminal back, made before any
// handler can need it: the reset, no paste mode, a clear, the cursor shown
// (where the layer hid it).
void prepare_farewell(const terminfo::Caps& c) {
    std::size_t n = 0;
    g_tty.farewell_show = 0;
    // Without a clear, home and the erase to the screen's end blank it; a
    // blank by rows would need the size, which may change after this.
    const std::string clear = c.clear.empty() && !c.ed.empty() ? terminfo::expand(c.cup, 0, 0) + c.ed : c.clear;
    for (const std::string* part : {&c.sgr0, &c.paste_off, &clear, &c.cnorm}) {
        if (part->size() > sizeof g_tty.farewell - n) continue;
        memcpy(g_tty.farewell + n, part->data(), part->size());
        n += part->size();
        if (part == &c.cnorm) g_tty.farewell_show = part->size();
    }
    g_tty.farewell_len = n;
}

}  // namespace


// ---- Video -------------------------------------------------------------------

int v_init() {
    Terminal& t = term();
    if (t.form) return 1;
    // Nothing is sent before both are known: a run without a terminal, or
    // with one that cannot place its cursor, writes no sequence at all.
    bool settings_read, sized;
    winsize size{};
    if (!open_terminal(t, &settings_read, &size, &sized)) return scr::kNoTerminal;
    // The terminal's sequences, held by the display alone (the set given
    // with the test's descriptors kept as it is).
    if (!t.fds_given) {
        terminfo::Caps caps;
        terminfo::load(getenv("TERM"), &caps);
        if (caps.cup.empty()) return scr::kCannotAddress;
        t.display.use(std::move(caps));
    }
    prepare_farewell(t.display.caps());
    // The input's settings are read once.
    g_tty.has_modes = settings_read ||
                      (tcgetattr(g_tty.in, &g_tty.saved) == 0 && (g_tty.in == g_tty.out || isatty(g_tty.out)));
    if (g_tty.has_modes && g_tty.screen < 0) g_tty.screen = open_screen(g_tty.out);
    if (g_tty.has_modes) ask_charset(t);  // unless the console's terminal was asked
    // The size found with the terminal, unless a charset question has been
    // out since, in which the size may have changed.
    read_size(t, sized && !t.asked ? &size : nullptr);
    // Each take-over reads afresh: no byte, and no end of input, is held
    // over from an earlier one.
    t.keys = scr::KeyReader(g_tty.has_modes ? g_tty.saved.c_cc[VERASE] : 0x7F, scr::esc_delay_ms());
    t.keys.set_learns_split_keys(!scr::esc_delay_chosen());
    t.keys.set_alt_letters(t.alt_letters.c_str());
    t.keys.expect_report(t.answer_due);
    set_signal_keys(t);
    t.display.resize(t.w, t.h);
    // A terminal given back may have been used since: where its cursor is
    // and which colours it has are not known.
    t.display.forget_cursor();
    t.display.forget_pen();
    t.outbuf.reserve(1 << 12);  // a frame of the form fits; a larger one grows it
    scr::make_wake_pipe();
    register_give_back();
    scr::hold_signals();
    t.form = true;
    take_over();
    return 1;
}

int v_getattr() { return term().attr; }

void v_clear() {
    Terminal& t = term();
    t.clear_attr = t.attr;
    clear_screen(t, true);
}

void v_attrib(int attr) {
    Terminal& t = term();
    t.attr = attr & 0xFF;
    t.display.pen(t.outbuf, t.attr);
}

void v_gotoxy(int x, int y) {
    Terminal& t = term();
    if (x < 0 || y < 0 || x >= t.w || y >= t.h) return;
    t.display.move(t.outbuf, x, y);
}

void v_dimen(int* width, int* height) {
    *width = term().w;
    *height = term().h;
}

// ---- Window manager ------------------------------------------------------------

int wm_init(int max_windows) {
    Terminal& t = term();
    if (max_windows <= 0) return 0;
    t.windows.clear();
    t.windows.on = true;
    t.windows.max = static_cast<std::size_t>(max_windows);
    t.outbuf += t.display.caps().sc;  // the terminal keeps the cursor for wm_exit
    return 1;
}

wm_handle wm_create(int x0, int y0, int x1, int y1, int /*border*/, int /*border_attr*/, int attr) {
    if (x1 < x0 || y1 < y0) return nullptr;
    return term().windows.add(x0, y0, x1 - x0 + 1, y1 - y0 + 1, attr);
}

void wm_clear(wm_handle w) {
    if (w) w->clear();
}

void wm_cursor(wm_handle w) { term().windows.cursor = w; }

void wm_open(wm_handle w) {
    if (!w) return;
    w->open = true;
    w->touch_all();
}

bool wm_shown(wm_handle w) { return w && w->shown(); }

void wm_keep_centred(wm_handle w, int width, int height, const char* too_small) {
    if (!w || width <= 0 || height <= 0) return;
    w->centre_w = width;
    w->centre_h = height;
    w->too_small = too_small ? too_small : "";
    term().windows.place_centred(*w, term().w, term().h);
}

void wm_puts_at(wm_handle w, int x, int y, const char* text) {
    if (w) w->put_text(x, y, text);
}

void wm_gotoxy(wm_handle w, int x, int y) {
    if (!w) return;
    w->cx = x;
    w->cy = y;
}

void wm_del_char(wm_handle w, int x, int y, int n) {
    if (w) w->delete_cells(x, y, n);
}

void wm_exit() {
    Terminal& t = term();
    if (!t.windows.on) return;
    present();  // what the windows hold reaches the screen before they go
    t.windows.clear();
    t.windows.on = false;
    // The cursor goes back where wm_init found it, in the attribute it had
    // then; it is shown again, if it was hidden, when the terminal is given back.
    t.outbuf += t.display.caps().rc;
    t.display.forget_cursor();
    t.display.forget_pen();
}

// ---- Keyboard ------------------------------------------------------------------

namespace {

int terminal_key() {
    Terminal& t = term();
    for (;;) {
        // A resize or a continue is dealt with before the next key, which
        // then acts on the screen as it is.
        if (events.resized || events.continued) handle_signals();
        int settle = settle_resize(t);
        int k = t.keys.next();
        if (k >= 0 || k == scr::kStop) return k;
        if (k == scr::KeyReader::kReport) {
            answered(t, t.keys.report_column());
            continue;
        }
        if (k == scr::KeyReader::kSuspend) {
            // As the terminal's own Ctrl-Z would: the whole job stops. Where
            // no shell can continue it (an orphaned group) the kernel drops it.
            kill(0, SIGTSTP);
            continue;
        }
        if (!t.typed.empty()) {  // typed during the charset question
            read_more(t);
            continue;
        }
        int timeout = t.keys.timeout();
        if (timeout < 0 && settle < 0) present();  // all is drawn before the wait for a key
        int wait = settle < 0 ? timeout : timeout < 0 ? settle : std::min(timeout, settle);
        // The clock is read only where the reader asks how long it waited.
        bool timed = t.keys.times_wait();
        auto start = timed ? scr::MonotonicClock::now() : scr::MonotonicClock::time_point{};
        int r = wait_input(wait);
        int ms = 0;
        if (timed) {
            auto waited = scr::MonotonicClock::now() - start;
            ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        }
        if (r > 0) {
            t.keys.wait(ms);  // how long the bytes took to come tells a key split on the way
            read_more(t);
        } else {
            t.keys.wait(r == 0 && wait == timeout ? std::max(timeout, ms) : ms);
        }
    }
}

struct TerminalKeys : scr::KeySource {
    int key() override { return terminal_key(); }
};

scr::KeySource* g_key_source = nullptr;

}  // namespace

scr::KeySource& scr::terminal_keys() {
    static TerminalKeys keys;
    return keys;
}

void scr::use_keys(KeySource* source) { g_key_source = source; }

int _read_kbd(int /*echo*/, int /*wait*/, int /*sig*/) {
    if (g_key_source) return g_key_source->key();
    scr::KeyReader& keys = term().keys;
    return keys.scan_due() ? keys.next() : terminal_key();  // an extended key's second half is there already
}

void scr::flush_screen() { flush(); }

void scr::give_back() { give_back_now(); }
