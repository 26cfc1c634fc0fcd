#include "harness.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd r, w;
    Pipe() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
        r.fd = p[0];
        w.fd = p[1];
    }
};

void set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) fail("fcntl");
}

int encode_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return killed_by(WTERMSIG(st));
    return kTimedOut;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Everything the child needs, built before fork so the child only makes
// async-signal-safe calls.
struct Launch {
    std::string path;
    std::string dir;
    std::vector<std::string> argv_s, env_s;
    std::vector<char*> argv, envp;
    int max_fd = 1024;
    // Standard input and output in place of the pty: a descriptor to put
    // there, or a file to open (-1 and empty: the pty).
    int in_fd = -1, out_fd = -1;
    std::string in_path, out_path;
};

// Locale and size variables of the machine running the tests would leak into
// what the program shows; every run gets the same ones.
bool dropped_from_env(std::string_view entry) {
    auto name = entry.substr(0, entry.find('='));
    return name == "TERM" || name == "LANG" || name == "COLUMNS" || name == "LINES" ||
           name.starts_with("LC_");
}

std::vector<std::string> child_env(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!dropped_from_env(*e)) env.emplace_back(*e);
    env.emplace_back("TERM=xterm-256color");
    env.emplace_back("LANG=C.UTF-8");
    for (const auto& x : extra) {
        auto name = x.substr(0, x.find('='));
        std::erase_if(env, [&](const std::string& e) {
            return e.compare(0, name.size(), name) == 0 && e.size() > name.size() &&
                   e[name.size()] == '=';
        });
        if (x.find('=') != std::string::npos) env.push_back(x);
    }
    return env;
}

// The child chdir()s before exec, so a relative program path must be fixed
// against our own directory first.
std::string resolve_program(const std::string& prog) {
    if (prog.find('/') != std::string::npos) return fs::absolute(prog).string();
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        auto cand = (fs::path(d.empty() ? "." : d) / prog).string();
        if (::access(cand.c_str(), X_OK) == 0) return fs::absolute(cand).string();
    }
    return prog;
}

Launch prepare(const Options& o, const std::string& dir) {
    Launch l;
    l.path = resolve_program(o.program);
    l.dir = dir;
    l.argv_s.push_back(fs::path(o.program).filename().string());
    l.argv_s.insert(l.argv_s.end(), o.args.begin(), o.args.end());
    l.env_s = child_env(o.env);
    for (auto& a : l.argv_s) l.argv.push_back(a.data());
    l.argv.push_back(nullptr);
    for (auto& e : l.env_s) l.envp.push_back(e.data());
    l.envp.push_back(nullptr);
    long m = ::sysconf(_SC_OPEN_MAX);
    l.max_fd = static_cast<int>(std::clamp<long>(m, 256, 65536));
    return l;
}

// What the child side tells the parent through the start-up pipe.
struct Msg {
    int kind;  // kPid: a is the program's pid; kFailed: a is the stage, b errno
    int a, b;
};
constexpr int kPid = 0, kFailed = 1;
constexpr int kStageDir = 0, kStageExec = 1, kStageFork = 2, kStageRedirect = 3;

void report(int fd, int stage) {
    Msg m{kFailed, stage, errno};
    [[maybe_unused]] auto n = ::write(fd, &m, sizeof m);
}

// In the child: clean signal state, nothing inherited but 0-2, then exec.
// A failure goes back through msg_fd, which exec closes on success.
[[noreturn]] void exec_child(const Launch& l, int msg_fd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);

    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < l.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

    if (::chdir(l.dir.c_str()) != 0) {
        report(msg_fd, kStageDir);
        ::_exit(127);
    }
    ::execve(l.path.c_str(), l.argv.data(), l.envp.data());
    report(msg_fd, kStageExec);
    ::_exit(127);
}

