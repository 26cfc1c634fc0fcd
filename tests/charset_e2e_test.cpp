// The terminal's charset end to end: one the locale names, built in, and
// the C locale's, which names none, learned from the terminal.
#include "e2e.h"

#include <fstream>
#include <sstream>

using namespace e2e;

namespace {

constexpr char kQuestion[] = "Veikkaajan etu- ja sukunimi:";

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// A run in the C locale on a terminal that shows `charset` (empty: UTF-8).
Options c_locale(const std::string& charset) {
    Options o;
    o.env = {"LANG=C"};
    o.charset = charset;
    return o;
}

}  // namespace

// A Latin-2 terminal: its letters both ways, with no converter module
// opened, as a system without the C library's modules has none.
TEST(Charset, ALatin2TerminalWithoutAConverter) {
    std::string locpath = latin2_locale();
    if (locpath.empty()) GTEST_SKIP() << "no localedef";
    if (!have_strace()) GTEST_SKIP() << "strace (package strace) is not installed";
    // The leak checker of a sanitized build cannot work under a tracer;
    // every other run checks for leaks.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string no_leak_check = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
    Session r(Files{}, 80, 25, {"-f", "-qq", "-e", "trace=openat", "-o", "trace.txt", KURVIO_BIN},
              {locpath, "LANG=fi_FI.ISO-8859-2", no_leak_check}, "strace");
    Term& t = r.t();
    ASSERT_TRUE(t.wait_text(0, kQuestion)) << t.screen_text();
    // ä ö Ö as in Latin-1; 0xE0 is ŕ here, which CP850 lacks.
    t.send("M\xe4k\xf6 \xd6 \xe0\r");
    ASSERT_TRUE(t.wait_text(r.oy + form::kAltXHelpRow, "Alt-X  Poistu tallettamatta")) << t.screen_text();
    EXPECT_EQ(r.dir.read_file(kName), "M\x84k\x94 \x99 ?\r\n");
    EXPECT_TRUE(r.wait_at(16, form::kNameRow, "M\xc3\xa4k\xc3\xb6 \xc3\x96 ?"));
    t.send(kAltX);
    EXPECT_EQ(r.wait_exit(), 0);
    std::string trace = r.dir.read_file("trace.txt");
    EXPECT_NE(trace.find("\"kurvio.cfg\""), std::string::npos) << "the trace has the program's opens:\n" << trace;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.find("/gconv/"), std::string::npos) << "a converter: " << line;
}

// The C locale names no charset: the terminal is asked, and the name typed,
// the form drawn and the eighth-bit Alt-X follow what it showed.
TEST(Charset, TheCLocaleLearnsTheTerminal) {
    struct {
        const char* what;
        std::string charset;        // the terminal's; empty: UTF-8
        std::string typed, alt_x;   // a name and Alt-X as that terminal sends them
    } cases[] = {
        {"8-bit", "ISO-8859-1", "Meik\xe4l\xe4inen \xd6", "\xf8"},
        {"UTF-8", "", "Meik\xc3\xa4l\xc3\xa4inen \xc3\x96", "\xc3\xb8"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session r(Files{}, c_locale(c.charset));
        Term& t = r.t();
        ASSERT_TRUE(t.wait_text(0, kQuestion)) << t.screen_text();
        EXPECT_EQ(t.row(0), kQuestion) << "nothing of the question to the terminal is left";
        EXPECT_EQ(t.cursor(), std::make_pair(29, 0));
        t.send(c.typed + "\r");
        ASSERT_TRUE(r.form_up()) << t.screen_text();
        EXPECT_EQ(r.dir.read_file(kName), "Meik\x84l\x84inen \x99\r\n");
        EXPECT_EQ(r.at(13, form::kNameRow, 13), "Meik\xc3\xa4l\xc3\xa4inen \xc3\x96");
        t.send(c.alt_x);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(t.row(1), "Veikkausta ei talletettu");
    }
}

TEST(Charset, TheCLocaleSizeText) {
    for (std::string charset : {"ISO-8859-1", ""}) {
        SCOPED_TRACE(charset);
        Options o = c_locale(charset);
        o.cols = 50;
        o.rows = 19;
        Session r({{kName, "ABC\r\n"}}, o);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.t().row(0), "Vaadittu n\xc3\xa4yt\xc3\xb6n minimikoko on 40*20 merkki\xc3\xa4") << r.screen();
    }
}

