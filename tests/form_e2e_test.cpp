// The form on the screen: where it stands, its static texts and the first
// display of a saved prediction.
#include "e2e.h"
#include "kurvio.h"

#include <csignal>
#include <sstream>

using namespace e2e;

namespace {

const char kSaved[] = "** X\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";

// The form as it comes up; the name "ABC" unless told.
void expect_static_form(Session& r, int name_col = 18, const std::string& name = "ABC") {
    EXPECT_EQ(r.at(15, form::kTitleRow, 10), "Kurvio '96");
    EXPECT_EQ(r.at(2, form::kHeaderRow, 35), "Sija Veikkaus Ennuste Tulos Pisteet");
    for (int p = 1; p <= 6; ++p)
        EXPECT_EQ(r.at(form::kPlaceNumberColumn, form::place_row(p - 1), 1), std::to_string(p));
    EXPECT_EQ(r.at(15, form::kNameLabelRow, 10), "Veikkaaja:");
    EXPECT_EQ(r.at(name_col, form::kNameRow, cells_of(name)), name);
    EXPECT_EQ(r.at(8, form::kEscHelpRow, 23), "Esc  Talleta ja poistu ");
    EXPECT_EQ(r.at(6, form::kAltXHelpRow, 27), "Alt-X  Poistu tallettamatta");
    EXPECT_EQ(r.cursor(), std::make_pair(form::kCursorColumn[0], form::place_row(0)));
    EXPECT_TRUE(r.t().cursor_visible());
}

}  // namespace

TEST(Form, CentredOnTheScreen) {
    struct { int cols, rows, ox, oy; } sizes[] = {{80, 25, 20, 2}, {40, 20, 0, 0}, {80, 50, 20, 15}, {41, 21, 0, 0}};
    for (auto s : sizes) {
        SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows));
        Session r({{kName, "ABC\r\n"}}, s.cols, s.rows);
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_EQ(r.ox, s.ox);
        EXPECT_EQ(r.oy, s.oy);
        expect_static_form(r);
        // Nothing of the form stands outside the window's rows 1 to 16.
        for (int y = 0; y < s.rows; ++y) {
            if (y < s.oy + 1 || y > s.oy + 16) {
                EXPECT_EQ(r.t().row(y), "") << "row " << y;
            }
        }
        EXPECT_TRUE(r.t().cell_default_attrs(s.ox + 15, s.oy + 1)) << "attribute 7 is the terminal's own colours";
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

// The same form in a terminal that shows ISO 8859-1: the name, the numbers
// and a message with their letters as that terminal shows them. Only the
// characters are Finnish here; see the test below for the numbers.
TEST(Form, DrawnInALatin1Terminal) {
    std::string locpath = latin1_locale();
    if (locpath.empty()) GTEST_SKIP() << "no localedef";
    // "Mäkinen Örjö" in the name file's CP850.
    Session r({{kName, "M\x84kinen \x99rj\x94\r\n"}}, 80, 25, {"puuttuva/v.txt"},
              {locpath, "LC_CTYPE=fi_FI.ISO-8859-1"});
    ASSERT_TRUE(r.form_up()) << r.screen();
    expect_static_form(r, 14, "M\xc3\xa4kinen \xc3\x96rj\xc3\xb6");
    for (const char* k : {"5", "\r", "1", "2", "\r", "1", "\r", "2", "6", "\r", "3", "\r", "9"}) r.keys({k});
    EXPECT_TRUE(r.wait_at(form::kForecastTotalColumn, form::kTotalsRow, "   464.6"));
    EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(3), "26     408.1"));
    r.keys({"\x1b"});
    EXPECT_TRUE(r.wait_at(2, form::kMessageRow, "Tiedoston 'puuttuva/v.txt' avaaminen"));
    EXPECT_TRUE(r.wait_at(14, form::kMessageRow + 1, "ep\xc3\xa4onnistui"));
    EXPECT_EQ(r.t().raw().find("\xc3"), std::string::npos) << "no UTF-8 reached the terminal";
    r.keys({"\x1bx"});
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu");
}

// A score has one digit after a decimal point whatever the locale; a
// Finnish one would write 7,3 and 464,6.
TEST(Form, ScoresWithAPointInAFinnishLocale) {
    std::string locpath = latin1_locale();
    if (locpath.empty()) GTEST_SKIP() << "no localedef";
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}}, 80, 25, {},
              {locpath, "LANG=fi_FI.ISO-8859-1"});
    ASSERT_TRUE(r.form_up()) << r.screen();
    EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(0), " 5       7.3"));
    EXPECT_TRUE(r.wait_at(form::kForecastTotalColumn, form::kTotalsRow, "   464.6"));
}

TEST(Form, TooSmallAScreen) {
    for (auto [cols, rows] : {std::pair{39, 20}, std::pair{40, 19}}) {
        Session r({{kName, "ABC\r\n"}}, cols, rows);
        EXPECT_EQ(r.wait_exit(), 0);
        std::string text = r.t().row(0) + r.t().row(1);  // 44 characters wrap on 39 columns
        EXPECT_EQ(text, "Vaadittu n\xc3\xa4yt\xc3\xb6n minimikoko on 40*20 merkki\xc3\xa4") << r.screen();
        EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
        EXPECT_TRUE(r.t().cursor_visible());
    }
}

