// Journeys through the form with the keys: typing, scoring, messages,
// saving and leaving, and the terminal's own events.
#include "e2e.h"

#include <csignal>

using namespace e2e;

namespace {

const char kSaved[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";

void type_prediction(Session& r, std::initializer_list<const char*> numbers) {
    bool first = true;
    for (const char* n : numbers) {
        if (!first) r.keys({kDown});
        first = false;
        for (const char* c = n; *c; ++c) r.keys({std::string(1, *c)});
    }
}

}  // namespace

TEST(Journey, FirstDigit) {
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({"5"});
    EXPECT_EQ(r.at(10, 4, 26), " 5       7.3           0.0");
    EXPECT_EQ(r.at(14, 10, 8), "     7.3");
    EXPECT_EQ(r.at(28, 10, 8), "        ") << "a zero points total is not shown";
    EXPECT_EQ(r.cursor(), std::make_pair(12, 4));
    for (int i = 1; i < 6; ++i) EXPECT_EQ(r.at(10, i + 4, 26), std::string(26, ' ')) << i;
}

TEST(Journey, WholePredictionSaved) {
    Session r;
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"5", "12", "1", "26", "3", "9"});
    EXPECT_EQ(r.at(14, 10, 8), "   464.6");
    EXPECT_EQ(r.cursor(), std::make_pair(12, 9));
    r.keys({kEsc});
    EXPECT_EQ(r.t().wait_exit(), 0);
    EXPECT_EQ(r.dir.read_file(kPrediction), kSaved);
    EXPECT_EQ(r.dir.read_file(kPrediction).size(), 28u);
    EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon 'veikkaus.txt'.");
    EXPECT_EQ(r.t().row(0), "");
    EXPECT_EQ(r.t().row(12), "");
    EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
    EXPECT_EQ(r.dir.list_dir(), (std::vector<std::string>{kName, kPrediction}));
}

TEST(Journey, EscMessages) {
    Session r;
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"7", "", "3", "4", "", "6"});  // places 2 and 5 empty
    r.keys({kEsc});
    EXPECT_EQ(r.at(0, 18, 40), "     Kaikkia sijoja ei ole veikattu     ");
    EXPECT_EQ(r.cursor(), std::make_pair(12, 9));
    r.keys({kUp, kLeft, kRight, "x"});  // moves and keys without a meaning leave it
    EXPECT_EQ(r.at(5, 18, 30), "Kaikkia sijoja ei ole veikattu");
    r.keys({"0"});  // a refused digit still redraws, which clears it
    EXPECT_EQ(r.t().row(r.oy + 18), "");
    EXPECT_EQ(r.cursor(), std::make_pair(27, 8));

    // Three places holding the same driver.
    r.keys({kLeft, kUp, kUp, kUp, "8", kDown, kDown, kDown, "8", kDown, kDelete, "8"});
    EXPECT_EQ(r.at(10, 4, 2), " 7");
    r.keys({kUp, kUp, kUp, kUp, kUp, "\x7f", "8"});  // Backspace at place 1, then 8
    for (int i = 0; i < 6; ++i) EXPECT_NE(r.at(10, i + 4, 2), "  ") << i;
    r.keys({kEsc});
    EXPECT_EQ(r.at(2, 18, 35), "Sama kuljettaja useammilla sijoilla");
    EXPECT_FALSE(r.dir.file_exists(kPrediction));
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(), 0);
    EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu");
}

TEST(Journey, ResultsScored) {
    Session r;
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"1", "2", "3", "4", "5", "6"});
    r.keys({kRight, kUp, kUp, kUp, kUp, kUp});
    for (const char* res : {"2", "1", "3", "6", "5", "4"}) r.keys({res, "\r"});
    const char* rows[6] = {" 2      1.8", " 1      1.5", " 3      4.0", " 6      2.5", " 5      5.0", " 4      2.0"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.at(25, i + 4, 11), rows[i]) << i;
    EXPECT_EQ(r.at(14, 10, 22), "    25.5          16.8");  // 16.75, a half, shown as one of its tenths
    EXPECT_EQ(r.cursor(), std::make_pair(27, 9));
}

TEST(Journey, LeavingWithoutSaving) {
    for (const char* leave : {kAltX, "-", "\x1bX"}) {
        Session r({{kName, "ABC\r\n"}, {kPrediction, "** OLD\r\n1\r\n"}});
        ASSERT_TRUE(r.form_up());
        r.keys({"2", kEsc, leave});
        EXPECT_EQ(r.t().wait_exit(), 0);
        EXPECT_EQ(r.t().row(1), "Veikkausta ei talletettu");
        EXPECT_EQ(r.dir.read_file(kPrediction), "** OLD\r\n1\r\n");
    }
}

TEST(Journey, SaveIntoAMissingFolderStaysInTheForm) {
    Session r({{kName, "ABC\r\n"}}, 80, 25, {"missing/v.txt"});
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"5", "12", "1", "26", "3", "9"});
    r.keys({kEsc});
    // 47 characters: on two rows, both cleared by the next redraw.
    EXPECT_EQ(r.at(0, 18, 40), "  Tiedoston 'missing/v.txt' avaaminen   ");
    EXPECT_EQ(r.at(0, 19, 40), "              ep\xc3\xa4onnistui               ");
    EXPECT_EQ(r.cursor(), std::make_pair(12, 9));
    r.keys({"\x1b[3~"});
    EXPECT_EQ(r.t().row(r.oy + 18), "");
    EXPECT_EQ(r.t().row(r.oy + 19), "");
    r.keys({"9", kEsc});  // a later Esc tries again
    EXPECT_EQ(r.at(2, 18, 35), "Tiedoston 'missing/v.txt' avaaminen");
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(), 0);
}

