// Input that never ends or never comes: an endless name line, a long line
// typed at the terminal, files that are not files. Each must let the
// program go on within a bounded time.
#include "e2e.h"

#include <csignal>
#include <sys/stat.h>

using namespace e2e;

namespace {

constexpr int kGenerous = 10000;  // ms: a loaded machine is slow, a hang is forever

// The program with its standard input redirected by the shell.
Options with_input(const Dir& dir, const std::string& redirect) {
    Options o;
    o.dir = dir.path();
    o.program = "/bin/sh";
    o.args = {"-c", std::string("exec ") + KURVIO_BIN + " " + redirect};
    return o;
}

}  // namespace

TEST(BadInput, AnEndlessNameLine) {
    // Without a name file the question reads one piece of the line, 253
    // NULs, and the form comes up; nothing more of the line is read for it.
    Dir dir;
    Term t(with_input(dir, "</dev/zero"));
    ASSERT_TRUE(t.wait_text((t.rows() - form::kHeight) / 2 + form::kAltXHelpRow, "Alt-X  Poistu tallettamatta", kGenerous)) << t.screen_text();
    EXPECT_EQ(dir.read_file(kName), std::string(253, '\0'));
    t.kill(SIGTERM);  // the keys never end either: only a signal stops it
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(BadInput, TheRestOfALongTypedLineIsNoKeys) {
    // At the terminal the 253 characters are the name; what follows on the
    // line is thrown away, so its '-' does not leave the form.
    Session r(Files{});
    Term& t = r.t();
    ASSERT_TRUE(t.wait_text(0, "Veikkaajan etu- ja sukunimi:"));
    t.send(std::string(253, 'n') + "5-\r");
    ASSERT_TRUE(r.form_up()) << t.screen_text();
    EXPECT_EQ(r.dir.read_file(kName), std::string(253, 'n'));
    EXPECT_FALSE(t.wait_for([&] { return t.exited(); }, 300)) << "the '-' was read as a key";
    EXPECT_EQ(r.at(form::kPredictionColumn, form::place_row(0), 2), "  ") << "the '5' was read as a key";
    t.send(kAltX);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_NE(t.screen_text().find("Veikkausta ei talletettu"), std::string::npos);
}

TEST(BadInput, FilesThatAreNotFiles) {
    // A FIFO would wait for a writer, a folder holds no lines: each is a file
    // that cannot be opened. The prediction file gives the empty form; for
    // the name file the question comes and the creation fails.
    const std::string asked = "Veikkaajan etu- ja sukunimi: ";
    const std::string failed = "Nimitiedoston kurvio.cfg avaaminen ep\xc3\xa4onnistui.\n";
    struct { const char* what; std::string name; bool fifo; std::string out; } cases[] = {
        {"a FIFO as the prediction file", kPrediction, true, kNoTerminalLine},
        {"a FIFO as the name file", kName, true, asked + failed},
        {"a folder as the name file", kName, false, asked + failed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dir dir;
        if (c.name != kName) dir.write_file(kName, "ABC\r\n");
        std::string path = dir.path() + "/" + c.name;
        ASSERT_EQ(c.fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0);
        Options o;
        o.dir = dir.path();
        Piped p = run_piped(o, "Matti\n", kGenerous);
        EXPECT_EQ(p.status, 0) << "ended by itself, in time";
        EXPECT_NE(p.out.find(c.out), std::string::npos) << p.out;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(c.fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true) << "left as it was";
    }
}
