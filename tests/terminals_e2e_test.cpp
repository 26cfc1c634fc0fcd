// The bytes real terminals send besides the plain keys: Alt+letter in every
// form, a paste, mouse reports, and the interrupt and suspend characters.
#include "e2e.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

using namespace e2e;

namespace {

constexpr int kLong = 10000;  // ms: generous on a loaded machine
const char kSaved[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
const char kOld[] = "** OLD\r\n1\r\n";

// The program started through a wrapper (a shell, setsid), with a name
// file ready in dir.
Options wrapped(const Dir& dir, const std::string& program, std::vector<std::string> args) {
    dir.write_file(kName, "ABC\r\n");
    Options o;
    o.dir = dir.path();
    o.program = program;
    o.args = std::move(args);
    o.env = {"ESCDELAY=25"};
    return o;
}

std::vector<std::string> locale_env(bool latin1) {
    if (!latin1) return {};
    return {latin1_locale(), "LANG=fi_FI.ISO-8859-1"};
}

// The text the form's cells hold, from window column x on the six place rows.
std::vector<std::string> column(Session& r, int x) {
    std::vector<std::string> out;
    for (int i = 0; i < 6; ++i) out.push_back(r.at(x, i + 4, 2));
    return out;
}

using Column = std::vector<std::string>;

// Whether the system's terminfo folders hold an entry for `term`.
bool have_entry(const std::string& term) {
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        if (std::filesystem::exists(std::string(dir) + "/" + term[0] + "/" + term)) return true;
    return false;
}
const Column kSavedColumn = {" 5", "12", " 1", "26", " 3", " 9"};

}  // namespace

TEST(Terminals, AltXInEveryFormItComes) {
    struct { const char* what; bool latin1; std::string bytes; } cases[] = {
        {"ESC prefix", false, "\x1bx"},
        {"eighth bit, UTF-8", false, "\xc3\xb8"},
        {"eighth bit with Shift, UTF-8", false, "\xc3\x98"},
        {"modifyOtherKeys", false, "\x1b[27;3;120~"},
        {"CSI u", false, "\x1b[120;3u"},
        {"ESC prefix, Latin-1", true, "\x1bx"},
        {"eighth bit, Latin-1", true, "\xf8"},
        {"eighth bit with Shift, Latin-1", true, "\xd8"},
        {"modifyOtherKeys, Latin-1", true, "\x1b[27;3;120~"},
        {"CSI u, Latin-1", true, "\x1b[120;3u"},
    };
    for (auto& c : cases) {
        if (c.latin1 && latin1_locale().empty()) GTEST_SKIP() << "no localedef";
        Session r({{kName, "ABC\r\n"}, {kPrediction, kOld}}, 80, 25, {}, locale_env(c.latin1));
        ASSERT_TRUE(r.form_up()) << c.what << "\n" << r.screen();
        r.keys({"2"});
        r.t().send(c.bytes);
        EXPECT_EQ(r.t().wait_exit(kLong), 0) << c.what;
        EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu") << c.what;
        EXPECT_EQ(r.dir.read_file(kPrediction), kOld) << c.what;
    }
}

TEST(Terminals, AltDigitsInOtherForms) {
    // Alt-N Alt-M type "12", Alt-M Alt-B "20" on the next row.
    struct { const char* what; bool latin1; std::string n, m, b; } cases[] = {
        {"eighth bit, UTF-8", false, "\xc3\xae", "\xc3\xad", "\xc3\xa2"},
        {"eighth bit with Shift, UTF-8", false, "\xc3\x8e", "\xc3\x8d", "\xc3\x82"},
        {"eighth bit, Latin-1", true, "\xee", "\xed", "\xe2"},
        {"modifyOtherKeys", false, "\x1b[27;3;110~", "\x1b[27;3;109~", "\x1b[27;3;98~"},
        {"CSI u", false, "\x1b[110;3u", "\x1b[109;3u", "\x1b[98;3u"},
    };
    for (auto& c : cases) {
        if (c.latin1 && latin1_locale().empty()) GTEST_SKIP() << "no localedef";
        Session r({{kName, "ABC\r\n"}}, 80, 25, {}, locale_env(c.latin1));
        ASSERT_TRUE(r.form_up()) << c.what;
        r.keys({c.n, c.m, kDown, c.m, c.b});
        EXPECT_EQ(r.at(10, 4, 2), "12") << c.what;
        EXPECT_EQ(r.at(10, 5, 2), "20") << c.what;
        r.keys({kAltX});
        EXPECT_EQ(r.t().wait_exit(kLong), 0) << c.what;
    }
}

TEST(Terminals, APasteNeverLeavesMovesOrDeletes) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
    ASSERT_TRUE(r.form_up());
    // '-' is Alt-X, P is Down, S and Backspace delete, Esc saves.
    r.t().send("\x1b[200~GP 2026-05-24\x1b[201~");
    r.t().send(kRight);  // typed after the paste: it shows the paste is read
    ASSERT_TRUE(r.t().wait_for([&] { return r.cursor() == std::make_pair(27, 4); }, kLong)) << r.screen();
    EXPECT_FALSE(r.t().exited());
    EXPECT_EQ(column(r, 10), kSavedColumn);
    r.t().send("\x1b[200~S\x7f\x1b[3~K\x1b[D\x1b\x1bx\x03\x1a-\x1b[201~");
    r.t().send("\x1b[B");
    ASSERT_TRUE(r.t().wait_for([&] { return r.cursor() == std::make_pair(27, 5); }, kLong)) << r.screen();
    EXPECT_FALSE(r.t().exited());
    EXPECT_EQ(column(r, 10), kSavedColumn);
    EXPECT_EQ(r.dir.read_file(kPrediction), kSaved);
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
    EXPECT_EQ(r.dir.read_file(kPrediction), kSaved);
}

