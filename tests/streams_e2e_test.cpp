// Where the form goes and where the console goes when the program's
// standard streams are redirected, and a run with no terminal at all.
#include "e2e.h"

#include <functional>

using namespace e2e;

namespace {

const std::string kClosingSaved = "Veikkaus kirjoitettu tiedostoon 'veikkaus.txt'.\n";
const std::string kQuestion = "Veikkaajan etu- ja sukunimi: ";
const std::string kNoTerminal = kNoTerminalLine;
const char kSix[] = "** %s\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";

std::string saved_for(const std::string& name) {
    char b[512];
    snprintf(b, sizeof b, kSix, name.c_str());
    return b;
}

}  // namespace

// The form is drawn on the controlling terminal and read from it, in raw
// mode, whichever standard stream points elsewhere; the console lines go to
// standard output and the name is read from standard input, wherever they
// point.
TEST(Streams, RedirectedStreamsLeaveTheFormOnTheTerminal) {
    struct Case {
        const char* what;
        Files files;
        std::function<void(Options&)> redirect;
        std::string name;  // as the name file ends up holding it
        // What standard output got, when it is not the terminal.
        std::function<std::string(Session&)> console;
    };
    Case cases[] = {
        {"output to a file", {{kName, "ABC\r\n"}}, [](Options& o) { o.stdout_file = "out.txt"; }, "ABC",
         [](Session& r) { return r.t().read_file("out.txt"); }},
        {"output to a pipe", {{kName, "ABC\r\n"}}, [](Options& o) { o.stdout_pipe = true; }, "ABC",
         [](Session& r) { return r.t().piped_out(); }},
        {"the name from a pipe", {},
         [](Options& o) {
             o.stdin_pipe = true;
             o.stdin_bytes = "Matti\n";
         },
         "Matti", nullptr},
        {"the name and the output through pipes", {},
         [](Options& o) {
             o.stdin_pipe = true;
             o.stdin_bytes = "Matti\n";
             o.stdout_pipe = true;
         },
         "Matti", [](Session& r) { return r.t().piped_out(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        c.redirect(o);
        Session r(c.files, o);
        if (!r.form_up()) {
            ADD_FAILURE() << "the form is not up on the terminal\n" << r.screen();
            continue;
        }
        EXPECT_TRUE(r.wait_at((form::kWidth - static_cast<int>(c.name.size())) / 2, form::kNameRow, c.name));
        termios raw = r.t().settings();
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON)) << "raw mode on the terminal";
        EXPECT_FALSE(raw.c_oflag & OPOST);
        r.keys({"5", kDown, "12", kDown, "1", kDown, "26", kDown, "3", kDown, "9"});
        EXPECT_TRUE(r.wait_at(form::kForecastTotalColumn, form::kTotalsRow, "   464.6")) << r.screen();
        r.keys({kEsc});
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.dir.read_file(kPrediction), saved_for(c.name));
        EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
        if (c.console) {
            std::string asked = c.files.empty() ? kQuestion : "";
            EXPECT_EQ(c.console(r), asked + kClosingSaved) << "only the console's lines";
            EXPECT_EQ(r.t().row(1), "") << "the closing line is not the terminal's";
        } else {
            EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon 'veikkaus.txt'.");
        }
        EXPECT_EQ(r.dir.read_file(kName), c.name + "\r\n");
    }
}

// Endless NUL bytes on standard input: the name is the first 253 of them,
// as any over-long line, and the form then waits for keys from the
// terminal rather than reading NUL keys for ever.
TEST(Streams, ANameFromDevZeroThenKeysFromTheTerminal) {
    Options o;
    o.stdin_file = "/dev/zero";
    Session r(Files{}, o);
    ASSERT_TRUE(r.form_up()) << "the form came up and waits for a key\n" << r.screen();
    EXPECT_EQ(r.dir.read_file(kName), std::string(253, '\0'));
    r.keys({"5"});
    EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(0), " 5       7.3"));
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
}

// No terminal at all (a cron job, ssh without -t): the console phase runs
// as ever, then one line says why the form cannot come; no byte of any
// escape sequence is written.
TEST(Streams, NoTerminalAtAll) {
    struct { const char* what; Files files; std::string input, out, name_file; } cases[] = {
        {"the name file there", {{kName, "ABC\r\n"}}, "", kNoTerminal, "ABC\r\n"},
        {"the name asked", {}, "Matti\n", kQuestion + kNoTerminal, "Matti\r\n"},
        {"a prediction read", {{kName, "ABC\r\n"}, {kPrediction, saved_for("ABC")}}, "", kNoTerminal, "ABC\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dir dir;
        for (auto& [name, bytes] : c.files) dir.write_file(name, bytes);
        Options o;
        o.dir = dir.path();
        Piped p = run_piped(o, c.input);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(dir.read_file(kName), c.name_file);
    }
}
