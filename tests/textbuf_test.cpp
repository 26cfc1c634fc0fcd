// The names and numbers the program writes without printf, held to what
// snprintf and strtoll make of the same, cuts and ends of the range too.
#include "textbuf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A save's temporary name and a mark, built both ways in buffers of every
// size up to beyond their length: the same bytes, the same length.
TEST(TextBuf, CutsAndCountsAsSnprintf) {
    for (std::size_t size = 1; size <= 64; ++size) {
        char ours[64], theirs[64];
        std::size_t n = scr::TextBuf(ours, size)
                            .add("/tmp/x")
                            .add('/')
                            .add(".kurvio-")
                            .hex(0xbeef, 8)
                            .add('-')
                            .decimal(-1234)
                            .add('-')
                            .hex(0x123456789abcdefULL, 16)
                            .length();
        int k = snprintf(theirs, size, "%s/%s%08x-%ld-%016llx", "/tmp/x", ".kurvio-", 0xbeefu, -1234L,
                         0x123456789abcdefULL);
        ASSERT_EQ(n, static_cast<std::size_t>(k)) << size;
        ASSERT_STREQ(ours, theirs) << size;
    }
    char nul[8];
    scr::TextBuf(nul, sizeof nul).add('\0').add("ab").add('\0');
    EXPECT_EQ(std::string(nul, 4), std::string("\0ab\0", 4));
}

// What f puts in a TextBuf of `size` bytes.
template <class F>
std::string built(std::size_t size, F f) {
    std::string b(size, '?');
    scr::TextBuf t(b.data(), size);
    f(t);
    return b.c_str();
}

TEST(TextBuf, NumbersNamesAndMessages) {
    struct { std::string ours, theirs; } cases[] = {
        {built(32, [](scr::TextBuf& t) { t.decimal(LLONG_MIN); }), std::to_string(LLONG_MIN)},
        {built(32, [](scr::TextBuf& t) { t.decimal(0).add(' ').hex(0, 8).add(' ').hex(UINT32_MAX, 8); }),
         "0 00000000 ffffffff"},
        {built(32, [](scr::TextBuf& t) { t.add_at_most("abcdef", 3).add('|').add_at_most("ab", 3); }), "abc|ab"},
        {built(64, [](scr::TextBuf& t) { t.fill("Tiedoston '%s' avaaminen", "x.txt"); }), "Tiedoston 'x.txt' avaaminen"},
        {built(64, [](scr::TextBuf& t) { t.fill("no name here", "x.txt"); }), "no name here"},
        {built(12, [](scr::TextBuf& t) { t.fill("Tiedoston '%s' avaaminen", "x.txt"); }), "Tiedoston '"},
    };
    for (auto& c : cases) EXPECT_EQ(c.ours, c.theirs);
    const char* message = "a %d 100%s";
    EXPECT_EQ(scr::name_mark(message), message + 8);
    EXPECT_EQ(scr::name_mark("100%"), nullptr);
}

TEST(TextBuf, ReadsADecimalAsStrtoll) {
    for (const char* s : {"0", "12", "-7", "+7", "  42-9", "\t\n\v\f\r5", "12abc", "", "-", "+", " ", "abc",
                          "- 1", "007", "9223372036854775807", "9223372036854775808", "99999999999999999999999",
                          "-9223372036854775808", "-9223372036854775809", "-99999999999999999999999x"}) {
        const char* end = nullptr;
        char* their_end = nullptr;
        long long ours = scr::leading_decimal(s, &end);
        long long theirs = std::strtoll(s, &their_end, 10);
        EXPECT_EQ(ours, theirs) << '"' << s << '"';
        EXPECT_EQ(end, their_end) << '"' << s << '"';
    }
}

}  // namespace
