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
