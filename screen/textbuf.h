// Names and numbers put together in a buffer of fixed size. printf would
// do it, but its engine is a large part of the C library for a dynamically
// linked program to page in and bind at every start, for a few names and
// numbers.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>

namespace scr {

// Where the "%s" of a message that names a file stands; nullptr if it has none.
inline const char* name_mark(const char* fmt) {
    for (const char* p = fmt; *p; ++p)
        if (p[0] == '%' && p[1] == 's') return p;
    return nullptr;
}

// The decimal number s starts with, read as strtoll reads it: white space
// and a sign first, a value past the range its nearest end. *end is where
// the digits end, or s where there are none.
inline long long leading_decimal(const char* s, const char** end) {
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* digits = p;
    unsigned long long v = 0, limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    *end = p == digits ? s : p;
    return negative ? static_cast<long long>(0 - v) : static_cast<long long>(v);
}

// What does not fit is cut, as snprintf cuts it: the text always ends in a
// NUL, and length() is what it would have held uncut.
class TextBuf {
public:
    // size is at least 1.
    TextBuf(char* out, std::size_t size) : p_(out), room_(size - 1) { *p_ = '\0'; }

    TextBuf& add(const char* s, std::size_t n) {
        std::size_t k = std::min(n, room_);
        std::memcpy(p_, s, k);
        p_ += k;
        room_ -= k;
        *p_ = '\0';
        length_ += n;
        return *this;
    }
    TextBuf& add(const char* s) { return add(s, std::strlen(s)); }
    TextBuf& add(char c) { return add(&c, 1); }
    // At most `most` characters of s ("%.*s").
    TextBuf& add_at_most(const char* s, std::size_t most) {
        std::size_t n = 0;
        while (n < most && s[n]) ++n;
        return add(s, n);
    }
    // Lower-case hexadecimal, zeros in front to `digits` ("%08x").
    TextBuf& hex(unsigned long long v, int digits = 1) { return number(v, 16, digits); }
    TextBuf& decimal(long long v) {
        if (v < 0) add('-');
        return number(v < 0 ? 0 - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v), 10, 1);
    }
    // fmt with its "%s" replaced by s (the messages that name a file).
    TextBuf& fill(const char* fmt, const char* s) {
        const char* mark = name_mark(fmt);
        if (!mark) return add(fmt);
        return add(fmt, static_cast<std::size_t>(mark - fmt)).add(s).add(mark + 2);
    }

    std::size_t length() const { return length_; }

private:
    TextBuf& number(unsigned long long v, unsigned base, int digits) {
        char d[64];
        int n = 0;
        do {
            d[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v);
        for (int i = n; i < std::min(digits, 64); ++i) add('0');
        while (n > 0) add(d[--n]);
        return *this;
    }

    char* p_;
    std::size_t room_;
    std::size_t length_ = 0;
};

}  // namespace scr