TEST(Form, TheCursorModesAreOnlyThoseTheFormSet) {
    // The form never hides the cursor to draw; it hides it only while the
    // screen is too small for the form, and shows it again only then: the
    // entry's show (xterm's also stops a blinking cursor) must never reach
    // a terminal whose cursor the form did not hide.
    struct { const char* what; bool too_small; int sig; } cases[] = {
        {"keys, a message, a resize, Alt-X", false, 0},
        {"keys, then SIGTERM", false, SIGTERM},
        {"a screen too small on the way, then Alt-X", true, 0},
        {"SIGTERM while the screen is too small", true, SIGTERM},
    };
    auto count = [](const std::string& raw, const std::string& seq) {
        int n = 0;
        for (auto at = raw.find(seq); at != std::string::npos; at = raw.find(seq, at + 1)) ++n;
        return n;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session r;
        ASSERT_TRUE(r.form_up());
        r.keys({"5", kDown, "1", kEsc, "\x7f", kUp});
        r.resize(90, 28);
        ASSERT_TRUE(r.form_up()) << r.screen();
        if (c.too_small) {
            r.t().resize(30, 15);
            ASSERT_TRUE(r.t().wait_for([&] { return !r.t().cursor_visible(); })) << r.screen();
            if (!c.sig) {
                r.resize(80, 25);
                ASSERT_TRUE(r.form_up()) << r.screen();
            }
        }
        if (c.sig) r.t().kill(c.sig);
        else r.t().send(kAltX);
        EXPECT_EQ(r.wait_exit(), 0);
        const std::string& raw = r.t().raw();
        int hides = c.too_small ? 1 : 0;
        EXPECT_EQ(count(raw, "\x1b[?25l"), hides);
        EXPECT_EQ(count(raw, "\x1b[?25h"), hides);
        EXPECT_EQ(count(raw, "\x1b[?12l"), hides);
        if (hides) {
            EXPECT_LT(raw.find("\x1b[?25l"), raw.find("\x1b[?12l\x1b[?25h"));
        }
        EXPECT_TRUE(r.t().cursor_visible());
    }
}

TEST(Form, FirstDisplayOfASavedPrediction) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
    ASSERT_TRUE(r.form_up());
    const char* rows[6][2] = {{" 5", "   7.3"}, {"12", "  28.4"}, {" 1", "   5.7"},
                              {"26", " 408.1"}, {" 3", "   6.7"}, {" 9", "   8.4"}};
    using namespace form;
    const int forecast_at = kColumns[kForecast].at, after_forecast = end_of(kForecast);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.at(kPredictionColumn, place_row(i), 2), rows[i][0]) << i;
        EXPECT_EQ(r.at(kPredictionColumn + 2, place_row(i), 4), "    ");
        EXPECT_EQ(r.at(forecast_at, place_row(i), 6), rows[i][1]) << i;
        EXPECT_EQ(r.at(after_forecast, place_row(i), 18), std::string(18, ' ')) << "no points before the first redraw";
    }
    EXPECT_EQ(r.at(kForecastTotalColumn, kTotalsRow, 8), "   464.6");
    EXPECT_EQ(r.at(after_forecast, kTotalsRow, 18), std::string(18, ' '));
    EXPECT_EQ(r.cursor(), std::make_pair(kCursorColumn[0], place_row(0)));
}

TEST(Form, LongNameOnTwoRows) {
    // 48 characters: broken at the last blank that leaves at most 40, each row centred.
    std::string name = "Aaaaaaaaaa Bbbbbbbbbb Cccccccccc Dddddddddd Eeee";
    Session r({{kName, name + "\r\n"}});
    ASSERT_TRUE(r.form_up()) << r.screen();
    EXPECT_EQ(r.at(0, form::kNameRow, 41), "    Aaaaaaaaaa Bbbbbbbbbb Cccccccccc     ");
    EXPECT_EQ(r.at(0, form::kNameRow + 1, 41), "            Dddddddddd Eeee              ");
    EXPECT_EQ(r.at(8, form::kEscHelpRow, 23), "Esc  Talleta ja poistu ");
    // A name of 253 characters without blanks fills two rows and is cut.
    Session r2({{kName, std::string(253, 'n') + "\r\n"}});
    ASSERT_TRUE(r2.form_up());
    EXPECT_EQ(r2.at(0, 13, 41), std::string(40, 'n') + " ");
    EXPECT_EQ(r2.at(0, 14, 41), std::string(40, 'n') + " ");
    EXPECT_EQ(r2.at(0, 15, 8), "        ");
}

