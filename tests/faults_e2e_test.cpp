// Faults from outside: a storm of resizes, files that are not what they
// should be, a terminal that goes away.
#include "e2e.h"

#include <csignal>

using namespace e2e;

namespace {

const char kSaved[] = "** OLD\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";

}  // namespace

TEST(Faults, AStormOfResizes) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
    ASSERT_TRUE(r.form_up());
    r.keys({kRight, "5"});
    for (int i = 0; i < 200; ++i) r.t().resize(40 + (i * 7) % 80, 20 + (i * 5) % 30);
    r.resize(90, 31);
    ASSERT_TRUE(r.settle());
    ASSERT_FALSE(r.t().exited());
    EXPECT_TRUE(r.wait_at(15, form::kTitleRow, "Kurvio '96"));
    EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(0), " 5       7.3    5      7.3"));
    EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(3), "26     408.1"));
    EXPECT_TRUE(r.wait_at(6, form::kAltXHelpRow, "Alt-X  Poistu tallettamatta"));
    EXPECT_TRUE(r.wait_cursor(form::kCursorColumn[1], form::place_row(0)));
    for (int y : {0, 1, 2, 3, 4, 26, 27, 28, 29, 30}) EXPECT_EQ(r.t().row(y), "") << y;
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
}

TEST(Faults, OddNameFiles) {
    std::string notes;  // control bytes show as their glyphs: a CR is ♪
    for (int i = 0; i < 40; ++i) notes += "\xe2\x99\xaa";
    struct { const char* what; std::string bytes; std::string row; } cases[] = {
        {"a 1 MiB line", std::string(1 << 20, 'n'), std::string(40, 'n')},
        {"NUL bytes", std::string("Ma\0tti\r\n", 8), std::string(19, ' ') + "Ma"},
        {"CR only", std::string(300, '\r'), notes},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session r({{kName, c.bytes}});
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_EQ(r.t().row(r.oy + form::kNameRow).substr(static_cast<size_t>(r.ox)), c.row);
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

TEST(Faults, OddPredictionFiles) {
    const std::string error = "Virhe veikkaustiedoston luvussa, tarkista tai poista tiedosto 'veikkaus.txt'.\n";
    struct { const char* what; std::string bytes; bool read; } cases[] = {
        {"a 1 MiB line", std::string(1 << 20, '7'), false},  // the header's tail reads as number lines
        {"a 1 MiB header and nothing else readable", "** " + std::string(1 << 20, 'x'), false},
        {"NUL bytes after a number", std::string("** A\r\n5\0zz\r\n", 12), true},
        {"a NUL line", std::string("** A\r\n\0\r\n", 9), false},
        {"CR only", std::string(300, '\r'), false},  // one 300-character line: its second piece is no number
        {"a few CRs", std::string(20, '\r'), true},    // a header of CRs only
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dir dir;
        dir.write_file(kName, "ABC\r\n");
        dir.write_file(kPrediction, c.bytes);
        Options o;
        o.dir = dir.path();
        Piped p = run_piped(o, "");
        EXPECT_EQ(p.status, 0);
        if (c.read) {
            EXPECT_EQ(p.out, kNoTerminalLine);
        } else {
            EXPECT_EQ(p.out, error);
        }
    }
}

// The terminal goes away under the form: our side of it is closed, with or
// without the SIGHUP a shell would pass on. The program must leave, without
// saving the prediction it holds and without a temporary file.
TEST(Faults, TheTerminalHangsUp) {
    for (bool sighup : {false, true}) {
        SCOPED_TRACE(sighup ? "with SIGHUP" : "the terminal alone");
        Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
        ASSERT_TRUE(r.form_up());
        r.keys({kDelete, "7"});
        ASSERT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(0), " 7"));
        r.t().hang_up();
        if (sighup) r.t().kill(SIGHUP);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.dir.read_file(kPrediction), kSaved);
        EXPECT_EQ(r.dir.list_dir(), (std::vector<std::string>{kName, kPrediction}));
    }
}
