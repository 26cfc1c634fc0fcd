// The terminal is given back on every way out: every signal that would end
// the program, a stop while the terminal changes size, and nothing typed
// into the form ever reaches the shell afterwards.
#include "e2e.h"

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using namespace e2e;

namespace {

// The terminal as the user had it: line settings, cursor, no paste mode.
void expect_given_back(Session& r, const std::string& what) {
    EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings())) << what;
    EXPECT_TRUE(r.t().cursor_visible()) << what;
    const std::string& raw = r.t().raw();
    EXPECT_GT(raw.rfind("\x1b[?2004l"), raw.rfind("\x1b[?2004h")) << what << ": paste mode left on";
}

}  // namespace

TEST(Signals, EveryEndGivesTheTerminalBack) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // the faults below would dump core
    struct { int sig; int status; } cases[] = {
        // Ends the program quietly: given back, status 0.
        {SIGTERM, 0}, {SIGHUP, 0}, {SIGINT, 0}, {SIGQUIT, 0}, {SIGUSR1, 0}, {SIGUSR2, 0},
        {SIGALRM, 0}, {SIGXFSZ, 0}, {SIGRTMIN, 0},
        // A fault: given back, then the signal's own end.
        {SIGSEGV, killed_by(SIGSEGV)}, {SIGABRT, killed_by(SIGABRT)}, {SIGBUS, killed_by(SIGBUS)},
        {SIGFPE, killed_by(SIGFPE)}, {SIGILL, killed_by(SIGILL)},
    };
    for (auto& c : cases) {
        std::string what = strsignal(c.sig);
        Session r;
        ASSERT_TRUE(r.form_up()) << what;
        ASSERT_FALSE(same_settings(r.t().settings(), r.t().initial_settings())) << "raw while the form is up";
        r.t().kill(c.sig);
        EXPECT_EQ(r.t().wait_exit(), c.status) << what;
        expect_given_back(r, what);
        EXPECT_FALSE(r.dir.file_exists(kPrediction)) << what;
    }
}

TEST(Signals, AStackOverflowGivesTheTerminalBack) {
    // The fault's handler runs on a stack of its own: the program's is used up.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    Options o;
    o.program = STACK_OVERFLOW_BIN;
    Term t(o);
    EXPECT_EQ(t.wait_exit(), killed_by(SIGSEGV));
    EXPECT_NE(t.raw().find("\x1b[?2004h"), std::string::npos) << "the terminal was never taken";
    EXPECT_TRUE(same_settings(t.settings(), t.initial_settings()));
    EXPECT_GT(t.raw().rfind("\x1b[?2004l"), t.raw().rfind("\x1b[?2004h")) << "paste mode left on";
    EXPECT_TRUE(t.cursor_visible());
}

// Whether process `pid` waits for its output to go out: in a write, or in
// a poll of one descriptor (the key wait polls two), from /proc.
bool waits_on_output(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(f, line);
    std::istringstream in(line);
    long nr = -1;
    std::string fds, count;
    if (!(in >> nr >> fds >> count)) return false;
    bool polls_one = count == "0x1";
    return nr == SYS_write ||
#ifdef SYS_poll
           (nr == SYS_poll && polls_one) ||
#endif
           (nr == SYS_ppoll && polls_one);
}

