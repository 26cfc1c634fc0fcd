// End-to-end harness: runs the real program in a pseudo-terminal and reads
// the screen back through libvterm, or runs it on plain pipes.
#pragma once
#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef KURVIO_BIN
#define KURVIO_BIN "kurvio"
#endif

struct VTerm;

namespace e2e {

struct Options {
    std::vector<std::string> args;      // argv[1..]; argv[0] is the program's file name
    int cols = 80, rows = 25;
    // The size the pty reports, when it is not the screen's (0 x 0, or too
    // big for a screen in memory); -1: cols and rows.
    int pty_cols = -1, pty_rows = -1;
    std::string dir;                    // empty: a fresh temp dir, removed afterwards
    // Extra NAME=VALUE entries, applied last; a bare NAME removes the variable.
    // Before them TERM=xterm-256color and LANG=C.UTF-8 are set, and every LC_*,
    // COLUMNS and LINES of our own environment is left out.
    std::vector<std::string> env;
    std::string program = KURVIO_BIN;
    // The 8-bit charset the terminal reads and shows instead of UTF-8, as
    // iconv names it ("ISO-8859-1"); empty: UTF-8.
    std::string charset;
    // The terminal's newline mode: a line feed returns the carriage too.
    bool newline_mode = false;
    // How long the terminal's replies (a cursor report) take to reach the
    // program, as over a slow link; keys typed meanwhile are not held.
    int reply_delay_ms = 0;
    // The pty stays the controlling terminal (and standard error), while
    // standard input comes from a pipe that gives these bytes and ends
    // (stdin_bytes, at most a pipe's worth) or from a file (stdin_file),
    // and standard output goes to a file in the run's folder (stdout_file)
    // or to a pipe read into Term::piped_out() (stdout_pipe).
    bool stdin_pipe = false;
    std::string stdin_bytes;
    std::string stdin_file;
    std::string stdout_file;
    bool stdout_pipe = false;
};

// How long a wait for something expected may take before it counts as not
// coming: generous, so that a late answer on a loaded machine is no failure.
constexpr int kDeadline = 10000;

// A working directory for a run: either the caller's or a temp dir that is
// removed with everything in it when this goes away. File names are relative
// to it.
class Dir {
public:
    explicit Dir(const std::string& path = {});
    ~Dir();
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    const std::string& path() const { return path_; }
    void write_file(const std::string& name, std::string_view bytes) const;
    std::string read_file(const std::string& name) const;   // throws if missing
    bool file_exists(const std::string& name) const;
    std::vector<std::string> list_dir() const;              // sorted names

private:
    std::string path_;
    bool owned_ = false;
};

// Colours are -1 when default; otherwise the palette index, or 0xRRGGBB + 256
// for a direct colour.
struct CellAttrs {
    bool bold = false, underline = false, italic = false, blink = false;
    bool reverse = false, strike = false;
    int fg = -1, bg = -1;
    bool is_default() const {
        return !bold && !underline && !italic && !blink && !reverse && !strike && fg == -1 &&
               bg == -1;
    }
};

// Exit status as WEXITSTATUS, -1000-signal if killed by a signal, -1 if it had
// to be killed because it overran the time limit.
constexpr int kTimedOut = -1;
constexpr int killed_by(int sig) { return -1000 - sig; }

// Whole milliseconds from now to the deadline, 0 once it has passed.
int ms_left(std::chrono::steady_clock::time_point deadline,
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

bool same_settings(const termios& a, const termios& b);

// Whether /proc shows process pid's system calls as this build numbers
// them: not for a program run by a user-mode emulator, such as qemu-user
// for another machine, whose calls are the emulator's. Term::wait_idle
// then falls back to waiting for quiet output.
bool calls_readable(pid_t pid);

class Term {
public:
    explicit Term(const Options& opts = {});
    ~Term();
    Term(const Term&) = delete;
    Term& operator=(const Term&) = delete;

    // Input. Waits (reading output meanwhile) until all bytes are written;
    // bytes sent after the program is gone are dropped.
    void send(std::string_view bytes);
    // Pastes text as a terminal does: between the brackets only when the
    // program has turned bracketed paste on.
    void paste(std::string_view text);

    // Output.
    void pump(int ms);                  // reads output for ms milliseconds
    bool wait_for(const std::function<bool()>& cond, int timeout_ms = kDeadline);
    bool wait_text(int row, std::string_view text, int timeout_ms = kDeadline);
    bool wait_quiet(int ms = 100, int timeout_ms = kDeadline);
    // Waits until the program has read every byte sent, has answered it and
    // waits for more (blocked without a timeout), or is gone; all it wrote
    // is then on the screen. A program that waits with a timeout, as for the
    // end of a lone Esc, is not idle yet.
    bool wait_idle(int timeout_ms = kDeadline);
    const std::string& raw() const { return raw_; }   // every byte received
    void clear_raw() { raw_.clear(); }
    // Every byte the program wrote to its standard output, with stdout_pipe.
    const std::string& piped_out() const { return piped_; }

    // Screen. Out-of-range positions read as empty. The right half of a wide
    // character is an empty cell and adds nothing to row() or text_at().
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    std::string row(int r) const;       // trailing blanks trimmed
    std::string cell(int col, int row) const;
    std::string text_at(int col, int row, int len) const;
    std::string screen_text() const;    // all rows, '\n'-joined, for messages
    std::pair<int, int> cursor() const; // {col, row}
    bool cursor_visible() const { return cursor_visible_; }
    bool alt_screen() const { return alt_screen_; }
    CellAttrs attrs(int col, int row) const;
    bool cell_default_attrs(int col, int row) const { return attrs(col, row).is_default(); }

    void resize(int cols, int rows);    // the program gets SIGWINCH
    void resize_pty(int cols, int rows);  // the same, the screen in memory unchanged
    // Closes our side of the terminal, as a modem or a closed window does:
    // the program's terminal is hung up. Its output is not read any more.
    void hang_up();

    // Process. The program runs in its own foreground process group under a small
    // session leader, as under a shell; pid() and kill() are the program's.
    pid_t pid() const { return program_; }
    // Replies the terminal holds back (Options::reply_delay_ms) not yet sent.
    bool replies_held() const { return !replies_.empty(); }
    void kill(int sig);
    int wait_exit(int timeout_ms = kDeadline);
    bool exited();
    // Stopped by a signal; a SIGCONT sent before the stop is lost to it.
    bool stopped() const;

    // Line settings of the terminal as the program left them, and as they
    // were before the program started.
    termios settings() const;
    const termios& initial_settings() const { return initial_; }

    // Working directory.
    std::string dir() const { return dir_.path(); }
    void write_file(const std::string& name, std::string_view bytes) const {
        dir_.write_file(name, bytes);
    }
    std::string read_file(const std::string& name) const { return dir_.read_file(name); }
    bool file_exists(const std::string& name) const { return dir_.file_exists(name); }
    std::vector<std::string> list_dir() const { return dir_.list_dir(); }

private:
    using Clock = std::chrono::steady_clock;

    bool read_some(int timeout_ms);     // true if any bytes arrived
    int input_pending() const;          // 1, 0, or -1 when it cannot tell
    void feed(const char* bytes, size_t len);
    void flush_out();
    void read_piped();                  // takes what the stdout pipe holds
    void release_replies();             // the held replies that are due go out
    bool reap(int options);
    friend struct TermCallbacks;

    Dir dir_;
    int fd_ = -1;
    pid_t pid_ = -1;                    // the session leader, which ends as the program did
    pid_t program_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool hung_up_ = false;              // the slave side is closed for good
    int cols_, rows_;
    termios initial_{};
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    std::string raw_;
    std::string out_;                   // not yet written to the program
    int reply_delay_ms_ = 0;
    std::vector<std::pair<Clock::time_point, std::string>> replies_;  // held back until then
    bool cursor_visible_ = true;
    bool alt_screen_ = false;
    std::vector<uint32_t> shown_;       // per byte, for an 8-bit terminal; empty for UTF-8
    int piped_fd_ = -1;                 // our end of the stdout pipe
    std::string piped_;
};

struct Piped {
    std::string out, err;
    int status = 0;                     // same encoding as Term::wait_exit
};

// Runs the program with stdin, stdout and stderr on pipes and no controlling
// terminal; feeds input, then closes stdin.
Piped run_piped(const Options& opts, std::string_view input = {}, int timeout_ms = kDeadline);

}  // namespace e2e
