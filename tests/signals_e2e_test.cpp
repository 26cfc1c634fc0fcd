// The terminal is given back on every way out: every signal that would end
// the program, a stop while the terminal changes size, and nothing typed
// into the form ever reaches the shell afterwards.
#include "e2e.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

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
        // A fault or a closed pipe: given back, then the signal's own end.
        {SIGSEGV, killed_by(SIGSEGV)}, {SIGABRT, killed_by(SIGABRT)}, {SIGBUS, killed_by(SIGBUS)},
        {SIGFPE, killed_by(SIGFPE)}, {SIGILL, killed_by(SIGILL)}, {SIGPIPE, killed_by(SIGPIPE)},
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

TEST(Signals, AClosedOutputPipeEndsTheRunAsItDoesAnyProgram) {
    // Output to a pipe nobody reads, from a parent that ignores SIGPIPE: the
    // program must not inherit that and report success on output lost.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_IGN);
        dup2(fds[1], STDOUT_FILENO);
        execl(KURVIO_BIN, KURVIO_BIN, "a", "b", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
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

// The process whose command line is `argv`, or ends with it after an
// emulator's own words.
pid_t pid_of(const std::vector<std::string>& argv) {
    std::string want;
    for (auto& a : argv) want += a + '\0';
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream f(entry.path() / "cmdline", std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (got == want || got.ends_with('\0' + want)) return std::stoi(entry.path().filename().string());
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
    pid_t form = pid_of({KURVIO_BIN, "stopped.txt"});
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

TEST(Signals, NothingTypedIntoTheFormReachesTheShell) {
    // A paste that runs past the key that ends the form: whatever the form
    // did not read is thrown away, never run by the shell.
    Dir dir;
    dir.write_file(kPrediction, "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n");
    Options o = shell_in(dir);
    for (std::string end : {std::string("-"), std::string(kEsc)}) {
        Term t(o);
        ASSERT_TRUE(t.wait_text(0, "$")) << t.screen_text();
        t.send(std::string(KURVIO_BIN) + "\r");
        ASSERT_TRUE(t.wait_text(2 + 16, "Alt-X  Poistu tallettamatta")) << t.screen_text();
        // More than the form reads at once, so some of it is still queued
        // when the form ends.
        t.send(end + std::string(100, ' ') + "echo PWNED_$((6*7))\r");
        ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("Veikkaus") != std::string::npos &&
                                            t.screen_text().find("$") != std::string::npos; }))
            << t.screen_text();
        t.send("echo DONE_$((1+1))\r");
        ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("DONE_2") != std::string::npos; }))
            << t.screen_text();
        EXPECT_EQ(t.screen_text().find("PWNED_42"), std::string::npos) << t.screen_text();
        t.send("exit\r");
        t.wait_exit();
    }
}