TEST(Signals, AStalledTerminalHoldsNoEndingSignalForEver) {
    // Nobody reads the terminal any more, and the frames fill it until it
    // takes nothing. A frame waits for it only so long: SIGTERM still ends
    // the program, with the terminal given back.
    using namespace std::chrono_literals;
    Session r;
    ASSERT_TRUE(r.form_up());
    pid_t pid = r.t().pid();
    std::string tty = "/proc/" + std::to_string(pid) + "/fd/1";
    int probe = open(tty.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "cannot open the program's terminal: " << strerror(errno);
    // From here on only the size changes, each a whole frame, and nothing
    // reads: until a byte of our own no longer goes in. The resizes come
    // further apart than a burst, which is drawn only once.
    bool full = false;
    auto until = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; !full && std::chrono::steady_clock::now() < until; ++i) {
        r.t().resize_pty(80 + i % 2, 25);
        std::this_thread::sleep_for(60ms);  // paces the resizes; no answer is awaited
        full = write(probe, " ", 1) < 0 && errno == EAGAIN;
    }
    close(probe);
    ASSERT_TRUE(full) << "the terminal never filled";
    r.t().resize_pty(82, 25);  // one more frame, which cannot go out
    until = std::chrono::steady_clock::now() + 10s;
    while (!waits_on_output(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    r.t().kill(SIGTERM);
    until = std::chrono::steady_clock::now() + 20s;
    while (!r.t().exited() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(r.t().exited()) << "SIGTERM did not end the program";
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
}

TEST(Signals, AClosedOutputPipeEndsTheRunAsItDoesAnyProgram) {
    // Output to a pipe nobody reads is a failed write like any other: the
    // run ends as it would have, with status 0, whatever the parent did
    // with SIGPIPE. The usage line, and the reading error line.
    Dir dir;
    dir.write_file(kName, "ABC\r\n");
    dir.write_file("huono.txt", "** ABC\r\n99\r\n");
    struct { std::vector<const char*> args; bool parent_ignores; } cases[] = {
        {{"a", "b"}, true}, {{"a", "b"}, false}, {{"huono.txt"}, false},
    };
    for (auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        pid_t child = fork();
        if (child == 0) {
            signal(SIGPIPE, c.parent_ignores ? SIG_IGN : SIG_DFL);
            dup2(fds[1], STDOUT_FILENO);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            std::vector<const char*> argv{KURVIO_BIN};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            argv.push_back(nullptr);
            execv(KURVIO_BIN, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.args[0] << (c.parent_ignores ? ", SIGPIPE ignored" : "") << ": status " << status;
    }
}

TEST(Signals, AnEndAtTheNameQuestionLeavesNoFileBehind) {
    // The first run, asking for the name: the signals that end it end it
    // with status 0, the terminal as it was, and no name file (nor any
    // other) is left.
    struct { const char* what; int sig; } cases[] = {
        {"Ctrl-C", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
    };
    for (auto& c : cases) {
        Session r(Files{});
        ASSERT_TRUE(r.t().wait_text(0, "Veikkaajan etu- ja sukunimi:")) << c.what << "\n" << r.screen();
        r.t().send("Matti");
        ASSERT_TRUE(r.t().wait_text(0, "Veikkaajan etu- ja sukunimi: Matti")) << c.what << "\n" << r.screen();
        if (c.sig) r.t().kill(c.sig);
        else r.t().send("\x03");
        EXPECT_EQ(r.wait_exit(), 0) << c.what;
        EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings())) << c.what;
        EXPECT_EQ(r.dir.list_dir(), std::vector<std::string>{}) << c.what;
    }
}

TEST(Signals, AStopWhileAKeyWaitsUnreadLeavesTheFormAnswering) {
    // A key, and straight after it a stop from outside: the stop may land
    // between the form finding the key and reading it. The give-back throws
    // the key away; once continued, the form must be back and answer keys,
    // never wait in line mode for a key that is gone.
    Session r;
    ASSERT_TRUE(r.form_up());
    for (int round = 0; round < 10; ++round) {
        r.t().send("1");
        r.t().kill(SIGTSTP);
        ASSERT_TRUE(r.t().wait_for([&] { return r.t().stopped() && r.t().row(r.oy + 1).empty(); }))
            << "round " << round << ": not stopped, or the screen not given back\n" << r.screen();
        r.t().kill(SIGCONT);
        ASSERT_TRUE(r.wait_at(15, 1, "Kurvio '96")) << "round " << round;
        ASSERT_FALSE(same_settings(r.t().settings(), r.t().initial_settings())) << "round " << round;
        r.keys({"\b", "\b", "7"});
        ASSERT_TRUE(r.wait_at(10, 4, " 7")) << "round " << round;
        r.keys({"\b"});
    }
}

TEST(Signals, AStopMetByResizesLeavesTheFormAnswering) {
    // Resizes come thick and fast while the form is continued: a signal
    // that comes as raw mode is set again must not leave the terminal in
    // line mode, where the form, drawn and waiting, would see no key.
    Session r;
    ASSERT_TRUE(r.form_up());
    for (int round = 0; round < 5; ++round) {
        r.t().kill(SIGTSTP);
        ASSERT_TRUE(r.t().wait_for([&] { return r.t().stopped(); })) << "round " << round;
        std::atomic<bool> resizing{true};
        pid_t form = r.t().pid();
        std::thread resizes([&] {
            while (resizing) ::kill(form, SIGWINCH);
        });
        r.t().kill(SIGCONT);
        r.t().pump(50);
        resizing = false;
        resizes.join();
        ASSERT_TRUE(r.wait_at(15, 1, "Kurvio '96")) << "round " << round;
        ASSERT_TRUE(r.t().wait_idle());
        ASSERT_FALSE(same_settings(r.t().settings(), r.t().initial_settings())) << "round " << round << ": line mode";
        r.keys({"7"});
        ASSERT_TRUE(r.wait_at(10, 4, " 7")) << "round " << round;
        r.keys({"\b"});
        ASSERT_TRUE(r.wait_at(10, 4, "  ")) << "round " << round;
    }
}

// An interactive shell in the terminal, as the user has it, with a name file ready.
Options shell_in(const Dir& dir) {
    dir.write_file(kName, "ABC\r\n");
    Options o;
    o.dir = dir.path();
    o.program = "/bin/bash";
    o.args = {"--norc", "--noprofile", "-i"};
    o.env = {"PS1=$ ", "HISTFILE=/dev/null"};
    return o;
}

// The process working in `dir` whose command line is `argv`, or ends with
// it after an emulator's own words. The folder tells it from the forms of
// tests that run at the same time.
pid_t pid_of(const Dir& dir, const std::vector<std::string>& argv) {
    std::string want;
    for (auto& a : argv) want += a + '\0';
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream f(entry.path() / "cmdline", std::ios::binary);
        std::string got;
        try {
            got.assign(std::istreambuf_iterator<char>(f), {});
        } catch (const std::ios_base::failure&) {
            continue;  // another process, ended while its line was read (ESRCH)
        }
        if (got != want && !got.ends_with('\0' + want)) continue;
        std::error_code ec;
        auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
        if (!ec && std::filesystem::equivalent(cwd, dir.path(), ec)) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST(Signals, ResizedWhileStopped) {
    // While the form is stopped the shell has the terminal, so a resize
    // then is told to the shell, not to the form: the size is read again
    // when the form comes back.
    Dir dir;
    dir.write_file("stopped.txt", "** ABC\r\n5\r\n");
    Term t(shell_in(dir));
    ASSERT_TRUE(t.wait_text(0, "$")) << t.screen_text();
    t.send(std::string(KURVIO_BIN) + " stopped.txt\r");
    ASSERT_TRUE(t.wait_text(2 + 16, "Alt-X  Poistu tallettamatta")) << t.screen_text();
    pid_t form = pid_of(dir, {KURVIO_BIN, "stopped.txt"});
    ASSERT_GT(form, 0);
    for (auto [cols, rows] : {std::pair{100, 30}, std::pair{60, 22}}) {
        ::kill(form, SIGTSTP);
        ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("Stopped") != std::string::npos; }))
            << t.screen_text();
        t.resize(cols, rows);
        t.send("clear; fg\r");
        int ox = (cols - 40) / 2, oy = (rows - 20) / 2;
        ASSERT_TRUE(t.wait_for([&] {
            return t.text_at(ox + 15, oy + 1, 10) == "Kurvio '96" && t.text_at(ox + 10, oy + 4, 12) == " 5       7.3" &&
                   t.cursor() == std::make_pair(ox + 12, oy + 4);
        })) << cols << "x" << rows << "\n" << t.screen_text();
        EXPECT_EQ(t.row(oy), "") << "nothing above the form: drawn for the new size";
    }
    t.send(kAltX);
    ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("Veikkausta ei talletettu") != std::string::npos; }));
    t.send("exit\r");
    t.wait_exit();
}