void close_all_but(int keep, int max_fd) {
    auto k = static_cast<unsigned>(keep);
    if ((k <= 3 || ::close_range(3, k - 1, 0) == 0) && ::close_range(k + 1, ~0U, 0) == 0) return;
    for (int fd = 3; fd < max_fd; ++fd)
        if (fd != keep) ::close(fd);
}

// In the pty's child, before anything is closed: standard input and output
// as the options asked; the pty stays the controlling terminal.
void redirect(const Launch& l, int msg_fd) {
    auto put = [&](int fd, const std::string& path, int flags, int target) {
        if (fd < 0 && !path.empty()) fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0 && path.empty()) return;
        if (fd < 0 || ::dup2(fd, target) < 0) {
            report(msg_fd, kStageRedirect);
            ::_exit(127);
        }
    };
    put(l.in_fd, l.in_path, O_RDONLY, 0);
    put(l.out_fd, l.out_path, O_WRONLY | O_CREAT | O_TRUNC, 1);
}

// A descriptor on the pty, whichever of 0-2 is left on it.
int tty_fd() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::isatty(fd)) return fd;
    return 2;
}

// In the pty's session leader: run the program the way a shell runs a job,
// in its own foreground process group. A session leader's own group is
// orphaned, and the kernel drops stop signals sent to an orphaned group, so
// the program would never stop on SIGTSTP. The leader then waits and ends
// the way the program ended.
[[noreturn]] void run_as_job(const Launch& l, int msg_fd) {
    redirect(l, msg_fd);
    close_all_but(msg_fd, l.max_fd);  // other terminals' masters among them
    pid_t child = ::fork();
    if (child < 0) {
        report(msg_fd, kStageFork);
        ::_exit(127);
    }
    if (child == 0) {
        ::setpgid(0, 0);
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);  // we are not in the foreground yet
        ::tcsetpgrp(tty_fd(), ::getpid());
        exec_child(l, msg_fd);
    }
    ::setpgid(child, child);
    // A hang-up signals the session leader; we stay to tell how the program
    // ended, and the program finds its terminal gone.
    ::signal(SIGHUP, SIG_IGN);
    Msg m{kPid, child, 0};
    [[maybe_unused]] auto n = ::write(msg_fd, &m, sizeof m);
    ::close(msg_fd);
    int st;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(st)) {
        int sig = WTERMSIG(st);
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 127);
}

// In the parent: blocks until the program has exec'd (EOF) or failed.
// Gives the program's pid if the child side sent one.
pid_t check_started(int fd, const Launch& l, pid_t pid) {
    pid_t program = -1;
    Msg m{};
    for (;;) {
        ssize_t n = ::read(fd, &m, sizeof m);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof m)) return program;
        if (m.kind == kPid) {
            program = m.a;
            continue;
        }
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        errno = m.b;
        fail(m.a == kStageDir        ? "cannot enter " + l.dir
             : m.a == kStageExec     ? "cannot run " + l.path
             : m.a == kStageRedirect ? std::string("cannot redirect standard input or output")
                                     : std::string("fork"));
    }
}

