// The name file under a file size limit, with SIGXFSZ at its default as a
// shell's `ulimit -f` leaves it: going over is a write error. (The prediction
// file's case is a row of the save table in keys_e2e_test.cpp.)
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

TEST(SaveLimits, ANameFilePastTheSizeLimit) {
    Dir dir;
    Piped p = run_piped(limited(dir), "Matti\n");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "Veikkaajan etu- ja sukunimi: Nimitiedoston kurvio.cfg avaaminen ep\xc3\xa4onnistui.\n");
    EXPECT_TRUE(dir.list_dir().empty()) << "no kurvio.cfg, so the next run asks again";
}