// Most terminfo entries do not list bracketed paste, though their
// terminals have it; a paste there is text all the same.
TEST(Terminals, APasteIsTextWhateverTheEntryLists) {
    const char* terms[] = {"rxvt-unicode-256color", "xterm-kitty", "screen", "screen-256color"};
    int run = 0;
    for (const char* term : terms) {
        if (!have_entry(term)) {
            std::cout << "[ SKIPPED  ] no terminfo entry for " << term << " here\n";
            continue;
        }
        SCOPED_TRACE(term);
        ++run;
        Session r({{kName, "ABC\r\n"}}, 80, 25, {}, {std::string("TERM=") + term});
        ASSERT_TRUE(r.form_up());
        // '-' is Alt-X; P, H, M, K and S are Down, Up, Right, Left and Delete.
        r.t().paste("GP 1-P\rH2M-K\nS 3-");
        r.keys({kRight});  // typed after the paste: it shows the paste is read
        ASSERT_TRUE(r.wait_cursor(27, 6));
        EXPECT_FALSE(r.t().exited());
        EXPECT_EQ(column(r, 10), (Column{" 1", " 2", " 3", "  ", "  ", "  "}));
        r.keys({kAltX});
        EXPECT_EQ(r.t().wait_exit(kLong), 0);
        EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu");
    }
    if (run == 0) GTEST_SKIP() << "none of the entries is installed (ncurses-term has most)";
}

TEST(Terminals, PastedLinesFillTheForm) {
    for (std::string eol : {"\n", "\r\n", "\r"}) {
        Session r;
        ASSERT_TRUE(r.form_up());
        std::string text;
        for (const char* n : {"5", "12", "1", "26", "3", "9"}) text += (text.empty() ? "" : eol) + n;
        r.t().send("\x1b[200~" + text + "\x1b[201~");
        ASSERT_TRUE(r.t().wait_text(r.oy + 10, "464.6", kLong)) << testing::PrintToString(eol) << r.screen();
        EXPECT_EQ(column(r, 10), kSavedColumn);
        r.keys({kEsc});
        EXPECT_EQ(r.t().wait_exit(kLong), 0);
        EXPECT_EQ(r.dir.read_file(kPrediction), kSaved);
    }
}

TEST(Terminals, APasteThatNeverClosesEndsAtEscByHand) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
    ASSERT_TRUE(r.form_up());
    r.t().send("\x1b[200~1");  // the closing bracket never comes
    r.keys({kRight, "-"});
    ASSERT_TRUE(r.settle());
    EXPECT_FALSE(r.t().exited()) << "still in the paste: '-' is ignored";
    EXPECT_EQ(r.cursor(), std::make_pair(12, 4));
    r.keys({kEsc});  // a lone Esc ends the paste, and saves as Esc does
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
    EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon 'veikkaus.txt'.");
}

