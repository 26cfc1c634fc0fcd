// Journeys through the form with the keys: typing, scoring, messages,
// saving and leaving, and the terminal's own events.
#include "e2e.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

using namespace e2e;

namespace {

using form::kMessageRow;
using form::place_row;
constexpr int kP = form::kPredictionColumn, kR = form::kResultColumn;
constexpr int kPredictionCursor = form::kCursorColumn[0], kResultCursor = form::kCursorColumn[1];

const char kSaved[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
const char kOld[] = "** OLD\r\n1\r\n";
const char kOldHeader[] = "** OLD\r\n";  // a file with no prediction in it
const char kClosingNotSaved[] = "Veikkausta ei talletettu";

// One row of the window, 40 cells: `text` from column `col`, blanks around.
std::string row40(int col, const std::string& text) {
    return std::string(static_cast<size_t>(col), ' ') + text +
           std::string(static_cast<size_t>(form::kWidth - col - cells_of(text)), ' ');
}
const std::string kNoMessage(form::kWidth, ' ');

// Numbers for places 1 to 6 from the top, Down between them.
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
    EXPECT_TRUE(r.wait_at(kP, place_row(0), " 5       7.3           0.0"));
    EXPECT_TRUE(r.wait_at(form::kForecastTotalColumn, form::kTotalsRow, "     7.3"));
    EXPECT_TRUE(r.wait_cursor(kPredictionCursor, place_row(0)));
    EXPECT_EQ(r.at(form::kPointsTotalColumn, form::kTotalsRow, 8), "        ")
        << "a zero points total is not shown";
    for (int i = 1; i < 6; ++i) EXPECT_EQ(r.at(kP, place_row(i), 26), std::string(26, ' ')) << i;
}

// The same six numbers and Esc, against targets that take the save or refuse it.
TEST(Journey, EscSavesOrSaysWhy) {
    const std::string kurvio = KURVIO_BIN;
    // As root every permission check passes: a read-only file is tried as nobody.
    const std::string as_nobody = geteuid() == 0
        ? "chmod 777 . && chmod 444 veikkaus.txt && exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\""
        : "chmod 444 veikkaus.txt && exec \"$0\"";
    const std::string utf8_name = "\xc3\xa4\xc3\xb6.txt", utf8_folder = "\xc3\xa4\xc3\xb6/v.txt";
    const std::string failed = "ep\xc3\xa4onnistui";
    struct Case {
        const char* what;
        Files files;                    // besides the name file
        std::vector<std::string> args;  // to the program, or to the wrapper that runs it
        std::string program;            // a wrapper, or empty
        std::string target;             // the prediction file as the program names it
        const char* old;                // its bytes before, if it is a file
        std::pair<int, std::string> message[2];  // on rows 18 and 19; none: saved and left
    } cases[] = {
        {"a new file", {}, {}, {}, kPrediction, nullptr, {}},
        {"an old file replaced, its name typed in UTF-8", {{utf8_name, kOldHeader}}, {utf8_name}, {},
         utf8_name, kOldHeader, {}},
        {"a folder that does not exist", {}, {"missing/v.txt"}, {}, "missing/v.txt", nullptr,
         {{2, "Tiedoston 'missing/v.txt' avaaminen"}, {14, failed}}},
        {"the name shown as typed", {}, {utf8_folder}, {}, utf8_folder, nullptr,
         {{5, "Tiedoston '" + utf8_folder + "' avaaminen"}, {14, failed}}},
        {"a directory, which even root cannot write", {{"veikkaus.txt/keep", ""}}, {}, {},
         kPrediction, nullptr, {{3, "Tiedoston 'veikkaus.txt' avaaminen"}, {14, failed}}},
        {"a read-only file", {{kPrediction, kOldHeader}}, {"-c", as_nobody, kurvio}, "/bin/sh",
         kPrediction, kOldHeader, {{3, "Tiedoston 'veikkaus.txt' avaaminen"}, {14, failed}}},
        // No file may grow past 0 blocks, with SIGXFSZ at its default as a
        // shell's `ulimit -f` leaves it: going over is a write error, not an end.
        {"a disk that refuses the writing", {{kPrediction, kOldHeader}},
         {"-c", "ulimit -f 0; exec \"$0\"", kurvio}, "/bin/sh", kPrediction, kOldHeader,
         {{0, "Tiedoston 'veikkaus.txt' kirjoittaminen"}, {14, failed}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.files.insert(c.files.begin(), {kName, "ABC\r\n"});
        Session r(c.files, 80, 25, c.args, {}, c.program);
        ASSERT_TRUE(r.form_up()) << r.screen();
        const auto listing = r.dir.list_dir();
        type_prediction(r, {"5", "12", "1", "26", "3", "9"});
        EXPECT_TRUE(r.wait_at(form::kForecastTotalColumn, form::kTotalsRow, "   464.6"));
        r.keys({kEsc});
        if (c.message[0].second.empty()) {
            EXPECT_EQ(r.wait_exit(), 0);
            EXPECT_EQ(r.dir.read_file(c.target), kSaved);
            EXPECT_EQ(r.t().row(0), "");
            EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon '" + c.target + "'.");
            for (int y = 2; y < 25; ++y) EXPECT_EQ(r.t().row(y), "") << y;
            EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
            auto names = listing;
            if (!c.old) names.push_back(c.target);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(r.dir.list_dir(), names) << "no temporary file left";
            continue;
        }
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(r.wait_at(0, kMessageRow + i, row40(c.message[i].first, c.message[i].second)));
        EXPECT_TRUE(r.wait_cursor(kPredictionCursor, place_row(5)));
        EXPECT_FALSE(r.t().exited()) << "still in the form";
        if (c.old) {
            EXPECT_EQ(r.dir.read_file(c.target), c.old);
        }
        EXPECT_EQ(r.dir.list_dir(), listing) << "no temporary file left";
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.t().row(1), kClosingNotSaved);
    }
}

TEST(Journey, ALaterEscTriesAgain) {
    Session r({{kName, "ABC\r\n"}}, 80, 25, {"missing/v.txt"});
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"5", "12", "1", "26", "3", "9"});
    r.keys({kEsc});
    ASSERT_TRUE(r.wait_at(0, kMessageRow + 1, row40(14, "ep\xc3\xa4onnistui")));
    r.keys({kDelete});  // a redraw clears both rows of the message
    EXPECT_TRUE(r.wait_at(0, kMessageRow, kNoMessage));
    EXPECT_TRUE(r.wait_at(0, kMessageRow + 1, kNoMessage));
    std::filesystem::create_directory(r.dir.path() + "/missing");
    r.keys({"9", kEsc});
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.dir.read_file("missing/v.txt"), kSaved);
    EXPECT_EQ(r.t().row(1), "Veikkaus kirjoitettu tiedostoon 'missing/v.txt'.");
}