// The state letter of process `pid` in /proc (R, S, T...), or 0.
char state_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

TEST(Signals, NothingTypedIntoTheFormReachesTheShell) {
    // A paste that runs past the end of the form: whatever the form did not
    // read is thrown away, never run by the shell. The form ends by a key,
    // or by a signal while the paste waits unread (the form stopped by
    // SIGSTOP meanwhile, so that none of it is read; the shell runs it
    // without job control, so that it leaves the terminal to the form).
    Dir dir;
    dir.write_file(kPrediction, "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n");
    Options o = shell_in(dir);
    const std::string paste = std::string(100, ' ') + "echo PWNED_$((6*7))\r";
    struct { const char* what; std::string end; int sig; } ends[] = {
        // An ESC right before a space is Alt-Space, so the Esc that ends
        // the form comes twice: the first is Esc, the second joins the spaces.
        {"Alt-X", "-", 0}, {"Esc", std::string(kEsc) + kEsc, 0}, {"SIGTERM", "", SIGTERM},
    };
    for (auto& e : ends) {
        Term t(o);
        ASSERT_TRUE(t.wait_text(0, "$")) << t.screen_text();
        if (e.sig) t.send("set +m\r");
        t.send(std::string(KURVIO_BIN) + "\r");
        ASSERT_TRUE(t.wait_text(2 + 16, "Alt-X  Poistu tallettamatta")) << e.what << "\n" << t.screen_text();
        if (e.sig) {
            pid_t form = pid_of(dir, {KURVIO_BIN});
            ASSERT_GT(form, 0);
            ::kill(form, SIGSTOP);
            ASSERT_TRUE(t.wait_for([&] { return state_of(form) == 'T'; })) << e.what;
            t.send(paste);
            // The terminal hands typed bytes on to its input queue a moment
            // later: the signal comes once all of the paste waits there.
            int in = open(("/proc/" + std::to_string(form) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(in, 0) << strerror(errno);
            ASSERT_TRUE(t.wait_for([&] {
                int n = 0;
                return ioctl(in, FIONREAD, &n) == 0 && n == static_cast<int>(paste.size());
            })) << e.what << ": the paste never reached the form's input queue";
            close(in);
            ::kill(form, e.sig);
            ::kill(form, SIGCONT);
        } else {
            // More than the form reads at once, so some of it is still
            // queued when the form ends.
            t.send(e.end + paste);
        }
        ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("$") != std::string::npos &&
                                            t.screen_text().find("Alt-X") == std::string::npos; }))
            << e.what << "\n" << t.screen_text();
        t.send("echo DONE_$((1+1))\r");
        ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("DONE_2") != std::string::npos; }))
            << e.what << "\n" << t.screen_text();
        EXPECT_EQ(t.screen_text().find("PWNED_42"), std::string::npos) << e.what << "\n" << t.screen_text();
        t.send("exit\r");
        t.wait_exit();
    }
}

