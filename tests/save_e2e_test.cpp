// Saves of the real program under a file size limit, with SIGXFSZ at its
// default as a shell's `ulimit -f` leaves it: going over is a write error.
#include "e2e.h"

using namespace e2e;

namespace {

const char kSaved[] = "** OLD\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";

Options limited(const Dir& dir) {
    Options o;
    o.dir = dir.path();
    o.program = "/bin/sh";
    o.args = {"-c", std::string("ulimit -f 0; exec ") + KURVIO_BIN};
    return o;
}

}  // namespace

TEST(SaveLimits, APredictionPastTheSizeLimit) {
    Dir dir;
    dir.write_file(kName, "ABC\r\n");
    dir.write_file(kPrediction, kSaved);
    Term t(limited(dir));
    ASSERT_TRUE(t.wait_text(18, "Alt-X")) << t.screen_text();
    t.wait_quiet(50);
    t.send(kEsc);
    ASSERT_TRUE(t.wait_text(21, "ep\xc3\xa4onnistui")) << t.screen_text();
    EXPECT_EQ(t.row(20).substr(20), "Tiedoston 'veikkaus.txt' kirjoittaminen");
    EXPECT_EQ(t.text_at(20 + 14, 21, 11), "ep\xc3\xa4onnistui");
    EXPECT_FALSE(t.exited()) << "still in the form";
    EXPECT_EQ(dir.read_file(kPrediction), kSaved);
    EXPECT_EQ(dir.list_dir(), (std::vector<std::string>{kName, kPrediction})) << "no temporary file left";
    t.send(kAltX);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.row(1), "Veikkausta ei talletettu");
}

TEST(SaveLimits, ANameFilePastTheSizeLimit) {
    Dir dir;
    Piped p = run_piped(limited(dir), "Matti\n");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "Veikkaajan etu- ja sukunimi: Nimitiedoston kurvio.cfg avaaminen ep\xc3\xa4onnistui.\n");
    EXPECT_TRUE(dir.list_dir().empty()) << "no kurvio.cfg, so the next run asks again";
}