// Blocks SIGPIPE for the calling thread; on the way out drops any that our
// writes raised.
struct PipeSignalBlock {
    sigset_t set{}, old{};
    PipeSignalBlock() {
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~PipeSignalBlock() {
        timespec zero{};
        while (::sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
};

// Each leads its own process group; take the helpers they started along.
void kill_all(pid_t program, pid_t leader) {
    for (pid_t p : {program, leader}) {
        if (p <= 0) continue;
        ::kill(-p, SIGKILL);
        ::kill(p, SIGKILL);
    }
}

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int color_code(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return 256 + (c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue);
}

// Blocked without a timeout in a call that waits for input: /proc shows the
// call's number and arguments (a timeout of -1 or a null timeout pointer).
bool waits_indefinitely(long nr, const unsigned long long* a) {
    switch (nr) {
#ifdef SYS_poll
    case SYS_poll: return static_cast<int>(a[2]) < 0;
#endif
#ifdef SYS_select
    case SYS_select: return a[4] == 0;
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait: return static_cast<int>(a[3]) < 0;
#endif
    case SYS_epoll_pwait: return static_cast<int>(a[3]) < 0;
    case SYS_ppoll: return a[2] == 0;
    case SYS_pselect6: return a[4] == 0;
    default: return false;
    }
}

// The ELF class, byte order and machine of an executable: the bytes that
// decide which system-call numbers it uses.
std::string machine_of(const std::string& exe) {
    std::ifstream f(exe, std::ios::binary);
    char h[20] = {};
    if (!f.read(h, sizeof h)) return {};
    return std::string(h + 4, 2) + std::string(h + 18, 2);
}

}  // namespace

bool calls_readable(pid_t pid) {
    static const std::string own = machine_of("/proc/self/exe");
    return !own.empty() && machine_of("/proc/" + std::to_string(pid) + "/exe") == own;
}

namespace {

enum class Proc { Waiting, Busy, Gone, Unknown };

// Where the program stands: waiting for input with nothing left to do, busy
// (running, in a timed wait, or with a signal not yet taken), or gone.
Proc proc_state(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    if (!status) return Proc::Gone;
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("State:\t") && (line[7] == 'Z' || line[7] == 'X')) return Proc::Gone;
        // Checked before the call: a signal taken since has the program running.
        if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
            line.find_first_not_of("0 \t", 7) != std::string::npos)
            return Proc::Busy;
    }
    // Under a user-mode emulator the process is the emulator, whose calls
    // are numbered as the host numbers them.
    if (!calls_readable(pid)) return Proc::Unknown;
    std::ifstream call(dir + "/syscall");
    std::string first;
    if (!call || !(call >> first)) return Proc::Unknown;
    if (first == "running") return Proc::Busy;
    unsigned long long args[6] = {};
    call >> std::hex;
    for (auto& a : args) call >> a;
    if (!call) return Proc::Busy;  // between calls
    return waits_indefinitely(std::stol(first), args) ? Proc::Waiting : Proc::Busy;
}

// What each byte shows in an 8-bit charset, as iconv reads it: U+FFFD for
// a byte that is no character.
std::vector<uint32_t> shown_in(const std::string& charset) {
    // Into a uint32_t: UTF-32 in the machine's byte order.
    const char* utf32 = std::endian::native == std::endian::big ? "UTF-32BE" : "UTF-32LE";
    iconv_t cd = ::iconv_open(utf32, charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::invalid_argument("no converter for " + charset);
    std::vector<uint32_t> shown(256);
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char* inp = &in;
        size_t inleft = 1;
        uint32_t u = 0xFFFD;
        char* outp = reinterpret_cast<char*>(&u);
        size_t outleft = sizeof u;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) u = 0xFFFD;
        shown[static_cast<size_t>(b)] = b < 0x80 ? static_cast<uint32_t>(b) : u;
    }
    ::iconv_close(cd);
    return shown;
}

}  // namespace

// ---- Dir ---------------------------------------------------------------------

Dir::Dir(const std::string& path) {
    if (!path.empty()) {
        path_ = fs::absolute(path).string();
        return;
    }
    char tmpl[] = "/tmp/kurvio-e2e-XXXXXX";
    if (!::mkdtemp(tmpl)) fail("mkdtemp");
    path_ = tmpl;
    owned_ = true;
}

Dir::~Dir() {
    if (!owned_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (!ec) return;
    // A test may have taken write permission away from something inside.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                                  fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void Dir::write_file(const std::string& name, std::string_view bytes) const {
    fs::path p = fs::path(path_) / name;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string Dir::read_file(const std::string& name) const {
    fs::path p = fs::path(path_) / name;
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Dir::file_exists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(path_) / name, ec));
}

std::vector<std::string> Dir::list_dir() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Term --------------------------------------------------------------------