TEST(Journey, EscMessages) {
    Session r;
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"7", "", "3", "4", "", "6"});  // places 2 and 5 empty
    r.keys({kEsc});
    EXPECT_TRUE(r.wait_at(0, kMessageRow, row40(5, "Kaikkia sijoja ei ole veikattu")));
    EXPECT_TRUE(r.wait_cursor(kPredictionCursor, place_row(5)));

    // Three places holding the same driver: 8 at places 5 and 2, and at
    // place 1 once Backspace has taken its 7.
    r.keys({kUp, "8", kUp, kUp, kUp, "8", kUp, "\x7f", "8"});
    EXPECT_TRUE(r.wait_at(kP, place_row(0), " 8"));
    r.keys({kEsc});
    EXPECT_TRUE(r.wait_at(0, kMessageRow, row40(2, "Sama kuljettaja useammilla sijoilla")));
    EXPECT_FALSE(r.dir.file_exists(kPrediction));
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.t().row(1), kClosingNotSaved);
}

// A message stays until the number columns are drawn again: the keys that
// redraw clear it, the others leave it. On an empty form none of them fills
// a place, so every Esc brings the message back.
TEST(Journey, RedrawKeysClearTheMessage) {
    const std::string message = row40(5, "Kaikkia sijoja ei ole veikattu");
    struct { const char* what; std::string key; bool clears; } cases[] = {
        {"Enter", "\r", true},       {"a refused digit", "0", true}, {"Delete", kDelete, true},
        {"Backspace", "\x7f", true}, {"Down", kDown, false},         {"Up", kUp, false},
        {"Right", kRight, false},    {"Left", kLeft, false},         {"x", "x", false},
    };
    Session r;
    ASSERT_TRUE(r.form_up());
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        r.keys({kEsc});
        ASSERT_TRUE(r.wait_at(0, kMessageRow, message));
        r.keys({c.key});
        if (c.clears) {
            EXPECT_TRUE(r.wait_at(0, kMessageRow, kNoMessage));
        } else {
            EXPECT_EQ(r.at(0, kMessageRow, form::kWidth), message);
        }
    }
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
}

