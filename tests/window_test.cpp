#include "kurvio.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The layer draws into /dev/null here: only the windows' cells are looked at.
void quiet_layer() {
    static int null_fd = open("/dev/null", O_WRONLY);
    scr::use_fds(STDIN_FILENO, null_fd);
}

// The window's rows as text, for comparison.
std::string row(wm_handle w, int y, int width = 41) {
    std::string s;
    for (int x = 0; x < width; ++x) s.push_back(static_cast<char>(scr::window_cell(w, x, y).ch));
    return s;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        quiet_layer();
        ASSERT_EQ(wm_init(1024), 1);
        w = wm_create(20, 2, 60, 22, 0, 7, 7);
        ASSERT_NE(w, nullptr);
        wm_clear(w);
    }
    void TearDown() override { wm_exit(); }
    wm_handle w = nullptr;
    const std::string blank = std::string(41, ' ');
};

}  // namespace

TEST_F(Window, WritingStaysOnItsRow) {
    wm_puts_at(w, 35, 5, "abcdefghij");
    EXPECT_EQ(row(w, 5), std::string(35, ' ') + "abcdef");
    EXPECT_EQ(row(w, 6), blank);
    wm_puts_at(w, -3, 7, "xyzAB");
    EXPECT_EQ(row(w, 7).substr(0, 3), "AB ");
    wm_puts_at(w, 0, 21, "outside");
    wm_puts_at(w, 0, -1, "outside");
    wm_puts_at(w, 0, 8, "");
    EXPECT_EQ(row(w, 8), blank);
    EXPECT_EQ(row(w, 20), blank);
    EXPECT_EQ(row(w, 0), blank);
}

TEST_F(Window, DeletingShiftsTheRowLeft) {
    wm_puts_at(w, 0, 4, "0123456789");
    wm_del_char(w, 2, 4, 3);
    EXPECT_EQ(row(w, 4), "0156789" + std::string(34, ' '));
    wm_del_char(w, 0, 4, 100);
    EXPECT_EQ(row(w, 4), blank);
    wm_puts_at(w, 0, 4, "0123456789");
    wm_del_char(w, 5, 4, 2147483647);  // a huge count is the rest of the row
    EXPECT_EQ(row(w, 4), "01234" + std::string(36, ' '));
}

TEST_F(Window, CentredTexts) {
    struct { std::string text; std::string row0, row1; } cases[] = {
        {"Kurvio '96", std::string(15, ' ') + "Kurvio '96", ""},
        {std::string(40, 'a'), std::string(40, 'a'), ""},
        {std::string(39, 'a'), std::string(39, 'a'), ""},
        {"x", std::string(19, ' ') + "x", ""},
        {"", "", ""},
        // Longer than a row: broken at the last blank that leaves at most 40.
        {"Tiedoston 'veikkaus.txt' avaaminen ep\x84onnistui",
         "   Tiedoston 'veikkaus.txt' avaaminen", std::string(14, ' ') + "ep\x84onnistui"},
        {std::string(40, 'b') + " " + std::string(10, 'c'), std::string(40, 'b'), std::string(15, ' ') + std::string(10, 'c')},
        // No blank to break at: cut at 40; what does not fit in two rows is lost.
        {std::string(100, 'n'), std::string(40, 'n'), std::string(40, 'n')},
        {std::string(60, 'n'), std::string(40, 'n'), std::string(10, ' ') + std::string(20, 'n')},
    };
    for (auto& c : cases) {
        wm_clear(w);
        keskiteksti(w, c.text.c_str(), 18);
        auto pad = [](std::string s) { return s + std::string(41 - s.size(), ' '); };
        EXPECT_EQ(row(w, 18), pad(c.row0)) << c.text;
        EXPECT_EQ(row(w, 19), pad(c.row1)) << c.text;
        EXPECT_EQ(row(w, 17), blank);
        EXPECT_EQ(row(w, 20), blank);
    }
}

TEST(WindowManager, RefusesWhatItCannotHold) {
    quiet_layer();
    EXPECT_EQ(wm_create(0, 0, 40, 20, 0, 7, 7), nullptr) << "not started";
    ASSERT_EQ(wm_init(1), 1);
    EXPECT_NE(wm_create(0, 0, 40, 20, 0, 7, 7), nullptr);
    EXPECT_EQ(wm_create(0, 0, 40, 20, 0, 7, 7), nullptr) << "room for one window only";
    wm_exit();
    EXPECT_EQ(wm_init(0), 0);
}

TEST(WindowManager, KeptCentredOnEveryResize) {
    // Pipes have no size: the layer reads it from COLUMNS and LINES. The
    // window is made in the corner and asked to stay centred on 40 x 20.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    setenv("COLUMNS", "100", 1);
    setenv("LINES", "30", 1);
    scr::use_fds(in[0], out[1]);
    ASSERT_EQ(v_init(), 1);
    v_clear();
    ASSERT_EQ(wm_init(1), 1);
    wm_handle w = wm_create(0, 0, 40, 20, 0, 7, 7);
    wm_keep_centred(w, 40, 20);
    wm_clear(w);
    wm_puts_at(w, 0, 0, "X");
    wm_open(w);
    // Each key read draws first; what was sent is read back after it.
    auto key = [&](char k, std::string* sent) {
        EXPECT_EQ(write(in[1], &k, 1), 1);
        int got = _read_kbd(0, 1, 0);
        char b[4096];
        for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0;) sent->append(b, static_cast<size_t>(n));
        return got;
    };
    std::string first, after;
    EXPECT_EQ(key('5', &first), '5');
    EXPECT_NE(first.find("\x1b[6;31HX"), std::string::npos) << testing::PrintToString(first);
    // A resize is drawn once no other follows it for a moment: the next
    // key is typed only when the window has come at its new place.
    setenv("COLUMNS", "120", 1);
    raise(SIGWINCH);
    std::thread typist([&] {
        char b[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (after.find("\x1b[6;41HX") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0;) after.append(b, static_cast<size_t>(n));
        }
        char k = '6';
        EXPECT_EQ(write(in[1], &k, 1), 1);
    });
    int got = _read_kbd(0, 1, 0);
    typist.join();
    EXPECT_EQ(got, '6');
    EXPECT_NE(after.find("\x1b[6;41HX"), std::string::npos) << testing::PrintToString(after);
    wm_exit();
    unsetenv("COLUMNS");
    unsetenv("LINES");
}
