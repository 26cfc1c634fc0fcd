// The parametrized capabilities made ready once (terminfo::Param) against
// the interpreter, and the capabilities read straight from an entry
// against those of the whole entry parsed.
#include "terminfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

namespace {

// Parameters around every change in the count of digits, 0, negatives and
// the ends of an int.
std::vector<int> parameters() {
    std::vector<int> v = {INT_MIN, INT_MIN + 1, -100000, -1000, -11, -10, -9, -2, -1, INT_MAX - 1, INT_MAX};
    for (int p = 0; p <= 1100; ++p) v.push_back(p);
    for (int p : {9998, 9999, 10000, 65534, 65535, 65536, 99999, 100000, 999999999, 1000000000}) v.push_back(p);
    return v;
}

// Param gives the interpreter's bytes and size for cap over pairs of the
// parameters above.
void expect_as_interpreted(const std::string& cap, const std::string& what) {
    terminfo::Param param(cap);
    std::vector<int> ps = parameters();
    for (std::size_t i = 0; i < ps.size(); ++i) {
        int p1 = ps[i], p2 = ps[(i * 7 + 3) % ps.size()];
        std::string want = terminfo::expand(cap, p1, p2);
        std::vector<char> room(want.size() + terminfo::Param::kSlack);
        std::string got = "<" + std::string(room.data(), param.put(room.data(), p1, p2));
        ASSERT_EQ(got, "<" + want) << what << " p1=" << p1 << " p2=" << p2;
        ASSERT_EQ(param.size(p1, p2), want.size()) << what << " p1=" << p1 << " p2=" << p2;
    }
}

// The capabilities the display takes parameters for.
std::vector<std::pair<const char*, std::string>> parametrized(const terminfo::Caps& c) {
    return {{"cup", c.cup}, {"hpa", c.hpa}, {"vpa", c.vpa}, {"cuf", c.cuf}, {"cub", c.cub},
            {"cud", c.cud}, {"cuu", c.cuu}, {"setaf", c.setaf}, {"setab", c.setab}};
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Compiled entries of this machine, by name, from its system folders.
std::vector<std::pair<std::string, std::string>> system_entries() {
    std::vector<std::pair<std::string, std::string>> found;
    for (const char* name : {"xterm", "xterm-256color", "screen", "screen-256color", "tmux-256color", "linux",
                             "vt100", "vt52", "Eterm-color", "rxvt-unicode-256color", "ansi", "sun", "cygwin"})
        for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
            std::string bytes = read_file(std::string(dir) + "/" + name[0] + "/" + name);
            if (!bytes.empty()) {
                found.emplace_back(name, bytes);
                break;
            }
        }
    return found;
}

TEST(TerminfoParam, EveryShapeGivesTheInterpretersBytes) {
    const char* const shapes[] = {
        "\x1b[%i%p1%d;%p2%dH",            // row and column from 1
        "\x1b[%p1%d;%p2%dH",              // from 0
        "\x1b[%i%p2%d;%p1%dH",            // column first
        "\x1b[%i%p1%d;%p2%dH$<5>",        // with a delay
        "$<2*/>\x1b[%p1%dC",              // a delay first
        "\x1b[%p1%dC",                    // counted
        "\x1b[%i%p1%dG",                  // a column from 1
        "\x1b[%i%i%p1%dd",                // %i twice
        "%p1%d%p1%d%p2%d",                // a parameter printed twice
        "100%%%p1%d",                     // a percent sign
        "$<x>%p1%d$",                     // no delay, a lone dollar
        "\x1b[%p1%d;%i%p2%dH",            // %i after a parameter: interpreted
        "\x1b[%i%?%p1%{1}%>%t%p1%d%;H",   // a condition: interpreted
        "\x1bY%p1%' '%+%c%p2%' '%+%c",    // characters: interpreted
        "\x1b[%p1%2dX",                   // a width: interpreted
        "\x1b[%p3%dZ",                    // a third parameter: interpreted
        "%",                              // a lone percent sign: interpreted
        "",
    };
    for (const char* cap : shapes) expect_as_interpreted(cap, cap);
    // The plain forms take the fast way; the rest are left to the interpreter.
    EXPECT_TRUE(terminfo::Param("\x1b[%i%p1%d;%p2%dH$<5>").compiled());
    EXPECT_TRUE(terminfo::Param("%p1%d%p1%d%p2%d").compiled());
    EXPECT_FALSE(terminfo::Param("\x1b[%p1%d;%i%p2%dH").compiled());
    EXPECT_FALSE(terminfo::Param("\x1b[%i%?%p1%{1}%>%t%p1%d%;H").compiled());
}

TEST(TerminfoParam, TheCapabilitiesOfRealEntriesAndTheBuiltInSet) {
    for (const auto& [name, cap] : parametrized(terminfo::builtin())) expect_as_interpreted(cap, name);
    auto entries = system_entries();
    if (entries.empty()) GTEST_SKIP() << "no compiled terminfo entries in this machine's system folders";
    bool xterm_compiled = false;
    for (const auto& [term, bytes] : entries) {
        terminfo::Entry e;
        ASSERT_TRUE(terminfo::parse(bytes.data(), bytes.size(), &e)) << term;
        for (const auto& [name, cap] : parametrized(terminfo::caps_of(e)))
            expect_as_interpreted(cap, term + " " + name);
        if (term == "xterm") xterm_compiled = terminfo::Param(terminfo::caps_of(e).cup).compiled();
    }
    bool have_xterm = std::any_of(entries.begin(), entries.end(), [](const auto& t) { return t.first == "xterm"; });
    if (have_xterm) {
        EXPECT_TRUE(xterm_compiled) << "xterm's cursor address should take the fast way";
    }
}

// load() reads only what the layer uses; it must find what caps_of() finds
// in the whole entry.
TEST(TerminfoLoad, ReadsWhatTheWholeEntryHolds) {
    auto entries = system_entries();
    if (entries.empty()) GTEST_SKIP() << "no compiled terminfo entries in this machine's system folders";
    for (const auto& [term, bytes] : entries) {
        std::string found = terminfo::find(term.c_str());
        terminfo::Entry e;
        ASSERT_TRUE(terminfo::parse(found.data(), found.size(), &e)) << term;
        terminfo::Caps loaded;
        ASSERT_EQ(terminfo::load(term.c_str(), &loaded), terminfo::Source::kEntry) << term;
        EXPECT_TRUE(loaded == terminfo::caps_of(e)) << term;
        EXPECT_FALSE(loaded.cup.empty()) << term;
    }
}

}  // namespace
