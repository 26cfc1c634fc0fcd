// The save's messages on the form's message rows, for file names of every
// length: the verdict is always there whole.
#include "kurvio.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const Cell kFilled[6] = {"5", "12", "1", "26", "3", "9"};

std::string row(wm_handle w, int y) {
    std::string s;
    for (int x = 0; x < form::kWidth; ++x) s.push_back(static_cast<char>(scr::window_cell(w, x, y).ch));
    return s;
}

std::string centred(const std::string& text) {
    std::string s = std::string((form::kWidth - text.size()) / 2, ' ') + text;
    return s + std::string(form::kWidth - s.size(), ' ');
}

class Message : public ::testing::Test {
protected:
    void SetUp() override {
        static int null_fd = open("/dev/null", O_WRONLY);
        scr::use_fds(STDIN_FILENO, null_fd);  // only the window's cells are looked at
        ASSERT_EQ(wm_init(1024), 1);
        w = wm_create(20, 2, 60, 22, 0, 7, 7);
        ASSERT_NE(w, nullptr);
        char tmpl[] = "/tmp/kurvio-message-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        wm_exit();
        EXPECT_EQ(chdir(cwd), 0);
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    wm_handle w = nullptr;
    std::string dir;
    char cwd[4096];
};

}  // namespace

TEST_F(Message, LongNamesKeepTheVerdict) {
    // "Tiedoston '" and a name of 28 characters with its quote fill the
    // message row; the verdict has the row below. A longer name is cut in
    // its middle, its start and its end kept.
    for (size_t len : {28u, 29u, 77u, 255u}) {
        for (bool opens : {false, true}) {
            SCOPED_TRACE(std::to_string(len) + (opens ? ": the write fails" : ": the open fails"));
            // No such folder x: the open fails. A link to a full device: the write fails.
            std::string start = opens ? "S" : "x/S";
            std::string name = start + std::string(len - start.size() - 7, 'm') + "END.txt";
            if (opens) {
                ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
            }
            wm_clear(w);
            char buf[kMessageBuffer];
            EXPECT_EQ(talleta(w, name.c_str(), "ABC", kFilled, buf, sizeof buf), 0);
            std::string shown = len <= 28 ? name : name.substr(0, 12) + "..." + name.substr(len - 13);
            EXPECT_EQ(row(w, form::kMessageRow), centred("Tiedoston '" + shown + "'"));
            EXPECT_EQ(row(w, form::kMessageRow + 1),
                      centred(opens ? "kirjoittaminen ep\x84onnistui" : "avaaminen ep\x84onnistui"));
            if (opens) unlink(name.c_str());
        }
    }
}

TEST_F(Message, EscRefusesAnIncompleteOrRepeatedPrediction) {
    // Each single empty place, and each pair of places with the same
    // driver: refused with its message, and no file written.
    struct Case {
        std::string what;
        Cell p[6];
        const char* message;
    };
    std::vector<Case> cases;
    for (int empty = 0; empty < 6; ++empty) {
        Case c{"place " + std::to_string(empty + 1) + " empty", {}, "Kaikkia sijoja ei ole veikattu"};
        for (int i = 0; i < 6; ++i) strcpy(c.p[i], i == empty ? "" : kFilled[i]);
        cases.push_back(c);
    }
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            Case c{"the same driver at places " + std::to_string(i + 1) + " and " + std::to_string(j + 1), {},
                   "Sama kuljettaja useammilla sijoilla"};
            for (int k = 0; k < 6; ++k) strcpy(c.p[k], kFilled[k]);
            strcpy(c.p[j], kFilled[i]);
            cases.push_back(c);
        }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        wm_clear(w);
        char buf[kMessageBuffer];
        EXPECT_EQ(talleta(w, "v.txt", "ABC", c.p, buf, sizeof buf), 0);
        EXPECT_EQ(row(w, form::kMessageRow), centred(c.message));
        EXPECT_NE(access("v.txt", F_OK), 0) << "nothing written";
        unlink("v.txt");
    }
    // The same form whole and each driver once: written.
    wm_clear(w);
    char buf[kMessageBuffer];
    EXPECT_EQ(talleta(w, "v.txt", "ABC", kFilled, buf, sizeof buf), 1);
    EXPECT_EQ(row(w, form::kMessageRow), std::string(form::kWidth, ' '));
    EXPECT_EQ(access("v.txt", F_OK), 0);
}