TEST(Terminals, MouseReportsAreNoKeys) {
    Session r;
    ASSERT_TRUE(r.form_up());
    // Clicks, as a terminal left in mouse mode (printf '\e[?1000h') reports
    // them: at the columns whose byte is '5' or '-', and with a raw byte past
    // 0x7F for a column beyond 95.
    struct { const char* what; std::string bytes; } reports[] = {
        {"X10 press and release at '5'", "\x1b[M \x35\x25\x1b[M#\x35\x25"},
        {"X10 at '-'", "\x1b[M \x2d\x25\x1b[M#\x2d\x25"},
        {"X10 past column 95", "\x1b[M \xc3\x35\x1b[M#\xc3\x35"},
        {"X10 split", "\x1b[M"},
        {"SGR", "\x1b[<0;53;5M\x1b[<0;53;5m"},
        {"urxvt", "\x1b[32;53;5M"},
    };
    bool right = false;
    for (auto& c : reports) {
        r.t().send(c.bytes);
        if (c.bytes == "\x1b[M") r.t().send(" 5%");
        right = !right;
        r.t().send(right ? kRight : kLeft);
        auto want = std::make_pair(right ? 27 : 12, 4);
        ASSERT_TRUE(r.t().wait_for([&] { return r.cursor() == want || r.t().exited(); }, kLong)) << c.what;
        ASSERT_FALSE(r.t().exited()) << c.what;
        EXPECT_EQ(r.cursor(), want) << c.what;
        EXPECT_EQ(column(r, 10), Column(6, "  ")) << c.what;
        EXPECT_EQ(column(r, 25), Column(6, "  ")) << c.what;
    }
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
}

TEST(Terminals, ControlStringsTypeNothing) {
    // Answers to another program's queries that arrive while the form reads
    // keys: a colour (OSC, ended by ST or BEL), a setting (DCS), and the
    // APC and PM forms. None of their digits lands in the cell.
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({"1"});
    const char* strings[] = {
        "\x1b]11;rgb:1111/2222/3333\x1b\\", "\x1b]10;rgb:1111/2222/3333\x07", "\x1bP1$r0;1m\x1b\\",
        "\x1b_Gi=31;OK\x1b\\", "\x1b^1-2\x1b\\",
    };
    for (const char* s : strings) {
        r.t().send(s);
        r.keys({"\x1b[C", "\x1b[D"});
        EXPECT_EQ(r.at(10, 4, 2), " 1") << testing::PrintToString(std::string(s));
        EXPECT_EQ(r.cursor(), std::make_pair(12, 4)) << testing::PrintToString(std::string(s));
        ASSERT_FALSE(r.t().exited()) << testing::PrintToString(std::string(s));
    }
    // The terminator parted from its ESC past the Esc wait, as a link may
    // deliver it: still no Esc, which would say the form is not complete.
    r.t().send("\x1b]11;rgb:1111/2222/3333\x1b");
    r.t().pump(60);
    r.keys({"\\", "\x1b[C", "\x1b[D"});
    EXPECT_EQ(r.at(0, form::kMessageRow, form::kWidth), std::string(form::kWidth, ' ')) << r.screen();
    EXPECT_EQ(r.at(10, 4, 2), " 1");
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
}

// Sends a key's bytes in pieces, 60 ms apart, as a remote link with
// jitter may deliver them.
void send_split(Session& r, std::initializer_list<const char*> pieces) {
    bool first = true;
    for (const char* p : pieces) {
        if (!first) r.t().pump(60);
        first = false;
        r.t().send(p);
    }
}

// Over ssh (SSH_CONNECTION set, no ESCDELAY) the Esc wait covers a key
// whose bytes come apart; with the form complete, an Esc would save and end.
TEST(Terminals, AKeySplitOnARemoteLinkIsThatKey) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}}, 80, 25, {},
              {"ESCDELAY", "SSH_CONNECTION=192.0.2.1 50000 192.0.2.2 22"});
    ASSERT_TRUE(r.form_up());
    send_split(r, {"\x1b", "[", "B"});  // Down
    ASSERT_TRUE(r.wait_cursor(12, 5));
    send_split(r, {"\x1b", "[", "3", "~"});  // Delete: "12" becomes " 1"
    ASSERT_TRUE(r.wait_at(10, 5, " 1"));
    r.keys({"2"});
    send_split(r, {"\x1b", "O", "M"});  // the keypad's Enter: the next row
    ASSERT_TRUE(r.wait_cursor(12, 6));
    EXPECT_FALSE(r.t().exited());
    EXPECT_EQ(column(r, 10), kSavedColumn);
    EXPECT_EQ(r.dir.read_file(kPrediction), kSaved);
    r.t().send(kEsc);  // a lone Esc still is Esc, after the longer wait
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
    EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon 'veikkaus.txt'.");
}

