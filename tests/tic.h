// Terminfo entries made for a test: the source compiled by tic (a build
// tool, never one the program needs) into a folder of the test's own.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

namespace e2e {

// Whether tic is there to run: without it the tests that make their own
// entries skip, saying so.
inline bool have_tic() { return std::system("tic -V >/dev/null 2>&1") == 0; }
#define SKIP_WITHOUT_TIC() \
    do { \
        if (!e2e::have_tic()) GTEST_SKIP() << "tic (package ncurses-bin) is not installed"; \
    } while (0)

// Compiles `source` (terminfo source, extended capabilities allowed) into
// `dir`, laid out as the program looks for it; true when tic succeeded.
inline bool compile_terminfo(const std::string& dir, const std::string& source) {
    const std::string file = dir + "/entries.src";
    std::ofstream(file, std::ios::binary) << source;
    const std::string cmd = "tic -x -o '" + dir + "' '" + file + "'";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace e2e