int ms_left(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
    // Rounded up: a part of a millisecond left is one, so no wait ends early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return static_cast<int>(std::max<long long>(0, left.count()));
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct TermCallbacks {
    // Replies the emulator owes the program (cursor reports and the like).
    static void output(const char* s, size_t len, void* user) {
        auto* t = static_cast<Term*>(user);
        if (t->reply_delay_ms_ <= 0) {
            t->out_.append(s, len);
            return;
        }
        auto due = Term::Clock::now() + std::chrono::milliseconds(t->reply_delay_ms_);
        t->replies_.emplace_back(due, std::string(s, len));
    }
    static int termprop(VTermProp prop, VTermValue* val, void* user) {
        auto* t = static_cast<Term*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) t->cursor_visible_ = val->boolean != 0;
        if (prop == VTERM_PROP_ALTSCREEN) t->alt_screen_ = val->boolean != 0;
        return 1;
    }
    static const VTermScreenCallbacks* screen() {
        static const VTermScreenCallbacks cbs = [] {
            VTermScreenCallbacks c{};
            c.settermprop = &termprop;
            return c;
        }();
        return &cbs;
    }
};

Term::Term(const Options& opts)
    : dir_(opts.dir), cols_(opts.cols), rows_(opts.rows), vt_(nullptr, &vterm_free),
      reply_delay_ms_(opts.reply_delay_ms),
      shown_(opts.charset.empty() ? std::vector<uint32_t>() : shown_in(opts.charset)) {
    if (cols_ <= 0 || rows_ <= 0 || cols_ > 0xFFFF || rows_ > 0xFFFF)
        throw std::invalid_argument("bad terminal size");
    Launch l = prepare(opts, dir_.path());
    std::unique_ptr<Pipe> in_pipe, out_pipe;
    if (opts.stdin_pipe) {
        in_pipe = std::make_unique<Pipe>();
        l.in_fd = in_pipe->r.fd;
    }
    if (opts.stdout_pipe) {
        out_pipe = std::make_unique<Pipe>();
        l.out_fd = out_pipe->w.fd;
    }
    if (!opts.stdin_file.empty()) l.in_path = opts.stdin_file;
    if (!opts.stdout_file.empty()) l.out_path = (fs::path(dir_.path()) / opts.stdout_file).string();

    vt_.reset(vterm_new(rows_, cols_));
    if (!vt_) throw std::runtime_error("vterm_new failed");
    VTerm* vt = vt_.get();
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &TermCallbacks::output, this);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, TermCallbacks::screen(), this);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    if (opts.newline_mode) vterm_input_write(vt, "\x1b[20h", 5);

    // The child waits on `go` so the settings are read before it can touch them.
    Pipe go, failed;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(opts.pty_rows >= 0 ? opts.pty_rows : rows_);
    ws.ws_col = static_cast<unsigned short>(opts.pty_cols >= 0 ? opts.pty_cols : cols_);
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) fail("forkpty");
    if (pid_ == 0) {
        char c;
        while (::read(go.r.fd, &c, 1) < 0 && errno == EINTR) {
        }
        run_as_job(l, failed.w.fd);
    }
    go.r.reset();
    failed.w.reset();
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    if (in_pipe) {
        in_pipe->r.reset();
        const std::string& in = opts.stdin_bytes;
        if (!in.empty() && ::write(in_pipe->w.fd, in.data(), in.size()) != static_cast<ssize_t>(in.size()))
            fail("write to standard input");
    }
    if (out_pipe) {
        out_pipe->w.reset();
        piped_fd_ = out_pipe->r.fd;
        out_pipe->r.fd = -1;
        set_nonblocking(piped_fd_);
    }
    if (::tcgetattr(fd_, &initial_) != 0) {
        int e = errno;
        kill_all(-1, pid_);
        reap(0);
        ::close(fd_);
        errno = e;
        fail("tcgetattr");
    }
    [[maybe_unused]] auto n = ::write(go.w.fd, "g", 1);
    go.w.reset();
    try {
        program_ = check_started(failed.r.fd, l, pid_);
    } catch (...) {
        reaped_ = true;
        ::close(fd_);
        throw;
    }
    set_nonblocking(fd_);
}

