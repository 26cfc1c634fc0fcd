// The console before and after the form: the command line, the name
// question, the reading error and the closing lines.
#include "e2e.h"

using namespace e2e;

namespace {

Piped piped(std::vector<std::string> args, std::string_view input, Dir& dir) {
    Options o;
    o.args = std::move(args);
    o.dir = dir.path();
    return run_piped(o, input);
}

}  // namespace

TEST(Console, UsageLine) {
    const std::string usage = "K\xc3\xa4ytt\xc3\xb6: kurvio <veikkaustiedosto>\n";
    for (auto args : std::vector<std::vector<std::string>>{{"a", "b"}, {"a", "b", "c"}, {std::string(256, 'f')}}) {
        Dir dir;
        Piped p = piped(args, "", dir);
        EXPECT_EQ(p.out, usage);
        EXPECT_EQ(p.status, 0);
        EXPECT_TRUE(dir.list_dir().empty()) << "nothing may be asked or opened";
    }
    // 255 characters are accepted: the program goes on to the form.
    Dir dir;
    dir.write_file(kName, "ABC\r\n");
    Piped p = piped({std::string(255, 'f')}, "", dir);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, kNoTerminalLine);
}

TEST(Console, HelpAndVersionAnswerAndTouchNothing) {
    struct { std::string arg, first_line; } cases[] = {
        {"--help", "K\xc3\xa4ytt\xc3\xb6: kurvio <veikkaustiedosto>\n"},
        {"--version", "kurvio " KURVIO_VERSION "\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.arg);
        Dir dir;  // no kurvio.cfg: any other start would ask for the name
        Piped p = piped({c.arg}, "Matti\n", dir);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1), c.first_line);
        EXPECT_EQ(p.out.find('\x1b'), std::string::npos) << "no screen";
        EXPECT_EQ(p.err, "");
        EXPECT_TRUE(dir.list_dir().empty()) << "nothing asked, opened or written";
    }
    Dir dir;
    Piped help = piped({"--help"}, "", dir);
    for (const char* part : {"Esc", "Alt-X", "kurvio.cfg", "veikkaus.txt", "Paluuarvo on aina 0", "valinnainen",
                             "./-h", "./--help", "kurvio --version", "man kurvio"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // Beside another word they are file names again: the usage line.
    EXPECT_EQ(piped({"--help", "x"}, "", dir).out, "K\xc3\xa4ytt\xc3\xb6: kurvio <veikkaustiedosto>\n");
}

TEST(Console, AFileNamedLikeTheOptionsIsReachedByItsPath) {
    for (std::string name : {"--help", "--version"}) {
        SCOPED_TRACE(name);
        Session r(Files{{kName, "ABC\r\n"}, {name, "** ABC\r\n5\r\n"}}, 80, 25, {"./" + name});
        ASSERT_TRUE(r.form_up()) << r.t().screen_text();
        EXPECT_EQ(r.at(10, form::place_row(0), 12), " 5       7.3") << r.t().screen_text();
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

TEST(Console, NameQuestionInATerminal) {
    Session r(Files{});
    Term& t = r.t();
    ASSERT_TRUE(t.wait_text(0, "Veikkaajan etu- ja sukunimi:"));
    t.send("\r");  // an empty answer asks again
    ASSERT_TRUE(t.wait_text(1, "Veikkaajan etu- ja sukunimi:")) << t.screen_text();
    t.send("M\xc3\xa4kinen Matti\r");
    ASSERT_TRUE(r.form_up()) << t.screen_text();
    EXPECT_EQ(r.dir.read_file(kName), "M\x84kinen Matti\r\n");
    EXPECT_EQ(r.at(13, form::kNameRow, 13), "M\xc3\xa4kinen Matti");
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
}

TEST(Console, NameQuestionTypedAsKeySequences) {
    // xterm with modifyOtherKeys, and the CSI u form, send capitals as
    // sequences; a key that types nothing leaves nothing in the name.
    struct { const char* what; std::string typed; } cases[] = {
        {"modifyOtherKeys", "\x1b[27;2;77~atti"},
        {"CSI u, and Left on the way", "\x1b[77;2uat\x1b[Dti"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session r(Files{});
        Term& t = r.t();
        ASSERT_TRUE(t.wait_text(0, "Veikkaajan etu- ja sukunimi:"));
        t.send(c.typed + "\r");
        ASSERT_TRUE(r.form_up()) << t.screen_text();
        EXPECT_EQ(r.dir.read_file(kName), "Matti\r\n");
        EXPECT_EQ(r.at(17, form::kNameRow, 6), "Matti ");
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

TEST(Console, NameQuestionEdges) {
    {   // input ends before any line: a line end, no name file, status 0
        Dir dir;
        Piped p = piped({}, "", dir);
        EXPECT_EQ(p.out, "Veikkaajan etu- ja sukunimi: \n");
        EXPECT_EQ(p.status, 0);
        EXPECT_FALSE(dir.file_exists(kName));
    }
    {   // a long answer is stored as its first 253 characters without a line end
        Dir dir;
        Piped p = piped({}, std::string(300, 'n') + "\n", dir);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(dir.read_file(kName), std::string(253, 'n'));
    }
    {   // the name file cannot be created
        Dir dir;
        ASSERT_EQ(symlink("no/such/dir/x", (dir.path() + "/" + kName).c_str()), 0);
        Piped p = piped({}, "Matti\n", dir);
        EXPECT_EQ(p.out, "Veikkaajan etu- ja sukunimi: Nimitiedoston kurvio.cfg avaaminen ep\xc3\xa4onnistui.\n");
        EXPECT_EQ(p.status, 0);
    }
}

TEST(Console, ALatin1Terminal) {
    std::string locpath = latin1_locale();
    if (locpath.empty()) GTEST_SKIP() << "no localedef";
    Options o;
    o.env = {locpath, "LANG=fi_FI.ISO-8859-1"};
    Dir dir;
    o.dir = dir.path();
    o.args = {"a", "b"};
    EXPECT_EQ(run_piped(o).out, "K\xe4ytt\xf6: kurvio <veikkaustiedosto>\n");
    o.args = {};
    Piped p = run_piped(o, "M\xe4kinen\n");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(dir.read_file(kName), "M\x84kinen\r\n");
}

TEST(Console, ReadingErrorStopsBeforeTheScreen) {
    Dir dir;
    dir.write_file(kName, "ABC\r\n");
    dir.write_file("bad.txt", "** ABC\r\n5\r\n27\r\n");
    Piped p = piped({"bad.txt"}, "", dir);
    EXPECT_EQ(p.out, "Virhe veikkaustiedoston luvussa, tarkista tai poista tiedosto 'bad.txt'.\n");
    EXPECT_EQ(p.status, 0);
}

// The closing line after a save, and its name as typed, are tested with
// the saves themselves.
TEST(Console, ClosingLineAndTheTerminalGivenBack) {
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.t().row(0), "");
    EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu");
    for (int y = 2; y < 25; ++y) EXPECT_EQ(r.t().row(y), "") << y;
    EXPECT_EQ(r.t().cursor(), std::make_pair(0, 2));
    EXPECT_TRUE(r.t().cursor_visible());
    EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
    EXPECT_FALSE(r.dir.file_exists(kPrediction));
}

TEST(Console, RawModeWhileTheFormIsUp) {
    Session r;
    ASSERT_TRUE(r.form_up());
    termios raw = r.t().settings();
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) << "no echo, line editing or signal keys";
    EXPECT_FALSE(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON)) << "no translation of input";
    EXPECT_FALSE(raw.c_oflag & OPOST) << "no translation of output";
    // Pastes are bracketed while the form is up, and only then; the user's
    // own Alt setting (xterm's metaSendsEscape) is never touched.
    // The mode as found is saved first, and restored where the terminal can.
    EXPECT_NE(r.t().raw().find("\x1b[?2004s\x1b[?2004h"), std::string::npos);
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_GT(r.t().raw().rfind("\x1b[?2004l\x1b[?2004r"), r.t().raw().find("\x1b[?2004h"));
    EXPECT_EQ(r.t().raw().find("\x1b[?1036"), std::string::npos);
}

TEST(Console, SignalsGiveTheTerminalBack) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        Session r;
        ASSERT_TRUE(r.form_up());
        EXPECT_FALSE(same_settings(r.t().settings(), r.t().initial_settings())) << "raw mode while the form is up";
        r.t().kill(sig);
        EXPECT_EQ(r.wait_exit(), 0) << sig;
        EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings())) << sig;
        EXPECT_TRUE(r.t().cursor_visible());
        EXPECT_FALSE(r.dir.file_exists(kPrediction));
    }
}

TEST(Console, TheExitSendsWhatItNeedsOnce) {
    // Back to where wm_init found the cursor, the screen cleared in the
    // terminal's own colours with the cursor kept, the closing line on row 2;
    // the cursor, never hidden, is not shown again. A TERM with no entry
    // gets the built-in sequences, so the bytes are known whatever terminfo
    // the machine has.
    Session r({{kName, "ABC\r\n"}}, 80, 25, {}, {"TERM=kurvio-test-no-such-terminal"});
    ASSERT_TRUE(r.form_up());
    r.t().clear_raw();
    r.t().send(kAltX);
    EXPECT_EQ(r.t().wait_exit(), 0);
    const std::string& raw = r.t().raw();
    EXPECT_EQ(raw, "\x1b" "8\x1b[0m\x1b" "7\x1b[H\x1b[2J\x1b" "8\x1b[2H\x1b[?2004l\x1b[?2004r"
                   "Veikkausta ei talletettu\r\n");
    auto count = [&](const std::string& seq) {
        int n = 0;
        for (auto at = raw.find(seq); at != std::string::npos; at = raw.find(seq, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\x1b[?25h"), 0);
    EXPECT_EQ(count("\x1b[0m"), 1);
}
