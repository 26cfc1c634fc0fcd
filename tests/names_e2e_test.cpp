// The prediction file's name where the user sees it: on the console lines
// and in the form's messages.
#include "e2e.h"

using namespace e2e;

namespace {

// The name line and six places, each ended by CR LF. The same bytes are put in the folder before
// the start and expected again after the exit.
const char kSaved[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
// A name that sets the window title, clears the screen and turns text red.
const std::string kEscapes = "\x1b]0;PWNED\a\x1b[2J\x1b[31m.txt";
const std::string kEscapesShown = "?]0;PWNED??[2J?[31m.txt";

}  // namespace

TEST(Names, ControlBytesNeverReachTheConsole) {
    {   // the closing line
        Session r({{kName, "ABC\r\n"}, {kEscapes, kSaved}}, 80, 25, {kEscapes});
        ASSERT_TRUE(r.form_up());
        r.t().clear_raw();
        r.t().send(kEsc);
        EXPECT_EQ(r.t().wait_exit(), 0);
        EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon '" + kEscapesShown + "'.");
        // The closing line is 33 + 23 + 2 = 58 characters, so 60 columns cover it whole; a colour
        // sequence that got through would change these cells.
        for (int x = 0; x < 60; ++x) EXPECT_TRUE(r.t().cell_default_attrs(x, 1)) << x;
        // A title sequence leaves no mark on the screen's rows, so it is looked for in the raw
        // output.
        EXPECT_EQ(r.t().raw().find("PWNED\a"), std::string::npos);
        EXPECT_EQ(r.dir.read_file(kEscapes), kSaved) << "the file is the one named, unchanged";
    }
    {   // the reading error line
        Dir dir;
        dir.write_file(kName, "ABC\r\n");
        dir.write_file(kEscapes, "** ABC\r\n27\r\n");
        Options o;
        o.dir = dir.path();
        o.args = {kEscapes};
        Piped p = run_piped(o);
        EXPECT_EQ(p.out, "Virhe veikkaustiedoston luvussa, tarkista tai poista tiedosto '" + kEscapesShown + "'.\n");
    }
}

TEST(Names, TheEmptyName) {
    Session r({{kName, "ABC\r\n"}}, 80, 25, {""});
    ASSERT_TRUE(r.form_up());
    r.keys({"5", kDown, "12", kDown, "1", kDown, "26", kDown, "3", kDown, "9", kEsc});
    ASSERT_TRUE(r.t().wait_text(r.oy + 18, "avaaminen")) << r.screen();
    EXPECT_EQ(r.at(0, form::kMessageRow, 40), "   Tiedoston '' avaaminen ep\xc3\xa4onnistui   ");
    EXPECT_EQ(r.dir.list_dir(), std::vector<std::string>{kName}) << "nothing created";
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(), 0);
}

TEST(Names, ALongNameKeepsTheVerdictOnTheScreen) {
    std::string name = "x/" + std::string(246, 'm') + "END.txt";  // 255 characters, in no folder
    Session r({{kName, "ABC\r\n"}}, 80, 25, {name});
    ASSERT_TRUE(r.form_up());
    r.keys({"5", kDown, "12", kDown, "1", kDown, "26", kDown, "3", kDown, "9", kEsc});
    ASSERT_TRUE(r.t().wait_text(r.oy + 19, "avaaminen")) << r.screen();
    EXPECT_EQ(r.at(0, form::kMessageRow, 40), "Tiedoston 'x/mmmmmmmmmm...mmmmmmEND.txt'");
    EXPECT_EQ(r.at(0, form::kMessageRow + 1, 40), "         avaaminen ep\xc3\xa4onnistui          ");
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(), 0);
}