Term::~Term() {
    if (pid_ > 0 && !reaped_) {
        kill_all(program_, pid_);
        reap(0);
    }
    if (fd_ >= 0) ::close(fd_);
    if (piped_fd_ >= 0) ::close(piped_fd_);
}

void Term::read_piped() {
    if (piped_fd_ < 0) return;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(piped_fd_, buf, sizeof buf);
        if (n > 0) {
            piped_.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0) {
                ::close(piped_fd_);
                piped_fd_ = -1;
            }
            return;
        }
    }
}

void Term::feed(const char* bytes, size_t len) {
    raw_.append(bytes, len);
    if (!shown_.empty()) {
        std::string utf8;
        for (size_t i = 0; i < len; ++i) append_utf8(utf8, shown_[static_cast<unsigned char>(bytes[i])]);
        vterm_input_write(vt_.get(), utf8.data(), utf8.size());
    } else {
        vterm_input_write(vt_.get(), bytes, len);
    }
    flush_out();
}

void Term::flush_out() {
    while (!out_.empty()) {
        ssize_t n = ::write(fd_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            out_.clear();  // nobody left to read it
            return;
        }
    }
}

void Term::release_replies() {
    auto now = Clock::now();
    std::size_t due = 0;
    while (due < replies_.size() && replies_[due].first <= now) out_ += replies_[due++].second;
    replies_.erase(replies_.begin(), replies_.begin() + static_cast<std::ptrdiff_t>(due));
    if (due > 0) flush_out();
}

bool Term::read_some(int timeout_ms) {
    read_piped();
    if (hung_up_) return false;
    release_replies();
    if (!replies_.empty()) timeout_ms = std::min(timeout_ms, std::max(1, ms_left(replies_.front().first)));
    pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                     {piped_fd_, POLLIN, 0}};
    int r = ::poll(fds, piped_fd_ >= 0 ? 2 : 1, timeout_ms);
    read_piped();
    release_replies();
    const pollfd& p = fds[0];
    if (r <= 0 || !p.revents) return false;
    if (p.revents & POLLOUT) flush_out();
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
    bool got = false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            feed(buf, static_cast<size_t>(n));
            got = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            // EIO: every slave descriptor is closed, and what they wrote is read.
            hung_up_ = true;
            out_.clear();
            break;
        }
    }
    return got;
}

void Term::send(std::string_view bytes) {
    out_.append(bytes);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    flush_out();
    while (!out_.empty() && !hung_up_) {
        if (Clock::now() >= deadline)
            throw std::runtime_error("program stopped reading its input");
        read_some(std::min(ms_left(deadline), 50));
        flush_out();
    }
    out_.clear();
}

void Term::paste(std::string_view text) {
    VTerm* vt = vt_.get();
    vterm_keyboard_start_paste(vt);  // the bracket comes out through the output callback, into out_
    out_.append(text);
    vterm_keyboard_end_paste(vt);
    send({});
}

void Term::pump(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!hung_up_) {
        int left = ms_left(deadline);
        if (left <= 0) break;
        read_some(left);
    }
}

bool Term::wait_for(const std::function<bool()>& cond, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (cond()) return true;
        int left = ms_left(deadline);
        if (left <= 0) return false;
        // Short slices: cond may watch things other than output, such as files.
        if (hung_up_)
            sleep_ms(std::min(left, 10));
        else
            read_some(std::min(left, 10));
    }
}

bool Term::wait_text(int r, std::string_view text, int timeout_ms) {
    return wait_for([&] { return row(r).find(text) != std::string::npos; }, timeout_ms);
}

