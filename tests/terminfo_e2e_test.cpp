// What TERM decides: the sequences the form is drawn with, and a terminal
// that cannot place its cursor. Each run is read back by the same emulator,
// so where the sequences differ the screens must still be the same.
#include "e2e.h"
#include "tic.h"

#include <csignal>
#include <regex>

using namespace e2e;

namespace {

// A terminal that moves its cursor only by the address and relative steps,
// as Emacs' terminal does: no column or row address, no cursor hiding, no
// paste mode listed.
const char kNoAddresses[] =
    "kurvio-noaddr|without column or row addresses,\n"
    "\tam, mir, xenl, cols#80, lines#24, colors#8,\n"
    "\tbel=^G, bold=\\E[1m, clear=\\E[H\\E[J, cr=\\r, cub=\\E[%p1%dD, cub1=^H,\n"
    "\tcud=\\E[%p1%dB, cud1=^J, cuf=\\E[%p1%dC, cuf1=\\E[C, cup=\\E[%i%p1%d;%p2%dH,\n"
    "\tcuu=\\E[%p1%dA, cuu1=\\E[A, el=\\E[K, ind=^J, rc=\\E8, sc=\\E7, sgr0=\\E[m,\n"
    "\tsetaf=\\E[%p1%{30}%+%dm, setab=\\E[%p1%'('%+%dm,\n";

// Terminals that can place the cursor but have no clear: one that can
// erase to the end of the screen, one only to the end of a line, one
// neither.
const char kWithoutClear[] =
    "kurvio-noclear-ed|no clear but an erase to the end of the screen,\n"
    "\tam, xenl, cols#80, lines#24, cr=\\r, cud1=^J, cup=\\E[%i%p1%d;%p2%dH, ed=\\E[J, el=\\E[K,\n"
    "\tsgr0=\\E[m, sc=\\E7, rc=\\E8,\n"
    "kurvio-noclear-el|no clear but an erase to the end of the line,\n"
    "\ted@, use=kurvio-noclear-ed,\n"
    "kurvio-noclear|no clear and no erase,\n"
    "\tel@, use=kurvio-noclear-el,\n";

struct Seen {
    std::string screen, raw;
    std::pair<int, int> cursor;
};

// A run through the form's columns and rows, up and down in one column and
// across, with a message shown and gone; what the screen shows before Alt-X.
Seen journey(Options o) {
    Session r({{kName, "Matti Meik\x84l\x84inen\r\n"}}, std::move(o));
    Seen s;
    if (!r.form_up()) {
        ADD_FAILURE() << "the form is not up\n" << r.screen();
        return s;
    }
    r.keys({"5", kDown, "12", kDown, "1", kRight, "3", kUp, "7", kUp, "12", kEsc});
    EXPECT_TRUE(r.t().wait_text(r.oy + form::kMessageRow, "Kaikkia sijoja ei ole veikattu")) << r.screen();
    r.keys({kLeft, kDown, kDown, kDown, "26", kDown, "9", kRight, kDelete, "4"});
    EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(4), " 9       9.3")) << r.screen();
    s.screen = r.screen();
    s.cursor = r.t().cursor();
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
    s.raw = r.t().raw();
    return s;
}

Options with(std::vector<std::string> env, bool newline_mode = false) {
    Options o;
    o.env = std::move(env);
    o.newline_mode = newline_mode;
    return o;
}

}  // namespace

// The same form whatever the terminal's entry has, and whether or not its
// line feed returns the carriage too: only the moves an entry has are sent,
// and no move down relies on a line feed keeping the column.
TEST(TermVariable, TheSameFormWhateverTheTerminalHas) {
    SKIP_WITHOUT_TIC();
    Dir terminfo;
    ASSERT_TRUE(compile_terminfo(terminfo.path(), kNoAddresses));
    const std::string dir = "TERMINFO=" + terminfo.path();
    const Seen reference = journey(with({}));
    ASSERT_FALSE(reference.screen.empty());
    struct { const char* what; Options o; std::vector<std::string> never; } cases[] = {
        {"newline mode on", with({}, true), {}},
        {"an entry without column or row addresses", with({"TERM=kurvio-noaddr", dir}),
         {"column or row address", "cursor hiding"}},
        {"that entry in newline mode", with({"TERM=kurvio-noaddr", dir}, true), {"column or row address"}},
        {"a TERM with no entry: the built-in set", with({"TERM=kurvio-test-no-such-terminal"}), {}},
        {"the built-in set in newline mode", with({"TERM=kurvio-test-no-such-terminal"}, true), {}},
        // Their clear, sgr0 and moves carry delays, which no terminal prints.
        {"vt100", with({"TERM=vt100"}), {"padding"}},
        {"vt102", with({"TERM=vt102"}), {"padding"}},
    };
    const std::regex address("\x1b\\[[0-9]*[Gd]");
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Seen s = journey(c.o);
        EXPECT_EQ(s.screen, reference.screen);
        EXPECT_EQ(s.cursor, reference.cursor);
        for (const std::string& n : c.never) {
            bool found = n == "cursor hiding" ? s.raw.find("\x1b[?25") != std::string::npos
                         : n == "padding"     ? s.raw.find("$<") != std::string::npos
                                              : std::regex_search(s.raw, address);
            EXPECT_FALSE(found) << n << " sent: " << testing::PrintToString(s.raw);
        }
    }
}

// A terminal that cannot place its cursor gets one line where the form
// would be and no escape sequence; its settings are left as they were.
TEST(TermVariable, NoCursorAddressing) {
    for (const char* term : {"TERM=dumb", "TERM", "TERM="}) {
        SCOPED_TRACE(term);
        Session r({{kName, "ABC\r\n"}}, with({term}));
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.t().row(0), "P\xc3\xa4\xc3\xa4te ei osaa siirt\xc3\xa4\xc3\xa4 kohdistinta.");
        EXPECT_EQ(r.t().raw(), "P\xc3\xa4\xc3\xa4te ei osaa siirt\xc3\xa4\xc3\xa4 kohdistinta.\r\n");
        EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
    }
}

// The console's text does not stay under the form, nor under the closing
// line, on a terminal whose entry has no clear.
TEST(TermVariable, ATerminalWithoutAClearIsBlankedAnyway) {
    SKIP_WITHOUT_TIC();
    Dir terminfo;
    ASSERT_TRUE(compile_terminfo(terminfo.path(), kWithoutClear));
    for (const char* term : {"kurvio-noclear-ed", "kurvio-noclear-el", "kurvio-noclear"}) {
        SCOPED_TRACE(term);
        Options o = with({std::string("TERM=") + term, "TERMINFO=" + terminfo.path()});
        o.program = "/bin/sh";
        o.args = {"-c", "yes '" + std::string(80, '#') + "' | head -n 30; exec " + std::string(KURVIO_BIN)};
        Session r({{kName, "ABC\r\n"}}, std::move(o));
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_EQ(r.screen().find('#'), std::string::npos) << r.screen();
        r.keys({"5", kDown, "12"});
        r.t().send(kAltX);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu");
        EXPECT_EQ(r.screen().find('#'), std::string::npos) << r.screen();
    }
    // Ended by a signal, the form goes too, where the terminal can erase
    // to the end of the screen.
    Session r({{kName, "ABC\r\n"}}, with({"TERM=kurvio-noclear-ed", "TERMINFO=" + terminfo.path()}));
    ASSERT_TRUE(r.form_up()) << r.screen();
    r.t().kill(SIGTERM);
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.screen().find("Kurvio '96"), std::string::npos) << r.screen();
}
