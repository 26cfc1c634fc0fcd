// Faults from outside: a disk that refuses the save, a storm of resizes,
// files that are not what they should be, input that stops.
#include "e2e.h"

#include <csignal>

using namespace e2e;

namespace {

const char kSaved[] = "** OLD\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";

}  // namespace

TEST(Faults, DiskRefusesTheSave) {
    Dir dir;
    dir.write_file(kName, "ABC\r\n");
    dir.write_file(kPrediction, kSaved);
    Options o;
    o.dir = dir.path();
    // No file may grow past 0 blocks, and going over is an error, not a signal.
    o.program = "/bin/sh";
    o.args = {"-c", std::string("ulimit -f 0; trap '' XFSZ; exec ") + KURVIO_BIN};
    Term t(o);
    ASSERT_TRUE(t.wait_text(18, "Alt-X")) << t.screen_text();
    t.wait_quiet(50);
    t.send("\x1b[3~");  // place 1: 5 becomes empty, then 7
    t.wait_quiet(40);
    t.send("7");
    t.wait_quiet(40);
    t.send(kEsc);
    ASSERT_TRUE(t.wait_text(20, "Tiedoston 'veikkaus.txt'")) << t.screen_text();
    EXPECT_EQ(t.row(20).substr(20), "Tiedoston 'veikkaus.txt' kirjoittaminen");
    EXPECT_EQ(t.text_at(20 + 14, 21, 11), "ep\xc3\xa4onnistui");
    EXPECT_FALSE(t.exited()) << "still in the form";
    EXPECT_EQ(dir.read_file(kPrediction), kSaved);
    EXPECT_EQ(dir.list_dir(), (std::vector<std::string>{kName, kPrediction})) << "no temporary file left";
    t.send(kAltX);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.row(1), "Veikkausta ei talletettu");
}

TEST(Faults, AStormOfResizes) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
    ASSERT_TRUE(r.form_up());
    r.keys({kRight, "5"});
    for (int i = 0; i < 200; ++i) r.t().resize(40 + (i * 7) % 80, 20 + (i * 5) % 30);
    r.resize(90, 31);
    r.t().wait_quiet(200, 5000);
    ASSERT_FALSE(r.t().exited());
    EXPECT_EQ(r.at(15, 1, 10), "Kurvio '96") << r.screen();
    EXPECT_EQ(r.at(10, 4, 26), " 5       7.3    5      7.3");
    EXPECT_EQ(r.at(10, 7, 12), "26     408.1");
    EXPECT_EQ(r.at(6, 16, 27), "Alt-X  Poistu tallettamatta");
    EXPECT_EQ(r.cursor(), std::make_pair(27, 4));
    for (int y : {0, 1, 2, 3, 4, 26, 27, 28, 29, 30}) EXPECT_EQ(r.t().row(y), "") << y;
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(), 0);
}

TEST(Faults, OddNameFiles) {
    struct { const char* what; std::string bytes; std::string shown; } cases[] = {
        {"a 1 MiB line", std::string(1 << 20, 'n'), std::string(40, 'n')},
        {"NUL bytes", std::string("Ma\0tti\r\n", 8), "Ma"},
        {"CR only", std::string(300, '\r'), std::string(40, '\r')},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session r({{kName, c.bytes}});
        ASSERT_TRUE(r.form_up()) << r.screen();
        std::string row = r.t().row(r.oy + 13).substr(static_cast<size_t>(r.ox));
        // Control bytes show as their glyphs: a CR is ♪.
        std::string want;
        for (char ch : c.shown) want += ch == '\r' ? "\xe2\x99\xaa" : std::string(1, ch);
        size_t lead = (40 - c.shown.size()) / 2;
        EXPECT_EQ(row, std::string(lead, ' ') + want);
        r.keys({kAltX});
        EXPECT_EQ(r.t().wait_exit(), 0);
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
            EXPECT_NE(p.out.find("Veikkausta ei talletettu\n"), std::string::npos);
        } else {
            EXPECT_EQ(p.out, error);
        }
    }
}

TEST(Faults, InputThatStops) {
    {   // at the name question
        Dir dir;
        Options o;
        o.dir = dir.path();
        Piped p = run_piped(o, "", 2000);
        EXPECT_EQ(p.status, 0);
        EXPECT_FALSE(dir.file_exists(kName));
    }
    {   // in the key loop, mid-sequence
        Dir dir;
        dir.write_file(kName, "ABC\r\n");
        Options o;
        o.dir = dir.path();
        Piped p = run_piped(o, "5\x1b[", 2000);
        EXPECT_EQ(p.status, 0);
        EXPECT_NE(p.out.find("Veikkausta ei talletettu\n"), std::string::npos);
    }
    {   // the terminal itself goes away
        Session r;
        ASSERT_TRUE(r.form_up());
        r.t().kill(SIGHUP);
        EXPECT_EQ(r.t().wait_exit(2000), 0);
        EXPECT_FALSE(r.dir.file_exists(kPrediction));
    }
}