// Standard input and output a pipe: the terminal is asked where the form
// takes it over, and the form follows its answer.
TEST(Charset, TheCLocaleAsksTheFormsTerminal) {
    for (std::string charset : {"ISO-8859-1", ""}) {
        SCOPED_TRACE(charset);
        Options o = c_locale(charset);
        o.stdin_pipe = true;
        o.stdout_pipe = true;
        Session r({{kName, "Meik\x84l\x84inen\r\n"}}, o);
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_EQ(r.at(14, form::kNameRow, 11), "Meik\xc3\xa4l\xc3\xa4inen");
        r.t().send(charset.empty() ? "\xc3\xb8" : "\xf8");
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

namespace {

constexpr char kProbe[] = "\x1b[6n";

// A C-locale run whose terminal answers the charset question `delay_ms`
// late, as over a slow link.
Options late_answer(const std::string& charset, int delay_ms) {
    Options o = c_locale(charset);
    o.reply_delay_ms = delay_ms;
    return o;
}

bool probe_sent(Term& t) {
    return t.wait_for([&] { return t.raw().find(kProbe) != std::string::npos; });
}

}  // namespace

// The wait for the answer is the program's time at the terminal like the
// form's: a signal gives the terminal back as found, and Ctrl-S, which is
// no flow control then, holds nothing up.
TEST(Charset, TheQuestionsWaitIsCoveredLikeTheForm) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        Session r(Files{}, late_answer("", 2000));
        Term& t = r.t();
        ASSERT_TRUE(probe_sent(t)) << testing::PrintToString(t.raw());
        t.kill(sig);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_TRUE(same_settings(t.settings(), t.initial_settings()))
            << "lflag " << std::hex << t.settings().c_lflag << " was " << t.initial_settings().c_lflag;
    }
    Session r(Files{}, late_answer("", 300));
    Term& t = r.t();
    ASSERT_TRUE(probe_sent(t));
    t.send("\x13");
    ASSERT_TRUE(t.wait_text(0, kQuestion)) << "Ctrl-S held the program up\n" << t.screen_text();
    t.send("Maija\r");
    ASSERT_TRUE(r.form_up()) << t.screen_text();
    EXPECT_EQ(r.dir.read_file(kName), "Maija\r\n") << "Ctrl-S is no part of the name";
    t.send(kAltX);
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_TRUE(same_settings(t.settings(), t.initial_settings()));
}

// A name typed while the program starts, before and around the question,
// is the name, as it is where the locale names the charset.
TEST(Charset, ANameTypedAheadIsKept) {
    for (const char* lang : {"LANG=C", "LANG=C.UTF-8"}) {
        SCOPED_TRACE(lang);
        Options o;
        o.env = {lang};
        Session r(Files{}, o);
        Term& t = r.t();
        t.send("Maija Meik\xc3\xa4l\xc3\xa4inen\r");
        ASSERT_TRUE(r.form_up()) << t.screen_text();
        EXPECT_EQ(r.dir.read_file(kName), "Maija Meik\x84l\x84inen\r\n");
        EXPECT_EQ(r.at(11, form::kNameRow, 17), "Maija Meik\xc3\xa4l\xc3\xa4inen");
        t.send(kAltX);
        EXPECT_EQ(r.wait_exit(), 0);
    }
    {   // a line longer than the name's bytes: the rest of it is no keys
        Session r(Files{}, c_locale(""));
        r.t().send(std::string(kNameMax * 16, 'A') + "12\r");
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_EQ(r.dir.read_file(kName), std::string(kNameMax, 'A'));
        EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(0), "  "));
        r.t().send(kAltX);
        EXPECT_EQ(r.wait_exit(), 0);
    }
    // The name known: keys typed ahead are the form's.
    Session r({{kName, "ABC\r\n"}}, c_locale(""));
    r.t().send("12");
    ASSERT_TRUE(r.form_up()) << r.screen();
    EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(0), "12"));
    r.t().send(kAltX);
    EXPECT_EQ(r.wait_exit(), 0);
}

