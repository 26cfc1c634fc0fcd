// Screens of every size: none, the smallest, and the largest a pty can
// report, at the start and on a resize. Where the pty's size is too big for
// a screen in memory, the test terminal stays small and the bytes tell
// where the form went.
#include "e2e.h"

#include "kurvio.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <sstream>

using namespace e2e;

namespace {

struct Run {
    Dir dir;
    std::unique_ptr<Term> term;
    Term& t() { return *term; }
};

// The program on a pty of pty_cols x pty_rows, read by a screen of
// cols x rows, with extra environment entries.
std::unique_ptr<Run> start(int pty_cols, int pty_rows, int cols, int rows,
                           std::vector<std::string> env = {}) {
    auto r = std::make_unique<Run>();
    r->dir.write_file(kName, "ABC\r\n");
    Options o;
    o.dir = r->dir.path();
    o.cols = cols;
    o.rows = rows;
    o.pty_cols = pty_cols;
    o.pty_rows = pty_rows;
    o.env = std::move(env);
    o.env.push_back("ESCDELAY=25");
    r->term = std::make_unique<Term>(o);
    return r;
}

const std::string kLastLine = "Alt-X  Poistu tallettamatta";

// The cursor address (1-based, as sent) of the form's title when the form
// is centred on a screen of w x h: it is the first cell drawn after a clear.
std::string title_at(int w, int h) {
    int x = (w - form::kWidth) / 2 + 15, y = (h - form::kHeight) / 2 + form::kTitleRow;
    return "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "HKurvio '96";
}

bool drawn(Term& t, std::size_t from = 0) {
    return t.wait_for([&] { return t.raw().find(kLastLine, from) != std::string::npos; }, 10000) &&
           t.wait_idle();
}

long vm_hwm_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void leave(Run& r) {
    r.t().send(kAltX);
    EXPECT_EQ(r.t().wait_exit(), 0);
    EXPECT_TRUE(same_settings(r.t().settings(), r.t().initial_settings()));
}

}  // namespace