TEST(Signals, IgnoredAtStartStayIgnored) {
    // Under nohup, or as a shell's background job, a signal is ignored
    // before the program starts: it is the user's choice, and stays so.
    // After the signal a key still edits the form and Alt-X still leaves.
    struct { int sig; const char* name; } cases[] = {
        {SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGQUIT, "QUIT"}, {SIGTERM, "TERM"}, {SIGTSTP, "TSTP"}, {SIGUSR1, "USR1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session r({{kName, "ABC\r\n"}}, 80, 25, {"-c", std::string("trap '' ") + c.name + "; exec " + KURVIO_BIN},
                  {}, "/bin/sh");
        ASSERT_TRUE(r.form_up()) << r.screen();
        r.t().kill(c.sig);
        r.keys({"7"});
        EXPECT_TRUE(r.wait_at(10, 4, " 7")) << "the form still answers keys";
        r.t().send(kAltX);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_NE(r.screen().find("Veikkausta ei talletettu"), std::string::npos) << r.screen();
    }
    // A signal that was not ignored still ends the run, the terminal given back.
    Session r({{kName, "ABC\r\n"}}, 80, 25, {"-c", std::string("trap '' INT; exec ") + KURVIO_BIN}, {}, "/bin/sh");
    ASSERT_TRUE(r.form_up()) << r.screen();
    r.t().kill(SIGHUP);
    EXPECT_EQ(r.wait_exit(), 0);
    expect_given_back(r, "SIGHUP");
}