TEST(Journey, TheFileNameShowsAsTyped) {
    std::string name = "\xc3\xa4\xc3\xb6/v.txt";  // "äö/v.txt", in a folder that does not exist
    Session r({{kName, "ABC\r\n"}}, 80, 25, {name});
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"5", "12", "1", "26", "3", "9"});
    r.keys({kEsc});
    EXPECT_EQ(r.at(5, 18, 30), "Tiedoston '" + name + "' avaaminen");
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(), 0);
}

TEST(Journey, RestartShowsTheSavedPrediction) {
    Dir dir;
    dir.write_file(kName, "ABC\r\n");
    {
        Options o;
        o.dir = dir.path();
        Term t(o);
        ASSERT_TRUE(t.wait_text(18, "Alt-X"));
        for (const char* k : {"5", kRight, "7", "\r", kLeft, "6"}) {
            t.send(k);
            t.wait_quiet(40);
        }
        for (const char* k : {kDown, "1", kDown, "2", kDown, "3", kDown, "4", kEsc}) {
            t.send(k);
            t.wait_quiet(40);
        }
        ASSERT_EQ(t.wait_exit(), 0);
    }
    EXPECT_EQ(dir.read_file(kPrediction), "** ABC\r\n5\r\n6\r\n1\r\n2\r\n3\r\n4\r\n");
    Options o;
    o.dir = dir.path();
    Term t(o);
    ASSERT_TRUE(t.wait_text(18, "Alt-X"));
    t.wait_quiet(50);
    EXPECT_EQ(t.text_at(30, 6, 26), " 5       7.3              ") << "the results are not kept";
    EXPECT_EQ(t.text_at(30, 7, 12), " 6       7.8");
}

TEST(Journey, BothEncodingsAndTheLetterKeys) {
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({"\x1bOB", "\x1b[1;5B", "P", "2"});  // three ways down
    EXPECT_EQ(r.at(10, 7, 2), " 2");
    r.keys({"\x1bOC", "3", "K", "H", "\x1b[1;2A", "M"});
    EXPECT_EQ(r.at(25, 7, 2), " 3");
    EXPECT_EQ(r.cursor(), std::make_pair(27, 5));
    r.keys({"\x1bn", "\x1b" "b"});  // Alt-N, Alt-B type 1 and 0
    EXPECT_EQ(r.at(25, 5, 2), "10");
    r.keys({"S", "\x1b[P"});
    EXPECT_EQ(r.at(25, 5, 2), "  ");
    r.keys({"\x1b[25~", "\x1b[?1;2c", "\x1b[<0;5;5M"});  // unknown sequences give nothing
    EXPECT_EQ(r.at(25, 5, 2), "  ");
    EXPECT_TRUE(r.t().exited() == false);
    r.keys({"\x1c"});  // Ctrl-\ is a key without a meaning (Ctrl-C and Ctrl-Z have theirs)
    EXPECT_FALSE(r.t().exited());
    EXPECT_EQ(r.at(15, 1, 10), "Kurvio '96");
}

TEST(Journey, EndOfInputLeaves) {
    Dir dir;
    dir.write_file(kName, "ABC\r\n");
    Options o;
    o.dir = dir.path();
    Piped p = run_piped(o, "5\x1b[B12");
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.out.find("Veikkausta ei talletettu\n"), std::string::npos);
    EXPECT_FALSE(dir.file_exists(kPrediction));
    // Keys from a script can save, too.
    p = run_piped(o, "5\r12\r1\r26\r3\r9\x1b");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(dir.read_file(kPrediction), kSaved);
}

TEST(Journey, ResizeRecentres) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
    ASSERT_TRUE(r.form_up());
    r.keys({kDown, kRight, "7"});
    r.resize(100, 30);
    ASSERT_TRUE(r.t().wait_text(r.oy + 1, "Kurvio '96")) << r.screen();
    r.t().wait_quiet(50);
    EXPECT_EQ(r.ox, 30);
    EXPECT_EQ(r.at(15, 1, 10), "Kurvio '96");
    EXPECT_EQ(r.at(10, 5, 26), "12      28.4    7      0.0");
    EXPECT_EQ(r.cursor(), std::make_pair(27, 5));
    EXPECT_EQ(r.t().row(3), "") << "nothing left behind at the old place";
    // Smaller than the form: the part that fits, from the top-left.
    r.resize(30, 15);
    r.t().wait_quiet(80);
    EXPECT_EQ(r.at(2, 3, 28), "Sija Veikkaus Ennuste Tulos ");
    r.resize(80, 25);
    r.t().wait_quiet(80);
    EXPECT_EQ(r.at(6, 16, 27), "Alt-X  Poistu tallettamatta");
    EXPECT_EQ(r.at(10, 4, 12), " 5       7.3");
    EXPECT_EQ(r.cursor(), std::make_pair(27, 5));
}

TEST(Journey, StopAndContinue) {
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({"5"});
    r.t().kill(SIGTSTP);
    ASSERT_TRUE(r.t().wait_for([&] { return same_settings(r.t().settings(), r.t().initial_settings()); }))
        << "stopped: the terminal is given back";
    r.t().kill(SIGCONT);
    ASSERT_TRUE(r.t().wait_text(r.oy + 1, "Kurvio '96")) << r.screen();
    r.t().wait_quiet(50);
    EXPECT_FALSE(same_settings(r.t().settings(), r.t().initial_settings()));
    EXPECT_EQ(r.at(10, 4, 12), " 5       7.3");
    r.keys({"2"});
    EXPECT_EQ(r.at(10, 4, 2), " 5");
    r.keys({kAltX});
    EXPECT_EQ(r.t().wait_exit(), 0);
}
