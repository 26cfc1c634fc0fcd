// The console part of the layer: lines printed with a file name in them.
#include "charset.h"
#include "console.h"
#include "seams.h"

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

namespace {

// What con_read_line reads of `typed` from a pipe, and what it leaves unread.
std::pair<std::string, std::string> read_line(const std::string& typed) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(fds[1]);
    char buf[256];
    int n = con_read_line(fds[0], buf, 254);
    EXPECT_EQ(buf[n], '\0');
    std::string rest;
    char more[4096];
    for (ssize_t k; (k = read(fds[0], more, sizeof more)) > 0;) rest.append(more, static_cast<size_t>(k));
    close(fds[0]);
    return {std::string(buf, static_cast<size_t>(n)), rest};
}

}  // namespace

TEST(ConsoleLine, KeySequencesTypeTheirCharactersOrNothing) {
    std::string arrows;
    for (int i = 0; i < 2000; ++i) arrows += "\x1b[A";
    struct { const char* what; std::string typed, line, rest; } cases[] = {
        {"modifyOtherKeys capitals", "\x1b[27;2;77~atti \x1b[27;2;75~\n", "Matti K\n", ""},
        {"CSI u: shifted, plain, with its capital told, the keypad",
         "\x1b[77;2u\x1b[109u\x1b[97:65;2u\x1b[57400u\n", "MmA1\n", ""},
        {"the keypad in application mode", "\x1bOq\x1bOk\n", "1+\n", ""},
        {"beyond ASCII, into CP850", "\x1b[27;2;196~ij\x1b[228u\x1b[228;2u\x1b[8364u\n", "\x8eij\x84\x8e?\n", ""},
        {"keys that type nothing",
         "a\x1b[A\x1b[1;5D\x1bOB\x1b[3~\x1b[27;5;97~\x1b[97;3u\x1b[13u\x1b[127u\x1bx\x1b\x1b[C\x1b[200~b\x1b[201~\n",
         "ab\n", ""},
        {"Alt with a letter beyond ASCII, Space, Tab", "a\x1b\xc3\xa4\x1b \x1b\tb\n", "ab\n", ""},
        {"control strings, ended by BEL or ST", "a\x1b]0;title\x07" "b\x1b]11;rgb:0/0/0\x1b\\c\x1bP1$r0m\x1b\\d\n",
         "abcd\n", ""},
        {"a string cut short by the line end", "a\x1b]0;ti\nNEXT", "a\n", "NEXT"},
        {"a lone ESC before a control byte, and at the line end", "a\x1b\x01" "b\x1b\n", "a\x01" "b\n", ""},
        {"a sequence broken off by a character", "a\x1b[1\xc3\xa4\n", "a\x84\n", ""},
        {"an overlong sequence", "a\x1b[" + std::string(40, '1') + "~b\n", "ab\n", ""},
        {"the input ends inside a sequence", "Matti\x1b[27;2;", "Matti", ""},
        {"an endless line of keys ends too", arrows + "\n", "", arrows.substr(253 * 16) + "\n"},
    };
    charset::init("UTF-8");
    for (auto& c : cases) {
        auto [line, rest] = read_line(c.typed);
        EXPECT_EQ(line, c.line) << c.what;
        EXPECT_EQ(rest, c.rest) << c.what;
    }
    // In an 8-bit charset the same, Alt with a letter a byte long.
    charset::init("ISO-8859-1");
    EXPECT_EQ(read_line("\x1b[27;2;196~\xe4\x1b\xe4" "a\n").first, "\x8e\x84" "a\n");
    charset::init("UTF-8");
}