TEST(Journey, ResultsScored) {
    Session r;
    ASSERT_TRUE(r.form_up());
    type_prediction(r, {"1", "2", "3", "4", "5", "6"});
    r.keys({kRight, kUp, kUp, kUp, kUp, kUp});
    for (const char* res : {"2", "1", "3", "6", "5", "4"}) r.keys({res, "\r"});
    const char* rows[6] = {" 2      1.8", " 1      1.5", " 3      4.0", " 6      2.5", " 5      5.0", " 4      2.0"};
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(r.wait_at(kR, place_row(i), rows[i])) << i;
    // 16.75, a half, shown as one of its tenths.
    EXPECT_TRUE(r.wait_at(form::kForecastTotalColumn, form::kTotalsRow, "    25.5          16.8"));
    EXPECT_TRUE(r.wait_cursor(kResultCursor, place_row(5)));
}

TEST(Journey, LeavingWithoutSaving) {
    for (const char* leave : {kAltX, "-", "\x1bX"}) {
        Session r({{kName, "ABC\r\n"}, {kPrediction, kOld}});
        ASSERT_TRUE(r.form_up());
        r.keys({"2", kEsc, leave});
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.t().row(1), kClosingNotSaved);
        EXPECT_EQ(r.dir.read_file(kPrediction), kOld);
    }
}

// Alt with a character the form has no use for is no key at all: not an
// Esc (which would save a complete form, or show its message on an empty
// one) and not the character.
TEST(Journey, AltWithACharacterWithoutMeaningIsNothing) {
    struct { const char* what; std::string key; } cases[] = {
        {"Alt-\xc3\xa4", "\x1b\xc3\xa4"}, {"Alt-\xc3\xb6", "\x1b\xc3\xb6"}, {"Alt-\xc3\xa5", "\x1b\xc3\xa5"},
        {"Alt-Space", "\x1b "},           {"Alt-Tab", "\x1b\t"},
    };
    Session r;
    ASSERT_TRUE(r.form_up());
    for (auto& c : cases) r.keys({c.key});
    EXPECT_EQ(r.at(0, kMessageRow, form::kWidth), kNoMessage) << "no Esc with the places empty";
    type_prediction(r, {"5", "12", "1", "26", "3", "9"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        r.keys({c.key});
        EXPECT_FALSE(r.t().exited()) << "the form stays";
        EXPECT_FALSE(r.dir.file_exists(kPrediction)) << "nothing saved";
    }
    EXPECT_EQ(r.at(kP, place_row(5), 26), " 9       8.4           0.0") << "nor typed";
    EXPECT_TRUE(r.wait_cursor(kPredictionCursor, place_row(5)));
    r.keys({kEsc});
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.dir.read_file(kPrediction), kSaved);
}

TEST(Journey, RestartShowsTheSavedPrediction) {
    std::string saved;
    {
        Session r;
        ASSERT_TRUE(r.form_up());
        r.keys({"5", kRight, "7", "\r", kLeft, "6"});
        r.keys({kDown, "1", kDown, "2", kDown, "3", kDown, "4", kEsc});
        ASSERT_EQ(r.wait_exit(), 0);
        saved = r.dir.read_file(kPrediction);
    }
    EXPECT_EQ(saved, "** ABC\r\n5\r\n6\r\n1\r\n2\r\n3\r\n4\r\n");
    Session r({{kName, "ABC\r\n"}, {kPrediction, saved}});
    ASSERT_TRUE(r.form_up());
    EXPECT_EQ(r.at(kP, place_row(0), 26), " 5       7.3              ") << "the results are not kept";
    EXPECT_EQ(r.at(kP, place_row(1), 12), " 6       7.8");
}

TEST(Journey, BothEncodingsAndTheLetterKeys) {
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({"\x1bOB", "\x1b[1;5B", "P", "2"});  // three ways down
    EXPECT_TRUE(r.wait_at(kP, place_row(3), " 2"));
    r.keys({"\x1bOC", "3", "K", "H", "\x1b[1;2A", "M"});
    EXPECT_TRUE(r.wait_at(kR, place_row(3), " 3"));
    EXPECT_TRUE(r.wait_cursor(kResultCursor, place_row(1)));
    r.keys({"\x1bn", "\x1b" "b"});  // Alt-N, Alt-B type 1 and 0
    EXPECT_TRUE(r.wait_at(kR, place_row(1), "10"));
    r.keys({"S", "\x1b[P"});
    EXPECT_TRUE(r.wait_at(kR, place_row(1), "  "));
    r.keys({"1", "\x1b[25~", "\x1b[?1;2c", "\x1b[<0;5;5M"});  // unknown sequences give nothing
    EXPECT_TRUE(r.wait_at(kR, place_row(1), " 1"));
    EXPECT_TRUE(r.wait_cursor(kResultCursor, place_row(1)));
    r.keys({"\x1c"});  // Ctrl-\ is a key without a meaning (Ctrl-C and Ctrl-Z have theirs)
    EXPECT_FALSE(r.t().exited());
    EXPECT_EQ(r.at(kR, place_row(1), 2), " 1");
    EXPECT_EQ(r.at(15, form::kTitleRow, 10), "Kurvio '96");
}