bool Term::wait_quiet(int ms, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto last = Clock::now();
    for (;;) {
        if (hung_up_) return true;
        auto quiet_until = last + std::chrono::milliseconds(ms);
        if (Clock::now() >= quiet_until) return true;
        int left = ms_left(deadline);
        if (left <= 0) return false;
        if (read_some(std::min(left, std::max(1, ms_left(quiet_until))))) last = Clock::now();
    }
}

// Bytes written to our side reach the program's input queue a little later;
// a poll on the program's side hands them over first, so the queue it then
// shows holds all that the program has not read yet.
int Term::input_pending() const {
    if (fd_ < 0) return 0;
    int peer = ::ioctl(fd_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer < 0) return -1;
    pollfd p{peer, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    int queued = 0;
    bool known = r >= 0 && ::ioctl(peer, FIONREAD, &queued) == 0;
    ::close(peer);
    if (!known) return -1;
    return queued > 0 || (p.revents & POLLIN) ? 1 : 0;
}

// Idle: our bytes written, all of them read by the program, no signal
// pending, and the program blocked in a wait with no timeout. Seen in that
// order, the wait seen last began after those reads and signals, so it is
// not one left over from before them. Where /proc does not tell, a quiet
// spell stands in.
bool Term::wait_idle(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        flush_out();
        if (hung_up_ || reaped_) return true;
        if (out_.empty()) {
            int pending = input_pending();
            Proc p = pending == 0 ? proc_state(program_) : Proc::Busy;
            if (pending < 0 || p == Proc::Unknown) return wait_quiet(100, ms_left(deadline));
            if (p == Proc::Gone) return true;
            if (p == Proc::Waiting) {
                while (read_some(0)) {
                }
                if (out_.empty()) return true;
                continue;  // the emulator has replies for it
            }
        }
        if (ms_left(deadline) <= 0) return false;
        read_some(1);
    }
}

std::string Term::cell(int col, int r) const {
    if (col < 0 || col >= cols_ || r < 0 || r >= rows_) return {};
    VTermScreenCell c;
    vterm_screen_get_cell(vterm_obtain_screen(vt_.get()), VTermPos{r, col}, &c);
    if (c.chars[0] == static_cast<uint32_t>(-1)) return {};  // right half of a wide char
    if (c.chars[0] == 0) return " ";
    std::string s;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) append_utf8(s, c.chars[i]);
    return s;
}

std::string Term::text_at(int col, int r, int len) const {
    std::string s;
    for (int c = col; c < col + len; ++c) s += cell(c, r);
    return s;
}

std::string Term::row(int r) const {
    std::string s = text_at(0, r, cols_);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string Term::screen_text() const {
    std::string s;
    for (int r = 0; r < rows_; ++r) {
        if (r) s += '\n';
        s += row(r);
    }
    return s;
}

std::pair<int, int> Term::cursor() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &p);
    return {p.col, p.row};
}

CellAttrs Term::attrs(int col, int r) const {
    CellAttrs a;
    if (col < 0 || col >= cols_ || r < 0 || r >= rows_) return a;
    VTermScreenCell c;
    vterm_screen_get_cell(vterm_obtain_screen(vt_.get()), VTermPos{r, col}, &c);
    a.bold = c.attrs.bold;
    a.underline = c.attrs.underline != 0;
    a.italic = c.attrs.italic;
    a.blink = c.attrs.blink;
    a.reverse = c.attrs.reverse;
    a.strike = c.attrs.strike;
    a.fg = color_code(c.fg, true);
    a.bg = color_code(c.bg, false);
    return a;
}

void Term::resize_pty(int cols, int rows) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(fd_, TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");
}

void Term::resize(int cols, int rows) {
    resize_pty(cols, rows);
    vterm_set_size(vt_.get(), rows, cols);
    cols_ = cols;
    rows_ = rows;
}

void Term::hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    hung_up_ = true;
    out_.clear();
}