// Without ESCDELAY, on a local terminal, a lone Esc acts on its own.
TEST(Terminals, ALoneEscActsLocally) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}}, 80, 25, {},
              {"ESCDELAY", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "MOSH_SERVER_PID"});
    ASSERT_TRUE(r.form_up());
    r.t().send(kEsc);
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
    EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon 'veikkaus.txt'.");
}

TEST(Terminals, CtrlCLeavesWithoutSaving) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kOld}});
    ASSERT_TRUE(r.form_up());
    r.keys({"2", kDown, "3"});
    r.t().send("\x03");
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
    EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu");
    EXPECT_EQ(r.dir.read_file(kPrediction), kOld);
    EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
}

TEST(Terminals, TheCharactersComeFromTheTerminalSettings) {
    // Interrupt moved to Ctrl-T, suspend switched off: Ctrl-C and Ctrl-Z are
    // keys without a meaning, Ctrl-T leaves.
    Dir dir;
    Term t(wrapped(dir, "/bin/sh", {"-c", std::string("stty intr ^T susp undef && exec ") + KURVIO_BIN}));
    ASSERT_TRUE(t.wait_text(18, "Alt-X  Poistu tallettamatta", kLong)) << t.screen_text();
    t.send("\x03\x1a" "5");
    ASSERT_TRUE(t.wait_text(6, " 5       7.3", kLong)) << t.screen_text();
    EXPECT_FALSE(t.exited());
    t.send("\x14");
    EXPECT_EQ(t.wait_exit(kLong), 0);
    EXPECT_EQ(t.row(1), "Veikkausta ei talletettu");
    EXPECT_FALSE(dir.file_exists(kPrediction));
}

TEST(Terminals, CtrlZSuspendsAndContinueBringsTheFormBack) {
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({"5"});
    r.t().send("\x1a");
    ASSERT_TRUE(r.t().wait_for([&] { return same_settings(r.t().settings(), r.t().initial_settings()); }, kLong))
        << "stopped: the terminal is given back";
    // A continue sent before the stop has taken hold would be lost.
    ASSERT_TRUE(r.t().wait_for([&] { return r.t().stopped(); }, kLong));
    EXPECT_FALSE(r.t().exited());
    r.t().clear_raw();
    r.t().kill(SIGCONT);  // what fg sends
    ASSERT_TRUE(r.t().wait_for([&] { return !r.t().raw().empty(); }, kLong)) << "no repaint";
    ASSERT_TRUE(r.t().wait_text(r.oy + 1, "Kurvio '96", kLong)) << r.screen();
    ASSERT_TRUE(r.t().wait_text(r.oy + 4, " 5       7.3", kLong)) << r.screen();
    ASSERT_TRUE(r.settle());
    EXPECT_FALSE(same_settings(r.t().settings(), r.t().initial_settings()));
    r.keys({kDown, "7"});
    ASSERT_TRUE(r.t().wait_text(r.oy + 5, " 7", kLong)) << r.screen();
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(kLong), 0);
}

TEST(Terminals, CtrlZWithoutJobControlDoesNotStop) {
    // In a session of its own the program's group is orphaned: there is no
    // shell to bring it back, so the kernel drops the stop.
    Dir dir;
    Term t(wrapped(dir, "/usr/bin/setsid", {"-w", KURVIO_BIN}));
    ASSERT_TRUE(t.wait_text(18, "Alt-X  Poistu tallettamatta", kLong)) << t.screen_text();
    t.send("\x1a" "5");
    ASSERT_TRUE(t.wait_text(6, " 5       7.3", kLong)) << "the form goes on\n" << t.screen_text();
    ASSERT_TRUE(t.wait_text(18, "Alt-X  Poistu tallettamatta", kLong)) << t.screen_text();
    t.send(kAltX);
    EXPECT_EQ(t.wait_exit(kLong), 0);
    EXPECT_EQ(t.row(1), "Veikkausta ei talletettu");
}