// An 8-bit terminal over a slow link: its answer comes a second late, while
// the name is typed, or once the form is up. It is never shown, the name is
// stored in CP850 once the answer is known, the form is drawn in Latin-1,
// and the eighth-bit Alt-X leaves.
TEST(Charset, ALateAnswerIsTakenWheneverItComes) {
    {
        Session r(Files{}, late_answer("ISO-8859-1", 1000));
        Term& t = r.t();
        ASSERT_TRUE(t.wait_text(0, kQuestion)) << t.screen_text();
        t.send("Meik\xe4l\xe4inen\r");  // before the answer
        ASSERT_TRUE(r.form_up()) << t.screen_text();
        EXPECT_EQ(r.dir.read_file(kName), "Meik\x84l\x84inen\r\n");
        EXPECT_TRUE(r.wait_at(14, form::kNameRow, "Meik\xc3\xa4l\xc3\xa4inen"));
        t.send("\xf8");
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(t.row(1), "Veikkausta ei talletettu");
        EXPECT_EQ(t.raw().find(";3R"), std::string::npos) << "the answer was echoed";
        EXPECT_TRUE(same_settings(t.settings(), t.initial_settings()));
    }
    {   // the name known: the form is up before the answer
        Session r({{kName, "Meik\x84l\x84inen\r\n"}}, late_answer("ISO-8859-1", 1000));
        Term& t = r.t();
        ASSERT_TRUE(r.wait_at(14, form::kNameRow, "Meik\xc3\xa4l\xc3\xa4inen")) << "drawn again in Latin-1";
        t.send("\xf8");
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(t.raw().find(";3R"), std::string::npos);
    }
}

namespace {
// Whether the process has children still (the shell's program running).
bool has_children(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::string line;
    return std::getline(f, line) && !line.empty();
}
}  // namespace

// A run that ends before the answer comes (the window too small) waits for
// it, so that it does not land on the line of the shell that ran it.
TEST(Charset, ARunThatEndsAtOnceTakesItsLateAnswer) {
    Options o = late_answer("", 1000);
    o.cols = 50;
    o.rows = 19;
    o.program = "/bin/sh";
    o.args = {"-c", std::string(KURVIO_BIN) + "; read line; echo \"[$line]\""};
    Session r({{kName, "ABC\r\n"}}, o);
    Term& t = r.t();
    ASSERT_TRUE(t.wait_text(0, "Vaadittu n\xc3\xa4yt\xc3\xb6n minimikoko on 40*20 merkki\xc3\xa4")) << t.screen_text();
    // The answer goes out, and the program is gone: the shell reads next.
    ASSERT_TRUE(t.wait_for([&] { return !t.replies_held() && !has_children(t.pid()); })) << t.screen_text();
    t.send("\r");
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(t.raw().find(";2R"), std::string::npos) << testing::PrintToString(t.raw());
    EXPECT_NE(t.raw().find("[]"), std::string::npos) << "the shell read an empty line";
}

// A terminal that never answers is asked once a run, not again where the
// form takes it over, and taken as UTF-8.
TEST(Charset, ATerminalThatNeverAnswersIsAskedOnce) {
    Session r({{kName, "Meik\x84l\x84inen\r\n"}}, late_answer("", 60000));
    Term& t = r.t();
    ASSERT_TRUE(r.form_up()) << t.screen_text();
    EXPECT_TRUE(r.wait_at(14, form::kNameRow, "Meik\xc3\xa4l\xc3\xa4inen"));
    std::string sent = t.raw();
    std::size_t first = sent.find(kProbe);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(sent.find(kProbe, first + 1), std::string::npos) << testing::PrintToString(sent);
    t.send(kAltX);
    EXPECT_EQ(r.wait_exit(), 0);
}

// The command line is checked first: a wrong one prints the usage line and
// nothing else, no question to the terminal before it.
TEST(Charset, TheUsageLineComesBeforeAnyQuestion) {
    Options o = c_locale("");
    o.args = {"a", "b"};
    Session r(Files{}, o);
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(testing::PrintToString(r.t().raw()),
              testing::PrintToString(std::string("K\xc3\xa4ytt\xc3\xb6: kurvio <veikkaustiedosto>\r\n")));
}