bool Term::reap(int options) {
    if (reaped_) return true;
    int st;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, options)) < 0 && errno == EINTR) {
    }
    if (r == pid_) {
        reaped_ = true;
        status_ = encode_status(st);
    } else if (r < 0) {
        reaped_ = true;  // not ours to wait for any more
        status_ = kTimedOut;
    }
    return reaped_;
}

void Term::kill(int sig) {
    if (!reaped_ && program_ > 0) ::kill(program_, sig);
}

bool Term::exited() { return reap(WNOHANG); }

bool Term::stopped() const {
    std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');  // the name in parentheses may hold anything
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

int Term::wait_exit(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reap(WNOHANG)) {
        int left = ms_left(deadline);
        if (left <= 0) {
            kill_all(program_, pid_);
            reap(0);
            status_ = kTimedOut;
            return status_;
        }
        if (hung_up_)
            sleep_ms(std::min(left, 5));
        else
            read_some(std::min(left, 10));
    }
    // The pty hands over the last output asynchronously; read until the
    // hang-up so the screen shows all of it.
    auto drain_until = Clock::now() + std::chrono::milliseconds(500);
    while (!hung_up_ && ms_left(drain_until) > 0) read_some(std::min(ms_left(drain_until), 50));
    for (read_piped(); piped_fd_ >= 0 && ms_left(drain_until) > 0; read_piped()) sleep_ms(5);
    return status_;
}

termios Term::settings() const {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) fail("tcgetattr");
    return t;
}

// ---- Pipes -------------------------------------------------------------------

Piped run_piped(const Options& opts, std::string_view input, int timeout_ms) {
    Dir dir(opts.dir);
    Launch l = prepare(opts, dir.path());
    Pipe in, out, err, failed;

    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::setsid();  // no controlling terminal: /dev/tty must not reach ours
        ::dup2(in.r.fd, 0);
        ::dup2(out.w.fd, 1);
        ::dup2(err.w.fd, 2);
        exec_child(l, failed.w.fd);
    }
    in.r.reset();
    out.w.reset();
    err.w.reset();
    failed.w.reset();
    check_started(failed.r.fd, l, pid);

    // A program that quits without reading its input must not take us down.
    PipeSignalBlock no_sigpipe;

    set_nonblocking(in.w.fd);
    set_nonblocking(out.r.fd);
    set_nonblocking(err.r.fd);
    if (input.empty()) in.w.reset();

    Piped res;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    bool reaped = false;
    int st = 0;
    for (;;) {
        if (!reaped) {
            pid_t r;
            while ((r = ::waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
            }
            reaped = r == pid;
        }
        if (reaped && out.r.fd < 0 && err.r.fd < 0) {
            res.status = encode_status(st);
            break;
        }
        int left = ms_left(deadline);
        if (left <= 0) {
            if (!reaped) {
                kill_all(pid, -1);
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
            }
            res.status = kTimedOut;
            break;
        }
        pollfd p[3] = {{in.w.fd, POLLOUT, 0}, {out.r.fd, POLLIN, 0}, {err.r.fd, POLLIN, 0}};
        if (p[0].fd < 0 && p[1].fd < 0 && p[2].fd < 0) {
            sleep_ms(std::min(left, 5));
            continue;
        }
        if (::poll(p, 3, std::min(left, 50)) <= 0) continue;
        if (p[0].revents) {
            ssize_t n = ::write(in.w.fd, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size())
                in.w.reset();
        }
        Fd* srcs[2] = {&out.r, &err.r};
        std::string* dsts[2] = {&res.out, &res.err};
        for (int i = 0; i < 2; ++i) {
            if (!p[i + 1].revents) continue;
            char buf[65536];
            ssize_t n;
            while ((n = ::read(srcs[i]->fd, buf, sizeof buf)) > 0)
                dsts[i]->append(buf, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) srcs[i]->reset();
        }
    }
    return res;
}

}  // namespace e2e