// Input that ends (the terminal hung up) leaves as Alt-X does, also after a
// key's sequence cut short; keys that come all at once, as from a script,
// can save. (The end inside a sequence is the key reader's own test.)
TEST(Journey, EndOfInputLeaves) {
    struct { const char* what; std::string input; const char* saved; } cases[] = {
        {"after whole keys", "5\x1b[B12", nullptr},
        {"after a sequence cut short", "5\x1b[", nullptr},
        {"after a save", "5\r12\r1\r26\r3\r9\x1b", kSaved},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session r;
        ASSERT_TRUE(r.form_up());
        r.t().send(c.input);
        if (c.saved) {
            EXPECT_EQ(r.wait_exit(), 0);
            EXPECT_EQ(r.dir.read_file(kPrediction), c.saved);
            continue;
        }
        ASSERT_TRUE(r.settle());
        r.t().hang_up();
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_FALSE(r.dir.file_exists(kPrediction));
    }
}

TEST(Journey, ResizeRecentres) {
    Session r({{kName, "ABC\r\n"}, {kPrediction, kSaved}});
    ASSERT_TRUE(r.form_up());
    r.keys({kDown, kRight, "7"});
    r.resize(100, 30);
    EXPECT_EQ(r.ox, 30);
    EXPECT_TRUE(r.wait_at(15, form::kTitleRow, "Kurvio '96"));
    EXPECT_TRUE(r.wait_at(kP, place_row(1), "12      28.4    7      0.0"));
    EXPECT_TRUE(r.wait_cursor(kResultCursor, place_row(1)));
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.t().row(3), "") << "nothing left behind at the old place";
    // Smaller than the form: the size text instead, on the rows that fit,
    // and the keys that would act unseen do nothing.
    struct { int cols, rows; std::vector<std::string> shown; } small[] = {
        {30, 15, {"Vaadittu n\xc3\xa4yt\xc3\xb6n minimikoko on", "40*20 merkki\xc3\xa4"}},
        {39, 25, {"Vaadittu n\xc3\xa4yt\xc3\xb6n minimikoko on 40*20", "merkki\xc3\xa4"}},
        {80, 19, {"Vaadittu n\xc3\xa4yt\xc3\xb6n minimikoko on 40*20 merkki\xc3\xa4"}},
        {7, 2, {"Vaaditt", "u"}},
    };
    for (auto& c : small) {
        r.t().resize(c.cols, c.rows);
        for (int y = 0; y < static_cast<int>(c.shown.size()); ++y)
            EXPECT_TRUE(r.t().wait_for([&] { return r.t().row(y) == c.shown[y]; })) << c.cols << "x" << c.rows << "\n" << r.screen();
        ASSERT_TRUE(r.settle());
        for (int y = static_cast<int>(c.shown.size()); y < c.rows; ++y) EXPECT_EQ(r.t().row(y), "") << c.cols << "x" << c.rows;
    }
    r.keys({kDown, "4"});
    r.resize(80, 25);
    EXPECT_TRUE(r.wait_at(6, form::kAltXHelpRow, "Alt-X  Poistu tallettamatta"));
    EXPECT_TRUE(r.wait_at(kP, place_row(0), " 5       7.3"));
    EXPECT_TRUE(r.wait_at(kR, place_row(1), " 7      0.0"));
    EXPECT_TRUE(r.wait_at(kR, place_row(2), "        0.0")) << "typed while the size text showed";
    EXPECT_TRUE(r.wait_cursor(kResultCursor, place_row(1)));
}

TEST(Journey, StopAndContinue) {
    Session r;
    ASSERT_TRUE(r.form_up());
    r.keys({"5"});
    r.t().kill(SIGTSTP);
    ASSERT_TRUE(r.t().wait_for([&] { return same_settings(r.t().settings(), r.t().initial_settings()); }))
        << "stopped: the terminal is given back";
    ASSERT_TRUE(r.t().wait_for([&] { return r.t().stopped(); }));
    r.t().clear_raw();
    r.t().kill(SIGCONT);
    ASSERT_TRUE(r.t().wait_for([&] { return !r.t().raw().empty(); })) << "no repaint";
    EXPECT_TRUE(r.wait_at(15, form::kTitleRow, "Kurvio '96"));
    EXPECT_TRUE(r.wait_at(kP, place_row(0), " 5       7.3"));
    ASSERT_TRUE(r.settle());
    EXPECT_FALSE(same_settings(r.t().settings(), r.t().initial_settings()));
    r.keys({"2"});  // 52 is no driver
    EXPECT_EQ(r.at(kP, place_row(0), 2), " 5");
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
}
