// Shared pieces of the end-to-end tests: a run of the real program in a
// directory prepared beforehand, and the form's places on the screen.
#pragma once
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

constexpr char kName[] = "kurvio.cfg";
constexpr char kPrediction[] = "veikkaus.txt";

// The keys as an xterm sends them.
constexpr char kUp[] = "\x1b[A", kDown[] = "\x1b[B", kRight[] = "\x1b[C", kLeft[] = "\x1b[D";
constexpr char kEsc[] = "\x1b", kAltX[] = "\x1bx", kDelete[] = "\x1b[3~";

using Files = std::vector<std::pair<std::string, std::string>>;

struct Session {
    Dir dir;
    std::unique_ptr<Term> term;
    int ox = 20, oy = 2;  // the form window's top-left cell on the screen

    // Files to put in the directory first, as {name, bytes}.
    explicit Session(Files files = {{kName, "ABC\r\n"}},
                 int cols = 80, int rows = 25, std::vector<std::string> args = {},
                 std::vector<std::string> env = {}) {
        for (auto& [name, bytes] : files) dir.write_file(name, bytes);
        Options o;
        o.dir = dir.path();
        o.cols = cols;
        o.rows = rows;
        o.args = std::move(args);
        o.env = std::move(env);
        o.env.push_back("ESCDELAY=25");
        term = std::make_unique<Term>(o);
        ox = (cols - 40) / 2;
        oy = (rows - 20) / 2;
    }
    Term& t() { return *term; }

    // Resizes the terminal and follows the form to where it is centred now
    // (from the top-left when the screen is smaller than the form).
    void resize(int cols, int rows) {
        term->resize(cols, rows);
        ox = std::max(0, (cols - 40) / 2);
        oy = std::max(0, (rows - 20) / 2);
    }

    // Text of the form window at window column x, row y.
    std::string at(int x, int y, int len) { return term->text_at(ox + x, oy + y, len); }
    std::pair<int, int> cursor() {
        auto [c, r] = term->cursor();
        return {c - ox, r - oy};
    }
    // Waits until the form is up (its key lines are the last static text drawn).
    bool form_up() { return term->wait_text(oy + 16, "Alt-X  Poistu tallettamatta") && term->wait_quiet(50); }
    // Sends keys one at a time, each given time to be read on its own. A
    // lone Esc gets longer: read together with the next key it would be Alt.
    void keys(std::initializer_list<std::string> ks) {
        for (auto& k : ks) {
            term->send(k);
            term->wait_quiet(k == kEsc ? 150 : 40);
        }
    }
    std::string screen() { return term->screen_text(); }
};

}  // namespace e2e