TEST(Sizes, TheFormWhereItFits) {
    // A pty of 0 x 0 tells no size: COLUMNS and LINES do, when they are a
    // size a terminal could have, else 80 x 25.
    struct { const char* what; int pty_cols, pty_rows, cols, rows; std::vector<std::string> env; } cases[] = {
        {"the smallest screen", 40, 20, 40, 20, {}},
        {"0 x 0, no size in the environment", 0, 0, 80, 25, {}},
        {"0 x 0, COLUMNS and LINES", 0, 0, 100, 30, {"COLUMNS=100", "LINES=30"}},
        {"0 x 0, COLUMNS and LINES beyond any terminal", 0, 0, 80, 25, {"COLUMNS=100000", "LINES=100000"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = start(c.pty_cols, c.pty_rows, c.cols, c.rows, c.env);
        Term& t = r->t();
        int ox = (c.cols - form::kWidth) / 2, oy = (c.rows - form::kHeight) / 2;
        ASSERT_TRUE(t.wait_text(oy + form::kAltXHelpRow, kLastLine)) << t.screen_text();
        EXPECT_EQ(t.text_at(ox + 15, oy + form::kTitleRow, 10), "Kurvio '96");
        EXPECT_EQ(t.text_at(ox + 6, oy + form::kAltXHelpRow, 27), kLastLine);
        EXPECT_EQ(t.cursor(), std::make_pair(ox + form::kCursorColumn[0], oy + form::kFirstPlaceRow));
        t.send("5");
        EXPECT_TRUE(t.wait_text(oy + form::kFirstPlaceRow, "7.3")) << t.screen_text();
        EXPECT_EQ(t.text_at(ox + form::kPredictionColumn, oy + form::kFirstPlaceRow, 12), " 5       7.3");
        leave(*r);
    }
}

TEST(Sizes, TooSmallAScreen) {
    struct { const char* what; int pty_cols, pty_rows; std::vector<std::string> env; } cases[] = {
        {"39 x 19", 39, 19, {}},
        {"0 x 0, COLUMNS and LINES 39 x 19", 0, 0, {"COLUMNS=39", "LINES=19"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = start(c.pty_cols, c.pty_rows, 39, 19, c.env);
        EXPECT_EQ(r->t().wait_exit(), 0);
        EXPECT_EQ(r->t().row(0) + r->t().row(1), "Vaadittu n\xc3\xa4yt\xc3\xb6n minimikoko on 40*20 merkki\xc3\xa4");
        EXPECT_TRUE(same_settings(r->t().settings(), r->t().initial_settings()));
    }
}

// The peak memory of a run at rest on a screen of cols x rows, once its form
// is drawn and it waits for a key; the form's answer to a digit is checked
// too, and the run left.
long resting_peak_kb(int cols, int rows) {
    auto r = start(cols, rows, 80, 25);
    Term& t = r->t();
    EXPECT_TRUE(drawn(t)) << "the program ended or drew nothing";
    EXPECT_NE(t.raw().find(title_at(cols, rows)), std::string::npos) << "the form is centred";
    EXPECT_TRUE(t.wait_idle()) << "the peak is read once the program waits for a key";
    long hwm = vm_hwm_kb(t.pid());
    std::size_t seen = t.raw().size();
    t.send("5");
    EXPECT_TRUE(t.wait_for([&] { return t.raw().find("7.3", seen) != std::string::npos; }));
    leave(*r);
    return hwm;
}

TEST(Sizes, HugeScreensCostWhatSmallOnesDo) {
    // The same run's peak moves by some tens of kB from start to start
    // (where the randomly placed program lands decides how many of its
    // pages the kernel maps around each fault), so each size runs three
    // times: the least a huge screen took against the most a small one did.
    // A cost by the row would still show: 65535 rows of even 8 bytes is 512 kB.
    auto least_and_most = [](int side) {
        long least = -1, most = -1;
        for (int i = 0; i < 3; ++i) {
            long kb = resting_peak_kb(side, side == 80 ? 25 : side);
            least = least < 0 ? kb : std::min(least, kb);
            most = std::max(most, kb);
        }
        return std::make_pair(least, most);
    };
    long base = least_and_most(80).second;
    ASSERT_GT(base, 0);
    for (int side : {10000, 65535}) {
        SCOPED_TRACE(side);
        long hwm = least_and_most(side).first;
        EXPECT_LE(hwm, base + base / 10) << "peak memory in kB, against " << base << " at 80 x 25";
    }
}

TEST(Sizes, ResizeToTheExtremesAndBack) {
    auto r = start(80, 25, 80, 25);
    Term& t = r->t();
    ASSERT_TRUE(drawn(t));
    t.send("5");
    ASSERT_TRUE(t.wait_text(2 + form::kFirstPlaceRow, "7.3"));
    std::size_t seen = t.raw().size();
    t.resize_pty(65535, 65535);
    ASSERT_TRUE(drawn(t, seen)) << "redrawn after the resize";
    EXPECT_NE(t.raw().find(title_at(65535, 65535), seen), std::string::npos);
    // 0 x 0 tells no size: the layer takes 80 x 25.
    for (auto [cols, rows, pty_cols, pty_rows] : {std::array{100, 30, 100, 30}, std::array{80, 25, 0, 0}}) {
        SCOPED_TRACE(std::to_string(pty_cols) + " x " + std::to_string(pty_rows));
        t.resize(cols, rows);
        t.resize_pty(pty_cols, pty_rows);
        int ox = (cols - form::kWidth) / 2, oy = (rows - form::kHeight) / 2;
        ASSERT_TRUE(t.wait_text(oy + form::kAltXHelpRow, kLastLine)) << t.screen_text();
        ASSERT_TRUE(t.wait_idle());
        EXPECT_EQ(t.text_at(ox + form::kPredictionColumn, oy + form::kFirstPlaceRow, 12), " 5       7.3");
        EXPECT_EQ(t.cursor(), std::make_pair(ox + form::kCursorColumn[0], oy + form::kFirstPlaceRow));
    }
    leave(*r);
}

// Each drawing after a resize starts by clearing the screen.
int clears(const std::string& raw, std::size_t from = 0, std::size_t to = std::string::npos) {
    int n = 0;
    for (auto at = raw.find("\x1b[2J", from); at < to && at != std::string::npos; at = raw.find("\x1b[2J", at + 1)) ++n;
    return n;
}

TEST(Sizes, AResizeIsDrawnBeforeTheNextKey) {
    // The key comes right after the resize: it must act on the form at its
    // new place, not be drawn where the form was.
    auto r = start(80, 25, 80, 25);
    Term& t = r->t();
    ASSERT_TRUE(drawn(t));
    std::size_t seen = t.raw().size();
    t.resize(100, 30);
    t.send("5");
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("7.3", seen) != std::string::npos; })) << t.screen_text();
    auto title = t.raw().find(title_at(100, 30), seen);
    EXPECT_LT(title, t.raw().find("7.3", seen)) << "the key was drawn before the form at its new size";
    int ox = (100 - form::kWidth) / 2, oy = (30 - form::kHeight) / 2;
    ASSERT_TRUE(t.wait_text(oy + form::kFirstPlaceRow, "7.3")) << t.screen_text();
    EXPECT_EQ(t.text_at(ox + form::kPredictionColumn, oy + form::kFirstPlaceRow, 12), " 5       7.3");
    leave(*r);
}

TEST(Sizes, ADragIsDrawnWhileItGoesOn) {
    // A window dragged wider: a resize every frame. The form follows while
    // the drag goes on, not only once it stops.
    auto r = start(80, 25, 80, 25);
    Term& t = r->t();
    ASSERT_TRUE(drawn(t));
    t.clear_raw();
    int w = 80;
    while (w < 200 && clears(t.raw()) < 2) {
        t.resize(++w, 30);
        t.pump(16);  // the pace of the drag, not a wait for an answer
    }
    EXPECT_GE(clears(t.raw()), 2) << "drawn fewer than twice while dragged to " << w << " columns";
    ASSERT_TRUE(drawn(t));
    int ox = (w - form::kWidth) / 2, oy = (30 - form::kHeight) / 2;
    EXPECT_EQ(t.text_at(ox + 15, oy + form::kTitleRow, 10), "Kurvio '96") << t.screen_text();
    leave(*r);
}

TEST(Sizes, ABurstOfResizesIsDrawnAFewTimesEndingAtItsLastSize) {
    // Resizes a few milliseconds apart, and a thousand back to back: drawn
    // at most about once a frame (16 ms) of the time they took, and always
    // at the size the burst ended at.
    struct { const char* what; int resizes, pace_ms; } cases[] = {
        {"40 resizes 5 ms apart", 40, 5},
        {"1000 resizes back to back", 1000, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = start(80, 25, 80, 25);
        Term& t = r->t();
        ASSERT_TRUE(drawn(t));
        t.send("5");
        ASSERT_TRUE(t.wait_text(2 + form::kFirstPlaceRow, "7.3"));
        t.clear_raw();
        auto began = std::chrono::steady_clock::now();
        for (int i = 1; i <= c.resizes; ++i) {
            bool big = i % 2 == 0;
            t.resize(big ? 100 : 90, big ? 30 : 28);
            if (c.pace_ms > 0) t.pump(c.pace_ms);
        }
        ASSERT_TRUE(drawn(t)) << t.screen_text();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        EXPECT_GE(clears(t.raw()), 1);
        EXPECT_LE(clears(t.raw()), took.count() / 16 + 2) << "drawn again on most resizes, in " << took.count() << " ms";
        int ox = (100 - form::kWidth) / 2, oy = (30 - form::kHeight) / 2;
        EXPECT_EQ(t.text_at(ox + 15, oy + form::kTitleRow, 10), "Kurvio '96");
        EXPECT_EQ(t.text_at(ox + form::kPredictionColumn, oy + form::kFirstPlaceRow, 12), " 5       7.3");
        EXPECT_EQ(t.cursor(), std::make_pair(ox + form::kCursorColumn[0], oy + form::kFirstPlaceRow));
        leave(*r);
    }
}

// While the size text stands instead of the form, keys that would edit,
// move or save do nothing, since the user cannot see what they do; the
// keys that leave without saving still leave.
TEST(Sizes, OnlyLeavingActsWhileTheFormCannotBeSeen) {
    const Files files = {{kName, "ABC\r\n"}, {kPrediction, "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n"}};
    const std::string size_text = "Vaadittu";
    {
        Session r(files);
        ASSERT_TRUE(r.form_up());
        r.resize(30, 10);
        ASSERT_TRUE(r.t().wait_text(0, size_text)) << r.screen();
        r.keys({"7", "\x7f", kDelete, kDown, kRight, "2", kEsc, "S", "P"});
        EXPECT_FALSE(r.t().exited()) << "Esc saved and ended the run";
        r.resize(80, 25);
        ASSERT_TRUE(r.form_up());
        EXPECT_EQ(r.at(form::kPredictionColumn, form::place_row(0), 2), " 5");
        EXPECT_EQ(r.at(form::kResultColumn, form::place_row(1), 2), "  ");
        EXPECT_TRUE(r.wait_cursor(form::kCursorColumn[0], form::place_row(0)));
        EXPECT_EQ(r.dir.read_file(kPrediction), files[1].second) << "nothing was saved";
        r.keys({kDelete, "8"});
        EXPECT_TRUE(r.wait_at(form::kPredictionColumn, form::place_row(0), " 8")) << "keys act again";
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
    }
    for (const char* leave : {kAltX, "-", "\x03"}) {
        SCOPED_TRACE(leave);
        Session r(files);
        ASSERT_TRUE(r.form_up());
        r.resize(30, 10);
        ASSERT_TRUE(r.t().wait_text(0, size_text)) << r.screen();
        r.t().send(leave);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_NE(r.screen().find("Veikkausta ei talletettu"), std::string::npos) << r.screen();
    }
}
