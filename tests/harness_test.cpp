// The harness checked against /bin/sh, so a fault shows up here rather than
// as a puzzling failure in the program's own end-to-end tests.
#include "harness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using e2e::Options;
using e2e::Term;

// Runs the script as /bin/sh -c, so a test states the program's whole behaviour inline. The other
// fields keep their defaults; a test that needs a charset, environment or directory sets it on the
// returned value before passing it to Term or run_piped, which start the program.
Options sh(const std::string& script) {
    Options o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

// Sets a variable in our own environment for one scope.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* v = ::getenv(name)) old_ = v;
        ::setenv(name, value, 1);
    }
    // A variable that was not set before is removed again rather than left empty, since programs
    // can tell the two apart.
    ~EnvOverride() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    // Kept as a pointer, so the name must outlive the object; string literals do.
    const char* name_;
    // Empty optional means the variable was not set, which differs from set to "".
    std::optional<std::string> old_;
};

// Truncates to whole milliseconds, so a check for at least 200 passes only once 200 full ms have
// gone by. The steady clock keeps a change of the system time out of the measurement.
long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - t0)
        .count();
}

TEST(TermScreen, ReadsTextAttributesAndCursor) {
    // Escape sequences count row;column from 1, the Term calls take column, row from 0:
    // "\033[4;1H" writes to row 3. The last printf hides the cursor and puts X at row 2, column 4,
    // out of order, so that the final cursor position is not simply the end of the lowest text.
    Term t(sh(R"sh(printf '\033[1;1H\303\244b'
printf '\033[2;1H\346\227\245x'
printf '\033[4;1Ha  b   '
printf '\033[5;1H\033[1mB\033[0m\033[7mR\033[0m\033[31mC\033[0m\033[48;2;1;2;3mD\033[0mN'
printf '\033[6;1He\314\201z'
printf '\033[?25l\033[3;5HX')sh"));
    // Has to come before the wait, because the script ends by hiding the cursor and the same query
    // must then give false.
    EXPECT_TRUE(t.cursor_visible());
    ASSERT_EQ(t.wait_exit(), 0) << t.screen_text();

    // row() drops blanks at the end but keeps leading ones: "a  b   " reads "a  b", and the X in
    // column 4 reads "    X".
    const std::pair<int, std::string> rows[] = {
        {0, "äb"}, {1, "日x"}, {2, "    X"}, {3, "a  b"}, {4, "BRCDN"}, {5, "e\u0301z"}, {6, ""},
    };
    for (const auto& [r, text] : rows) EXPECT_EQ(t.row(r), text) << "row " << r;

    struct CellWant {
        int col, row;
        std::string text;
    };
    const CellWant cells[] = {
        {0, 0, "ä"}, {1, 0, "b"}, {2, 0, " "},       // a blank cell reads as a space
        {0, 1, "日"}, {1, 1, ""}, {2, 1, "x"},        // right half of a wide char is empty
        {4, 2, "X"}, {0, 5, "e\u0301"}, {1, 5, "z"},  // combining mark stays in its cell
        {80, 0, ""}, {0, 25, ""},                     // off the screen
    };
    for (const auto& c : cells) EXPECT_EQ(t.cell(c.col, c.row), c.text) << c.col << "," << c.row;
    // Unlike row(), text_at keeps trailing blanks: six columns give six characters here.
    EXPECT_EQ(t.text_at(0, 3, 6), "a  b  ");
    // Three columns give two characters, as the wide one fills columns 0 and 1 and its right half
    // adds nothing.
    EXPECT_EQ(t.text_at(0, 1, 3), "日x");

    EXPECT_TRUE(t.attrs(0, 4).bold);
    EXPECT_TRUE(t.attrs(1, 4).reverse);
    EXPECT_FALSE(t.attrs(1, 4).bold);
    // SGR 31 is palette colour 1; -1 stands for the default colour.
    EXPECT_EQ(t.attrs(2, 4).fg, 1);
    EXPECT_EQ(t.attrs(2, 4).bg, -1);
    // Direct colours are numbered after the 256 palette entries: 1;2;3 is 0x010203, or 66051, and
    // with 256 added 66307, so it cannot be mistaken for a palette index.
    EXPECT_EQ(t.attrs(3, 4).bg, 256 + 0x010203);
    for (int col = 0; col < 4; ++col) EXPECT_FALSE(t.cell_default_attrs(col, 4)) << col;
    EXPECT_TRUE(t.cell_default_attrs(4, 4));

    // X went into column 4, which leaves the cursor one to the right of it.
    EXPECT_EQ(t.cursor(), std::make_pair(5, 2));
    EXPECT_FALSE(t.cursor_visible());
    const std::string all = t.screen_text();
    EXPECT_TRUE(all.starts_with("äb\n日x\n    X\na  b\nBRCDN\n")) << all;
    // The 25 rows are joined by newlines, with none after the last, hence 24.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 24);
}

TEST(TermScreen, AnEightBitTerminal) {
    // Each byte is one character of the terminal's charset, UTF-8 too.
    struct { const char* charset; const char* shown; } cases[] = {
        {"ISO-8859-1", "Mäki Ö\u00c3\u00a4 \u00e0"},
        {"ISO-8859-2", "Mäki Ö\u0102\u00a4 \u0155"},
    };
    for (auto& c : cases) {
        // Bytes E4 and D6 are ä and Ö in both charsets, while C3 and E0 differ, which tells the
        // two apart. C3 A4 would be a single ä in UTF-8 and must come out as two characters here.
        Options o = sh(R"sh(printf 'M\344ki \326'; printf '\303\244 \340')sh");
        o.charset = c.charset;
        Term t(o);
        ASSERT_EQ(t.wait_exit(), 0);
        EXPECT_EQ(t.row(0), c.shown) << c.charset;
    }
}

TEST(TermScreen, AlternateScreenHidesAndRestoresMainScreen) {
    // The read holds the script on the alternate screen until the test sends a newline; without it
    // the screen could switch back before the checks.
    Term t(sh(R"sh(printf main; printf '\033[?1049h\033[Halt'; read x; printf '\033[?1049l')sh"));
    ASSERT_TRUE(t.wait_text(0, "alt")) << t.screen_text();
    EXPECT_TRUE(t.alt_screen());
    EXPECT_EQ(t.row(0), "alt");
    t.send("\n");
    ASSERT_EQ(t.wait_exit(), 0);
    EXPECT_FALSE(t.alt_screen());
    EXPECT_EQ(t.row(0), "main");
}

// Programs that ask the terminal where the cursor is need the emulator's
// answer routed back to their input.
TEST(TermIo, EmulatorRepliesReachTheProgram) {
    // Raw mode lets dd see the reply without a newline at its end, and -echo keeps the reply
    // itself off the screen. dd takes exactly the six bytes expected.
    Term t(sh(R"sh(stty raw -echo
printf '\033[2;3H\033[6n'
r=$(dd bs=1 count=6 2>/dev/null)
printf '\033[5;1H'; printf '%s' "$r" | od -An -tx1)sh"));
    // ESC [ 2 ; 3 R in hex: the cursor was put at row 2, column 3, counted from 1.
    ASSERT_TRUE(t.wait_text(4, "1b 5b 32 3b 33 52")) << t.screen_text();
}

TEST(TermIo, SettingsFollowTheProgramAndRawShowsOnlyNewBytes) {
    // The second read keeps the shell alive after stty has restored the settings, so they can be
    // compared while it still runs.
    Term t(sh(R"sh(saved=$(stty -g)
stty raw -echo; echo raw
read line; stty "$saved"; echo "back $line"
read line2)sh"));
    const termios initial = t.initial_settings();
    EXPECT_TRUE(initial.c_lflag & ECHO);
    EXPECT_TRUE(initial.c_lflag & ICANON);

    ASSERT_TRUE(t.wait_text(0, "raw")) << t.screen_text();
    termios raw = t.settings();
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_FALSE(e2e::same_settings(raw, initial));

    // Forgets the bytes received so far. The word "raw" was among them, so its absence below shows
    // that raw() starts afresh.
    t.clear_raw();
    t.send("abc\n");
    // With output processing off, the newline after "raw" moved down without returning to column
    // 0, so this text starts at column 3 and the wait relies on a match within the row.
    ASSERT_TRUE(t.wait_text(1, "back abc")) << t.screen_text();
    EXPECT_TRUE(e2e::same_settings(t.settings(), initial));
    EXPECT_EQ(t.raw().find("raw"), std::string::npos) << t.raw();
    EXPECT_NE(t.raw().find("back abc"), std::string::npos) << t.raw();

    // Only c_cc differs: the comparison must look at it too.
    termios eof_changed = initial;
    eof_changed.c_cc[VEOF] = static_cast<cc_t>(initial.c_cc[VEOF] + 1);
    EXPECT_FALSE(e2e::same_settings(eof_changed, initial));

    t.send("\n");
    ASSERT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(e2e::same_settings(t.settings(), initial));
}

TEST(TermIo, ResizeSignalsTheProgramAndResizesTheScreen) {
    // stty size gives rows, then columns, which set -- splits into $1 and $2. Z goes to the far
    // corner before the size is printed, so once the size shows, Z has been sent too. The trailing
    // blanks wipe what a longer size left: "10 40" over "30 100". A shell runs a trap after its
    // foreground command ends, so the short sleeps bound the delay.
    Term t(sh(R"sh(trap 'set -- $(stty size); printf "\033[%d;%dHZ\033[1;1H%s %s   " $1 $2 $1 $2' WINCH
printf '\033[1;1H%s' "$(stty size)"
while sleep 0.05; do :; done)sh"));
    ASSERT_TRUE(t.wait_text(0, "25 80")) << t.screen_text();
    // One size grows both dimensions from 80x25, the other shrinks both.
    const std::pair<int, int> sizes[] = {{100, 30}, {40, 10}};
    for (auto [c, r] : sizes) {
        int cols = c, rows = r;  // copies: clang 14 lambdas cannot capture structured bindings
        t.resize(cols, rows);
        EXPECT_EQ(t.cols(), cols);
        EXPECT_EQ(t.rows(), rows);
        std::string want = std::to_string(rows) + " " + std::to_string(cols);
        ASSERT_TRUE(t.wait_text(0, want)) << t.screen_text();
        // The far corner exists only if the emulator grew or shrank too.
        EXPECT_TRUE(t.wait_for([&] { return t.cell(cols - 1, rows - 1) == "Z"; }))
            << t.screen_text();
    }
}

TEST(TermIo, WaitQuietNeedsSilenceForTheWholeSpan) {
    // Output every 20 ms or so never leaves a gap of 500 ms, so the wait must give up at its 1500
    // ms limit.
    Term busy(sh("while :; do printf .; sleep 0.02; done"));
    EXPECT_FALSE(busy.wait_quiet(500, 1500));

    // The program is silent but still running, so the wait cannot succeed merely because it ended.
    Term once(sh("printf hi; exec sleep 100"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(once.wait_quiet(200, 3000));
    EXPECT_GE(ms_since(t0), 200);
    EXPECT_EQ(once.row(0), "hi");
}

// Our side closed: the program finds its terminal hung up (end of input),
// and we still learn how it ended.
TEST(TermIo, HangUp) {
    // The result goes to a file because the terminal can no longer show it; read returns 1 at end
    // of input.
    Term t(sh("echo ready; read x; echo \"read $?\" > after"));
    ASSERT_TRUE(t.wait_text(0, "ready"));
    t.hang_up();
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.read_file("after"), "read 1\n");
}

TEST(TermProcess, ReportsExitStatusSignalsAndTimeouts) {
    struct Case {
        std::string script;
        int send_signal;  // 0: none
        int timeout_ms;
        int want;
        std::string screen;  // printed just before the end; must be on screen
    };
    // The SIGINT case uses exec so that the signal reaches sleep itself, with no shell in between
    // to turn it into an exit status.
    const Case cases[] = {
        {"printf bye0; exit 0", 0, 5000, 0, "bye0"},
        {"printf bye3; exit 3", 0, 5000, 3, "bye3"},
        {"printf byeT; kill -TERM $$", 0, 5000, e2e::killed_by(SIGTERM), "byeT"},
        {"exec sleep 100", SIGINT, 5000, e2e::killed_by(SIGINT), ""},
        {"sleep 100", 0, 300, e2e::kTimedOut, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Term t(sh(c.script));
        // The short scripts may have ended already, so this is checked just where the program must
        // still be running.
        if (c.want == e2e::kTimedOut || c.send_signal) {
            EXPECT_FALSE(t.exited());
        }
        if (c.send_signal) t.kill(c.send_signal);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(t.wait_exit(c.timeout_ms), c.want);
        // The slack of 2000 ms allows for a slow machine, yet is far below the 100 s the sleeping
        // scripts would take.
        EXPECT_LT(ms_since(t0), c.timeout_ms + 2000);
        // Holds for the timeout case too: a wait that times out also ends the program.
        EXPECT_TRUE(t.exited());
        EXPECT_EQ(t.row(0), c.screen);
    }
}

// The stat line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
// so the search is for the last ')'. In "42 (a) b) S 1" the state is two characters after it: S. A
// process that is gone, or a line too short, gives '?'.
char proc_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '?';
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// As under a shell: stop signals stop the program, and the keys that raise
// signals reach it, because it is the terminal's foreground job.
TEST(TermProcess, ProgramIsTheForegroundJob) {
    Term t(sh("echo $$; kill -TSTP $$; echo resumed; read x"));
    ASSERT_TRUE(t.wait_for([&] { return !t.row(0).empty(); })) << t.screen_text();
    // The shell is started directly, with no wrapper process, so signals sent to pid() reach it.
    EXPECT_EQ(std::stoi(t.row(0)), t.pid());
    EXPECT_TRUE(t.wait_for([&] { return proc_state(t.pid()) == 'T'; }))
        << "state " << proc_state(t.pid());
    // Nothing after the stop has run yet, which shows the shell itself stopped.
    EXPECT_EQ(t.row(1), "");
    t.kill(SIGCONT);
    ASSERT_TRUE(t.wait_text(1, "resumed")) << t.screen_text();
    // Waits until the shell sleeps in read, so that the ^C does not arrive while it is still
    // resuming.
    ASSERT_TRUE(t.wait_for([&] { return proc_state(t.pid()) == 'S'; }));
    t.send("\x03");  // ^C in the shell's cooked mode
    EXPECT_EQ(t.wait_exit(), e2e::killed_by(SIGINT));
}

// wait_idle against the real program, which waits for keys in poll().
Options form_in(const e2e::Dir& dir, std::vector<std::string> env = {}) {
    dir.write_file("kurvio.cfg", "ABC\r\n");
    Options o;
    // The directory belongs to the caller's Dir, which must outlive the Term; the tests declare it
    // first for that reason.
    o.dir = dir.path();
    o.env = std::move(env);
    return o;
}

TEST(TermIdle, CallsAreReadableOnlyForThisMachinesProcesses) {
    EXPECT_TRUE(e2e::calls_readable(getpid())) << "this process, emulated or not, is of its own machine";
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    if (gone == 0) _exit(0);
    // Until it is reaped the child stays as a zombie and still has a /proc entry, so it would not
    // be gone yet.
    waitpid(gone, nullptr, 0);
    EXPECT_FALSE(e2e::calls_readable(gone)) << "a process that is gone";
}

TEST(TermIdle, NotBeforeTheProgramHasReadItsInput) {
    e2e::Dir dir;
    Term t(form_in(dir));
    ASSERT_TRUE(t.wait_text(18, "Alt-X")) << t.screen_text();
    if (!e2e::calls_readable(t.pid())) GTEST_SKIP() << "the program's system calls are the emulator's";
    ASSERT_TRUE(t.wait_idle());
    t.kill(SIGSTOP);
    // The stop takes effect some time after kill returns; sent too early, the 5 might still be
    // read.
    ASSERT_TRUE(t.wait_for([&] { return proc_state(t.pid()) == 'T'; }));
    t.send("5");
    EXPECT_FALSE(t.wait_idle(300)) << "a stopped program has not read the 5";
    t.kill(SIGCONT);
    ASSERT_TRUE(t.wait_idle());
    EXPECT_EQ(t.text_at(30, 6, 12), " 5       7.3") << "its answer is on the screen";
}

TEST(TermIdle, NotWhileTheProgramWaitsWithATimeout) {
    e2e::Dir dir;
    Term t(form_in(dir, {"ESCDELAY=300"}));  // a lone Esc is known after 300 ms
    ASSERT_TRUE(t.wait_text(18, "Alt-X")) << t.screen_text();
    if (!e2e::calls_readable(t.pid())) GTEST_SKIP() << "the program's system calls are the emulator's";
    ASSERT_TRUE(t.wait_idle());
    t.send("\x1b");
    // After a lone Esc the program waits up to 300 ms for the rest of a sequence. Taking that wait
    // for idle would return before the message checked next is drawn.
    ASSERT_TRUE(t.wait_idle());
    EXPECT_EQ(t.text_at(25, 20, 30), "Kaikkia sijoja ei ole veikattu") << t.screen_text();
    // Esc and x sent together arrive within the delay and count as Alt-X, which leaves the form.
    t.send("\x1bx");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(TermProcess, FailureToStartThrows) {
    Options missing = sh("true");
    missing.program = "/nonexistent/program";
    // A program that cannot be started must surface as an exception from the constructor, not as
    // an exit status a test could take for the program's own.
    EXPECT_THROW(Term{missing}, std::runtime_error);
    Options bad_dir = sh("true");
    bad_dir.dir = "/nonexistent/dir";
    EXPECT_THROW(Term{bad_dir}, std::runtime_error);
    EXPECT_THROW(e2e::run_piped(missing, ""), std::runtime_error);
}

TEST(TermDir, RunsInItsDirectoryAndRemovesOnlyItsOwn) {
    // The length is given because the bytes include a NUL, at which a plain literal would be cut
    // to "a".
    const std::string bytes("a\0\xff\n", 4);
    std::string path;
    {
        // The read makes the script wait until in.bin has been written and the first checks are
        // done.
        Term t(sh("read go; cat in.bin > out.bin; mkdir sub; pwd -P"));
        path = t.dir();
        EXPECT_TRUE(fs::is_directory(path));
        t.write_file("in.bin", bytes);
        EXPECT_TRUE(t.file_exists("in.bin"));
        EXPECT_FALSE(t.file_exists("out.bin"));
        t.send("\n");
        ASSERT_EQ(t.wait_exit(), 0) << t.screen_text();
        EXPECT_EQ(t.read_file("out.bin"), bytes);
        EXPECT_EQ(t.list_dir(), (std::vector<std::string>{"in.bin", "out.bin", "sub"}));
        // pwd -P prints the path with symbolic links resolved, so the expected one must be
        // resolved as well.
        EXPECT_NE(t.screen_text().find(fs::canonical(path).string()), std::string::npos)
            << t.screen_text();
        EXPECT_THROW(t.read_file("missing"), std::runtime_error);
    }
    EXPECT_FALSE(fs::exists(path));

    // A directory passed in stays when the Term goes, as the file read after its scope shows.
    e2e::Dir mine;
    {
        Options o = sh("echo x > made");
        o.dir = mine.path();
        Term t(o);
        ASSERT_EQ(t.wait_exit(), 0);
        EXPECT_EQ(t.dir(), mine.path());
    }
    EXPECT_EQ(mine.read_file("made"), "x\n");
}

TEST(Piped, OutputErrorAndStatus) {
    // 1 MiB is well beyond the usual pipe capacity, so neither side can finish without the other
    // reading.
    const std::string big(1 << 20, 'q');
    struct Case {
        std::string script, input, out, err;
        int status;
    };
    const Case cases[] = {
        {"tr a-z A-Z", "hello\n", "HELLO\n", "", 0},
        {"echo oops >&2; exit 4", "", "", "oops\n", 4},
        {"kill -TERM $$", "", "", "", e2e::killed_by(SIGTERM)},
        // Neither stream is a terminal, and there is no terminal to open.
        {"test -t 0 || echo in; test -t 1 || echo out; (: </dev/tty) 2>/dev/null || echo notty",
         "", "in\nout\nnotty\n", "", 0},
        {"cat", big, big, "", 0},  // both pipes full at once must not deadlock
        {"true", big, "", "", 0},  // input nobody reads must not kill us
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        e2e::Piped p = e2e::run_piped(sh(c.script), c.input);
        EXPECT_EQ(p.status, c.status);
        // Compared as a bool so that a failure prints the size and the first 80 bytes, not two
        // strings of 1 MiB.
        EXPECT_TRUE(p.out == c.out) << p.out.size() << " bytes: " << p.out.substr(0, 80);
        EXPECT_EQ(p.err, c.err);
    }
}

TEST(Piped, EnvironmentIsFixedAndExtendable) {
    // What the machine running the tests has must not reach the program.
    EnvOverride lc_all("LC_ALL", "C"), lc_ctype("LC_CTYPE", "POSIX"), columns("COLUMNS", "12"),
        term("TERM", "dumb");
    e2e::Dir dir;
    // The form ${X-unset} prints "unset" for a missing variable but nothing for an empty one, so
    // the two cannot be confused.
    Options o = sh(R"sh(printf '%s|' "$TERM" "$LANG" "${LC_ALL-unset}" "${LC_CTYPE-unset}" \
"${COLUMNS-unset}" "${HOME-unset}" "$LC_MESSAGES" "$FOO"; pwd -P)sh");
    // An entry is split at its first '=', giving FOO the value "x=y z". A name without '=' removes
    // the variable, so HOME prints as unset.
    o.env = {"FOO=x=y z", "HOME", "LC_MESSAGES=C"};
    o.dir = dir.path();
    e2e::Piped p = e2e::run_piped(o, "");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "xterm-256color|C.UTF-8|unset|unset|unset|unset|C|x=y z|" +
                         fs::canonical(dir.path()).string() + "\n");
}

// A deadline a part of a millisecond away is not reached yet: a wait that
// took it for reached ended a 300 ms limit at 299 ms.
TEST(Deadlines, APartOfAMillisecondLeftIsOne) {
    using std::chrono::microseconds;
    auto now = std::chrono::steady_clock::now();
    // What is left is rounded up: 299001 us gives 300, and 1 us gives 1. A deadline reached or
    // passed gives 0, never a negative number.
    struct { microseconds ahead; int left; } cases[] = {
        {microseconds(900), 1}, {microseconds(1), 1},   {microseconds(300000), 300},
        {microseconds(299001), 300}, {microseconds(0), 0}, {microseconds(-1000), 0},
    };
    for (auto c : cases) EXPECT_EQ(e2e::ms_left(now + c.ahead, now), c.left) << c.ahead.count() << " us";
}

TEST(Piped, TimesOutEvenWithItsOutputClosed) {
    // The second script closes its output at once, so end of output alone must not be taken for
    // the end of the program, nor leave the wait without a limit.
    for (std::string script : {"sleep 100", "exec >&- 2>&-; sleep 100"}) {
        SCOPED_TRACE(script);
        auto t0 = std::chrono::steady_clock::now();
        e2e::Piped p = e2e::run_piped(sh(script), "", 300);
        EXPECT_EQ(p.status, e2e::kTimedOut);
        EXPECT_GE(ms_since(t0), 300);
        EXPECT_LT(ms_since(t0), 2300);
    }
}

// Gone or a zombie; a process kill() has dealt with either way.
bool dead_within(pid_t pid, int ms) {
    auto t0 = std::chrono::steady_clock::now();
    // Looks at least once, even with a limit of 0. A killed orphan may stay a zombie until its new
    // parent reaps it, so Z counts as dead.
    do {
        char state = proc_state(pid);
        if (state == '?' || state == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (ms_since(t0) < ms);
    return false;
}

// A timed-out program's own children must not outlive the test.
TEST(Timeout, TakesTheProgramsChildrenAlong) {
    // Prints the pid of the background sleep, then waits for it, so both processes are alive when
    // the limit runs out.
    const std::string script = "sleep 100 & echo $!; wait";
    pid_t child;
    {
        Term t(sh(script));
        ASSERT_TRUE(t.wait_for([&] { return !t.row(0).empty(); })) << t.screen_text();
        child = std::stoi(t.row(0));
        EXPECT_EQ(t.wait_exit(300), e2e::kTimedOut);
        EXPECT_TRUE(dead_within(child, 2000)) << child;
    }
    e2e::Piped p = e2e::run_piped(sh(script), "", 300);
    EXPECT_EQ(p.status, e2e::kTimedOut);
    // Output that came before the timeout is still handed back; the child's pid is read from it.
    ASSERT_FALSE(p.out.empty());
    child = std::stoi(p.out);
    EXPECT_TRUE(dead_within(child, 2000)) << child;
}

}  // namespace