TEST(Form, ControlBytesInTheNameCannotDriveTheTerminal) {
    Session r({{kName, std::string("\x1b[2J\x1b[31mX\x07\x01\x7f") + "\r\n"}});
    ASSERT_TRUE(r.form_up()) << r.screen();
    // 13 characters, centred from column 13; each shown as its PC glyph.
    EXPECT_EQ(r.at(13, form::kNameRow, 13), "\xe2\x86\x90[2J\xe2\x86\x90[31mX\xe2\x80\xa2\xe2\x98\xba\xe2\x8c\x82");
    EXPECT_TRUE(r.t().cell_default_attrs(r.ox + 23, r.oy + 13)) << "no colour was set";
    EXPECT_EQ(r.at(15, form::kTitleRow, 10), "Kurvio '96");
    EXPECT_EQ(r.at(6, form::kAltXHelpRow, 27), "Alt-X  Poistu tallettamatta");
}

// ---- Locales ---------------------------------------------------------------------

namespace {

std::string maps_of(pid_t pid) {
    Dir proc("/proc/" + std::to_string(pid));
    return proc.read_file("maps");
}

}  // namespace

TEST(Form, NumbersKeepTheirPointInAFinnishLocale) {
    // fi_FI writes 7,3; the form and the files are written with a point.
    // The name states the charset, or the locale is loaded to learn it.
    std::string locpath = test_locales({{"fi_FI.UTF-8", "UTF-8"}, {"fi_FI", "UTF-8"}});
    if (locpath.empty()) GTEST_SKIP() << "no localedef";
    for (std::string lc_all : {"LC_ALL=fi_FI.UTF-8", "LC_ALL=fi_FI"}) {
        SCOPED_TRACE(lc_all);
        Session r({{kName, "M\x84kinen\r\n"}, {kPrediction, kSaved}}, 80, 25, {}, {locpath, lc_all});
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_EQ(r.at(form::kPredictionColumn, form::place_row(0), 12), " 5       7.3");
        EXPECT_EQ(r.at(form::kForecastTotalColumn, form::kTotalsRow, 8), "   464.6");
        EXPECT_EQ(r.at(16, form::kNameRow, 7), "M\xc3\xa4kinen");
        r.keys({kRight, "5"});
        EXPECT_EQ(r.at(form::kResultColumn, form::place_row(0), 11), " 5      7.3");
        r.t().send(kAltX);
        EXPECT_EQ(r.t().wait_exit(), 0);
    }
}

TEST(Form, LatinTerminalsNeedNoConverter) {
    // ¤ (CP850 0xCF) is in Latin-1 but not in Latin-9, which put € there.
    std::string locpath = test_locales({{"fi_FI.ISO-8859-1", "ISO-8859-1"}, {"fi_FI@euro", "ISO-8859-15"}});
    if (locpath.empty()) GTEST_SKIP() << "no localedef";
    struct { std::string lang, name; } cases[] = {
        {"LANG=fi_FI.ISO-8859-1", "M\xe4kinen \xa4"},  // the charset from the name
        {"LANG=fi_FI@euro", "M\xe4kinen ?"},           // from the locale itself
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.lang);
        Session r({{kName, "M\x84kinen \xcf\r\n"}}, 80, 25, {}, {locpath, c.lang});
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_NE(r.t().raw().find(c.name), std::string::npos) << testing::PrintToString(r.t().raw());
        std::istringstream maps(maps_of(r.t().pid()));
        for (std::string line; std::getline(maps, line);)
            EXPECT_FALSE(line.find("/gconv/") != std::string::npos && line.ends_with(".so")) << "a converter: " << line;
        r.t().send(kAltX);
        EXPECT_EQ(r.t().wait_exit(), 0);
    }
}

// On 42 columns the window starts at screen column 1, and a message that
// fills the window's 40 columns starts in its column 0: the cursor reaches
// column 1 there from farther right, where a carriage return is the shortest
// way's start. Each cell of the message stands where the window has it.
TEST(Form, AMessageFromTheWindowsFirstColumnOnA42ColumnScreen) {
    for (int cols : {42, 43}) {
        SCOPED_TRACE(cols);
        const std::string file = "puuttuu/" + std::string(30, 'v');
        Session r({{kName, "ABC\r\n"}}, cols, 25, {file});
        ASSERT_EQ(r.ox, 1);
        ASSERT_TRUE(r.form_up()) << r.screen();
        for (const char* k : {"5", "\r", "1", "2", "\r", "1", "\r", "2", "6", "\r", "3", "\r", "9"}) r.keys({k});
        r.keys({kEsc});
        const std::string first = "Tiedoston 'puuttuu/vvvv...vvvvvvvvvvvvv'";
        ASSERT_EQ(first.size(), 40u);
        EXPECT_TRUE(r.wait_at(0, form::kMessageRow, first));
        EXPECT_EQ(r.t().text_at(0, r.oy + form::kMessageRow, 2), " T") << r.screen();
        EXPECT_TRUE(r.wait_at(9, form::kMessageRow + 1, "avaaminen ep\xc3\xa4onnistui"));
        // Typing clears the message; the cursor is back after the sixth Cell.
        r.keys({"\x7f"});
        EXPECT_TRUE(r.wait_at(0, form::kMessageRow, std::string(40, ' ')));
        EXPECT_TRUE(r.wait_cursor(form::kCursorColumn[0], form::place_row(5)));
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
    }
}
