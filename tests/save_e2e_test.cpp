// The files at the edges of what a save or a start meets: the name file
// under a file size limit, and a FIFO as the prediction file.
#include "e2e.h"

using namespace e2e;

namespace {

Options limited(const Dir& dir) {
    Options o;
    o.dir = dir.path();
    o.program = "/bin/sh";
    o.args = {"-c", std::string("ulimit -f 0; exec ") + KURVIO_BIN};
    return o;
}

}  // namespace

// With SIGXFSZ at its default, as a shell's `ulimit -f` leaves it, going
// over the limit is a write error. The name file opened, so the typed name
// serves this run; no half-written file is left, and the next run asks
// again. (The prediction file's case is a row of the save table in
// keys_e2e_test.cpp.)
TEST(SaveLimits, ANameFilePastTheSizeLimit) {
    Session r(Files{}, 80, 25, {"-c", std::string("ulimit -f 0; exec ") + KURVIO_BIN}, {}, "/bin/sh");
    ASSERT_TRUE(r.t().wait_text(0, "Veikkaajan etu- ja sukunimi:")) << r.screen();
    r.t().send("Matti\r");
    ASSERT_TRUE(r.form_up()) << r.screen();
    EXPECT_TRUE(r.wait_at((form::kWidth - 5) / 2, form::kNameRow, "Matti")) << "the name typed";
    EXPECT_TRUE(r.dir.list_dir().empty()) << "no kurvio.cfg, so the next run asks again";
    r.keys({kAltX});
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_TRUE(r.dir.list_dir().empty());
    Piped again = run_piped(limited(r.dir), "");
    EXPECT_EQ(again.out, "Veikkaajan etu- ja sukunimi: \n") << "asked again";
}

// A prediction made by another program and handed over through a pipe is
// read; a FIFO that nobody writes to gives the empty form, without waiting.
TEST(StartUp, APredictionFromAFifo) {
    struct Case {
        const char* what;
        std::string script;  // run by bash with the program as $0
        const char* first;   // place 1 and 2 as the form shows them
        const char* second;
    } cases[] = {
        {"a process substitution", "exec \"$0\" <(printf '** x\\r\\n5\\r\\n12\\r\\n')", " 5", "12"},
        {"a writer that is slow to write", "exec \"$0\" <(sleep 0.2; printf '** x\\r\\n7\\r\\n26\\r\\n')", " 7", "26"},
        {"a FIFO with no writer", "mkfifo v.fifo && exec \"$0\" v.fifo", "  ", "  "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session r({{kName, "ABC\r\n"}}, 80, 25, {"-c", c.script, KURVIO_BIN}, {}, "/bin/bash");
        ASSERT_TRUE(r.form_up()) << r.screen();
        EXPECT_EQ(r.at(form::kPredictionColumn, form::place_row(0), 2), c.first);
        EXPECT_EQ(r.at(form::kPredictionColumn, form::place_row(1), 2), c.second);
        EXPECT_EQ(r.at(form::kPredictionColumn, form::place_row(2), 2), "  ");
        r.keys({kAltX});
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

// Another user's links, planted in a folder anybody may write (sticky, as
// /tmp is), pointing at the runner's own files that only the runner may
// read: neither file is read through them.
TEST(StartUp, PlantedLinksAreNotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user is made as root";
    constexpr uid_t kOther = 4242;
    auto plant = [&](const Dir& dir, const std::string& link, const std::string& secret, const std::string& bytes) {
        dir.write_file(secret, bytes);
        ASSERT_EQ(chmod((dir.path() + "/" + secret).c_str(), 0600), 0);
        ASSERT_EQ(symlink(secret.c_str(), (dir.path() + "/" + link).c_str()), 0);
        ASSERT_EQ(lchown((dir.path() + "/" + link).c_str(), kOther, kOther), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    };
    {   // as the name file: the name is asked, the secret never shown
        Dir dir;
        plant(dir, kName, "secret.cfg", "Root Secret\r\n");
        Options o;
        o.dir = dir.path();
        Term t(o);
        ASSERT_TRUE(t.wait_text(0, "Veikkaajan etu- ja sukunimi:")) << t.screen_text();
        t.send("\x04");  // input ends: no name, and the run with it
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_EQ(t.screen_text().find("Root Secret"), std::string::npos) << t.screen_text();
        EXPECT_EQ(dir.read_file("secret.cfg"), "Root Secret\r\n");
    }
    {   // as the prediction file: the form starts empty
        Dir dir;
        dir.write_file(kName, "ABC\r\n");
        plant(dir, kPrediction, "secret.txt", "** Root Secret\r\n5\r\n12\r\n");
        Options o;
        o.dir = dir.path();
        Term t(o);
        const int ox = (o.cols - form::kWidth) / 2, oy = (o.rows - form::kHeight) / 2;
        ASSERT_TRUE(t.wait_text(oy + form::kAltXHelpRow, "Alt-X  Poistu tallettamatta") && t.wait_idle())
            << t.screen_text();
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(t.text_at(ox + form::kPredictionColumn, oy + form::place_row(row), 2), "  ") << row;
        t.send(kAltX);
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_EQ(dir.read_file("secret.txt"), "** Root Secret\r\n5\r\n12\r\n");
    }
}
