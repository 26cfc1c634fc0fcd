// The console part of the layer: lines printed with a file name in them.
#include "charset.h"
#include "console.h"
#include "screen.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// What con_print writes for the line "<%s>" with `raw` in it.
std::string printed(const std::string& raw) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    scr::use_fds(STDIN_FILENO, fds[1]);
    con_print("<%s>", raw.c_str());
    close(fds[1]);
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    return std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
}

}  // namespace

TEST(ConsoleText, FileNameControlsShowAsQuestionMarks) {
    charset::init("UTF-8");
    struct { std::string raw, shown; } utf8[] = {
        {"veikkaus.txt", "veikkaus.txt"},
        {"\x1b]0;PWNED\a\x1b[2J\x1b[31m.txt", "?]0;PWNED??[2J?[31m.txt"},
        {"a\x7f" "b\tc\rd", "a?b?c?d"},
        {"\xc3\xa4\xc3\xb6 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa4\xc3\xb6 \xe2\x82\xac \xf0\x9f\x98\x80"},  // kept as typed
        {"x\xc2\x9b" "31m", "x?31m"},               // C1 CSI as UTF-8 writes it
        {"x\xc2\x85y\xc2\xa0z", "x?y\xc2\xa0z"},      // NEL is a control, NBSP is not
        {"x\x9b" "31m", "x?31m"},                   // a lone byte that is no UTF-8
        {"\xc3", "?"},                              // a character cut short
        {"\xe0\x80\x9b", "???"},                    // an overlong form of CSI
    };
    for (auto& c : utf8) EXPECT_EQ(printed(c.raw), "<" + c.shown + ">") << testing::PrintToString(c.raw);

    charset::init("ISO-8859-1");
    struct { std::string raw, shown; } latin1[] = {
        {"\xe4\xf6.txt", "\xe4\xf6.txt"},
        {"x\x9b" "31m\x1b", "x?31m?"},             // C1 as Latin-1 writes it
    };
    for (auto& c : latin1) EXPECT_EQ(printed(c.raw), "<" + c.shown + ">") << testing::PrintToString(c.raw);
    charset::init("UTF-8");
}
