#include "terminfo.h"

#include "textbuf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace terminfo {
namespace {

constexpr int kMagic16 = 0432;   // numbers as 16-bit words
constexpr int kMagic32 = 01036;  // numbers as 32-bit words
constexpr std::size_t kMaxFile = 1 << 16;  // tic writes at most 32 KiB

// Little-endian reads that never pass the end; `ok` turns false when one would.
struct Reader {
    const unsigned char* p;
    std::size_t n, at = 0;
    bool ok = true;
    long word(int bytes) {
        if (!ok || n - at < static_cast<std::size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + static_cast<std::size_t>(i)];
        at += static_cast<std::size_t>(bytes);
        return bytes == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    }
    int s16() { return static_cast<int>(word(2)); }
    const unsigned char* take(long k) {
        if (!ok || k < 0 || n - at < static_cast<std::size_t>(k)) {
            ok = false;
            return nullptr;
        }
        const unsigned char* q = p + at;
        at += static_cast<std::size_t>(k);
        return q;
    }
    void align() {
        if (at % 2) take(1);
    }
};

// The text at `offset` of a string table, if it is there whole.
bool table_string(const unsigned char* table, long size, long offset, std::string_view* s) {
    if (offset < 0 || offset >= size) return false;
    const void* end = memchr(table + offset, 0, static_cast<std::size_t>(size - offset));
    if (!end) return false;
    *s = std::string_view(reinterpret_cast<const char*>(table + offset),
                          static_cast<std::size_t>(static_cast<const unsigned char*>(end) - (table + offset)));
    return true;
}

// Item i of an array of little-endian words, 2 or 4 bytes wide.
long item(const unsigned char* a, long i, int width) {
    const unsigned char* p = a + i * width;
    if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A number as the entry holds it: absent or cancelled ones are -1.
int number_at(const unsigned char* a, long i, int width) {
    long x = item(a, i, width);
    return x < 0 ? -1 : static_cast<int>(x);
}

// What an entry holds, handed on piece by piece, each part only once it
// has been found whole.
struct Sink {
    virtual ~Sink() = default;
    // The places of the only strings wanted, in order, where not all are.
    virtual bool only(const int** places, std::size_t* n) const {
        (void)places, (void)n;
        return false;
    }
    virtual void names(std::string_view) {}
    virtual void number(long, int) {}
    virtual void string(long, std::string_view) {}
    virtual void ext_number(std::string_view, int) {}
    virtual void ext_string(std::string_view, std::string_view) {}
    // The names of the only extended strings wanted, where not all are:
    // then no extended number is, and each name is only compared.
    virtual bool only_ext(const std::string_view** names, std::size_t* n) const {
        (void)names, (void)n;
        return false;
    }
};

// Whether the text at `offset` of a string table is `name`, ended there.
bool table_holds(const unsigned char* table, long size, long offset, std::string_view name) {
    auto n = static_cast<long>(name.size());
    return offset >= 0 && offset < size && size - offset > n && table[offset + n] == 0 &&
           memcmp(table + offset, name.data(), name.size()) == 0;
}

// The extended part: counts, then booleans, numbers, the values' offsets,
// the names' offsets and one table holding the values and then the names.
bool read_extended(Reader& r, int width, Sink& sink) {
    long bools = r.s16(), nums = r.s16(), strs = r.s16(), items = r.s16(), size = r.s16();
    if (!r.ok || bools < 0 || nums < 0 || strs < 0 || items < 0 || size < 0) return false;
    r.take(bools);
    r.align();
    const unsigned char* numbers = r.take(nums * width);
    const unsigned char* values = r.take(strs * 2);
    const unsigned char* names = r.take((bools + nums + strs) * 2);
    const unsigned char* table = r.take(size);
    if (!r.ok) return false;
    // The names start after the last value that is there: the one that
    // starts last, for one that starts before it and runs past its start
    // ends with it.
    // A broken table, whose last one has no end, is searched value by value.
    long base = 0, last = -1;
    std::string_view s, n;
    for (long i = 0; i < strs; ++i)
        if (long v = item(values, i, 2); v < size) last = std::max(last, v);
    if (last >= 0 && table_string(table, size, last, &s)) {
        base = last + static_cast<long>(s.size()) + 1;
    } else {
        for (long i = 0; i < strs; ++i)
            if (long v = item(values, i, 2); table_string(table, size, v, &s))
                base = std::max(base, v + static_cast<long>(s.size()) + 1);
    }
    const std::string_view* wanted = nullptr;
    std::size_t n_wanted = 0;
    if (sink.only_ext(&wanted, &n_wanted)) {
        const unsigned char* name_table = table + base;
        bool first[256] = {};  // the wanted names' first letters: most names are passed over on theirs
        for (std::size_t w = 0; w < n_wanted; ++w) first[static_cast<unsigned char>(wanted[w][0])] = true;
        for (long i = 0; i < strs; ++i) {
            long at = item(names, bools + nums + i, 2);
            if (at < 0 || at >= size - base || !first[name_table[at]]) continue;
            for (std::size_t w = 0; w < n_wanted; ++w)
                if (table_holds(name_table, size - base, at, wanted[w])) {
                    if (table_string(table, size, item(values, i, 2), &s)) sink.ext_string(wanted[w], s);
                    break;
                }
        }
        return true;
    }
    auto name = [&](long i) { return table_string(table + base, size - base, item(names, i, 2), &n); };
    for (long i = 0; i < nums; ++i)
        if (int v = number_at(numbers, i, width); v >= 0 && name(bools + i)) sink.ext_number(n, v);
    for (long i = 0; i < strs; ++i)
        if (name(bools + nums + i) && table_string(table, size, item(values, i, 2), &s)) sink.ext_string(n, s);
    return true;
}

// The header, the names, booleans, numbers, the strings' offsets and their
// table, then an extended part where there is one (a broken one is left
// out); false when the bytes are no entry.
bool read_entry(const void* data, std::size_t size, Sink& sink) {
    Reader r{static_cast<const unsigned char*>(data), size};
    int magic = r.s16();
    long names = r.s16(), bools = r.s16(), nums = r.s16(), strs = r.s16(), table_size = r.s16();
    if (!r.ok || (magic != kMagic16 && magic != kMagic32)) return false;
    if (names <= 0 || bools < 0 || nums < 0 || strs < 0 || table_size < 0) return false;
    int width = magic == kMagic32 ? 4 : 2;
    const unsigned char* name_bytes = r.take(names);
    r.take(bools);
    r.align();
    const unsigned char* numbers = r.take(nums * width);
    const unsigned char* offsets = r.take(strs * 2);
    const unsigned char* table = r.take(table_size);
    std::string_view s;
    if (!r.ok || !table_string(name_bytes, names, 0, &s)) return false;
    sink.names(s);
    for (long i = 0; i < nums; ++i) sink.number(i, number_at(numbers, i, width));
    auto string_at = [&](long i) {
        if (table_string(table, table_size, item(offsets, i, 2), &s)) sink.string(i, s);
    };
    const int* places = nullptr;
    std::size_t wanted = 0;
    if (sink.only(&places, &wanted)) {
        for (std::size_t k = 0; k < wanted && places[k] < strs; ++k) string_at(places[k]);
    } else {
        for (long i = 0; i < strs; ++i) string_at(i);
    }
    // An extended part, when there is one, begins on an even byte.
    r.align();
    if (r.ok && r.at < r.n) read_extended(r, width, sink);
    return true;
}

bool one_of(std::string_view set, char c) { return c != '\0' && set.find(c) != set.npos; }

// After a '$' at s[i - 1]: where a delay ($<5>, $<2*/>) that begins there
// ends, to be left out; 0 when none does.
std::size_t padding_end(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '<') return 0;
    std::size_t j = i + 1;
    while (j < s.size() && one_of("0123456789.*/", s[j])) ++j;
    if (j >= s.size() || s[j] != '>' || j == i + 1) return 0;
    return j + 1;
}

// A capability without its delays, into `out`: terminals today need none,
// and one that is sent prints as text ("$<50>"). % and what it applies to
// are passed over whole, so a '$' that is a character constant (%'$') stays.
void without_padding(std::string_view s, std::string& out) {
    if (s.find('$') == std::string_view::npos) {  // most have no delay
        out = std::string(s);  // made whole and moved in: less work than an assign
        return;
    }
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '$' && padding_end(s, i + 1)) {
            i = padding_end(s, i + 1);
            continue;
        }
        std::size_t n = s[i] != '%' ? 1 : i + 1 < s.size() && s[i + 1] == '\'' ? 4 : 2;
        out.append(s.substr(i, n));
        i += n;
    }
}

// The standard capabilities' places in the compiled arrays.
enum {
    kCr = 2, kClear = 5, kEl = 6, kEd = 7, kHpa = 8, kCup = 10, kCud1 = 11, kCivis = 13, kCub1 = 14, kCnorm = 16,
    kCuf1 = 17, kCuu1 = 19, kBold = 27, kEch = 37, kSgr0 = 39, kCud = 107, kCub = 111, kCuf = 112,
    kCuu = 114, kRc = 126, kVpa = 127, kSc = 128, kInd = 129, kRi = 130, kSetaf = 359, kSetab = 360,
};
constexpr int kColors = 13;

// Where the capability at place i goes in Caps; null for one not used.
std::string* slot(Caps& c, long i) {
    switch (i) {
    case kCr: return &c.cr;
    case kClear: return &c.clear;
    case kEl: return &c.el;
    case kEd: return &c.ed;
    case kEch: return &c.ech;
    case kHpa: return &c.hpa;
    case kCup: return &c.cup;
    case kCud1: return &c.cud1;
    case kCivis: return &c.civis;
    case kCub1: return &c.cub1;
    case kCnorm: return &c.cnorm;
    case kCuf1: return &c.cuf1;
    case kCuu1: return &c.cuu1;
    case kBold: return &c.bold;
    case kSgr0: return &c.sgr0;
    case kCud: return &c.cud;
    case kCub: return &c.cub;
    case kCuf: return &c.cuf;
    case kCuu: return &c.cuu;
    case kRc: return &c.rc;
    case kVpa: return &c.vpa;
    case kSc: return &c.sc;
    case kInd: return &c.ind;
    case kRi: return &c.ri;
    case kSetaf: return &c.setaf;
    case kSetab: return &c.setab;
    default: return nullptr;
    }
}

// Bracketed paste on every terminal, whatever its entry lists: few list it,
// most have it, and one without it ignores a private mode it does not know.
// The mode is saved before it is set and restored after it is reset
// (xterm's save and restore of private modes), so a terminal that keeps it
// gets it back as it was, and any other ends with it off. No answer is
// waited for.
void bracketed_paste(Caps& c) {
    bool listed = !c.paste_on.empty() && !c.paste_off.empty();
    c.paste_on = "\x1b[?2004s" + (listed ? c.paste_on : std::string("\x1b[?2004h"));
    c.paste_off = (listed ? c.paste_off : std::string("\x1b[?2004l")) + "\x1b[?2004r";
}

struct EntrySink : Sink {
    Entry& e;
    explicit EntrySink(Entry& entry) : e(entry) {}
    void names(std::string_view s) override { e.names = s; }
    void number(long, int v) override { e.numbers.push_back(v); }
    void string(long i, std::string_view s) override { e.strings[static_cast<int>(i)] = s; }
    void ext_number(std::string_view n, int v) override { e.ext_numbers[std::string(n)] = v; }
    void ext_string(std::string_view n, std::string_view s) override { e.ext_strings[std::string(n)] = s; }
};

// Only what the layer uses, straight into its Caps.
struct CapsSink : Sink {
    Caps& c;
    explicit CapsSink(Caps& caps) : c(caps) {}
    void number(long i, int v) override {
        if (i == kColors) c.colors = v;
    }
    bool only(const int** places, std::size_t* n) const override {
        static constexpr int kUsed[] = {kCr, kClear, kEl, kEd, kHpa, kCup, kCud1, kCivis, kCub1, kCnorm, kCuf1, kCuu1,
                                        kBold, kEch, kSgr0, kCud, kCub, kCuf, kCuu, kRc, kVpa, kSc, kInd, kRi,
                                        kSetaf, kSetab};
        *places = kUsed;
        *n = sizeof kUsed / sizeof kUsed[0];
        return true;
    }
    void string(long i, std::string_view s) override {
        if (std::string* to = slot(c, i)) without_padding(s, *to);
    }
    static constexpr std::string_view kExt[] = {"BE", "BD"};
    bool only_ext(const std::string_view** names, std::size_t* n) const override {
        *names = kExt;
        *n = sizeof kExt / sizeof kExt[0];
        return true;
    }
    void ext_string(std::string_view n, std::string_view s) override {
        if (n == "BE") without_padding(s, c.paste_on);
        if (n == "BD") without_padding(s, c.paste_off);
    }
};

// The bytes of the file at `path`, at most kMaxFile of them, into `buf`
// (room for one more); 0 when there is none, or it is empty or too large.
// A regular file gives all of itself to one read, so a read that leaves
// room is its end: the file is never looked at twice. Non-blocking, so a
// FIFO put in the way gives nothing rather than holding the start-up.
std::size_t read_small_file(const char* path, unsigned char* buf) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    ssize_t k;
    do k = read(fd, buf, kMaxFile + 1);
    while (k < 0 && errno == EINTR);
    close(fd);
    return k > 0 && static_cast<std::size_t>(k) <= kMaxFile ? static_cast<std::size_t>(k) : 0;
}

// Calls look(folder, tail) for each folder to look in, in order (`tail`
// goes after the folder's text), until one returns true; whether one did.
template <class Look>
bool each_folder(Look look) {
    static const char* const kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    auto system = [&] {
        for (const char* d : kSystem)
            if (look(std::string_view(d), "")) return true;
        return false;
    };
    if (const char* t = getenv("TERMINFO"); t && *t && look(std::string_view(t), "")) return true;
    if (const char* h = getenv("HOME"); h && *h && look(std::string_view(h), "/.terminfo")) return true;
    if (const char* list = getenv("TERMINFO_DIRS"); list && *list) {
        for (std::string_view rest = list;;) {
            std::size_t colon = rest.find(':');
            std::string_view d = rest.substr(0, colon);
            if (d.empty() ? system() : look(d, "")) return true;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return system();
}

// The bytes of the entry for `name` into `buf` (room for kMaxFile + 1),
// from the first folder that has one; 0 for none.
std::size_t find_into(const char* name, unsigned char* buf) {
    std::size_t name_len = name ? strlen(name) : 0;
    std::string_view n(name ? name : "", name_len);
    if (n.empty() || n.size() > 255 || n.find('/') != n.npos || n == "." || n == "..") return 0;
    const char* digits = "0123456789abcdef";
    auto first = static_cast<unsigned char>(name[0]);
    const char letter[] = {name[0], '\0'}, hex[] = {digits[first >> 4], digits[first & 15], '\0'};
    std::size_t got = 0;
    each_folder([&](std::string_view dir, const char* tail) {
        char path[4096];
        // The folder, its tail and "/xx/" before the name.
        if (dir.size() + strlen(tail) + 4 + name_len >= sizeof path) return false;
        for (const char* sub : {letter, hex}) {
            scr::TextBuf(path, sizeof path).add(dir.data(), dir.size()).add(tail).add('/').add(sub).add('/').add(
                name, name_len);
            if ((got = read_small_file(path, buf)) > 0) return true;
        }
        return false;
    });
    return got;
}

// Room for one entry read whole, and one byte more to tell a larger file.
unsigned char g_entry[kMaxFile + 1];

// Writes v as %d prints it at `to`; returns the end.
char* put_any_decimal(long long v, char* to) {
    if (v < 0) *to++ = '-';
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    char* end = to + Param::digits(static_cast<long long>(u));
    for (char* p = end; p > to; u /= 10) *--p = static_cast<char>('0' + u % 10);
    return end;
}

// The same for the usual row or column, in place, and any other number by
// a call: the moves' cost is mostly these.
inline char* put_decimal(long long v, char* to) {
    if (v < 0 || v >= 1000) return put_any_decimal(v, to);
    auto n = static_cast<unsigned>(v);
    if (n >= 100) *to++ = static_cast<char>('0' + n / 100);
    if (n >= 10) *to++ = static_cast<char>('0' + n / 10 % 10);
    *to++ = static_cast<char>('0' + n % 10);
    return to;
}

// The terminfo % language: a stack of numbers, two parameters, variables.
class Expander {
public:
    Expander(const std::string& cap, int p1, int p2) : s_(cap) {
        params_[0] = p1;
        params_[1] = p2;
    }
    std::string run() {
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '$' && padding()) continue;
            if (c != '%') out_ += c;
            else if (i_ < s_.size()) op(s_[i_++]);
        }
        return out_;
    }

private:
    void push(long long v) {
        if (sp_ < kStack) stack_[sp_++] = v;
    }
    long long pop() { return sp_ > 0 ? stack_[--sp_] : 0; }

    bool padding() {
        std::size_t end = padding_end(s_, i_);
        if (end) i_ = end;
        return end != 0;
    }

    // Passes over the rest of a %? branch: up to the %e or %; of this level
    // (`to_end`: only the %;).
    void skip_branch(bool to_end) {
        int level = 0;
        while (i_ < s_.size()) {
            if (s_[i_++] != '%' || i_ >= s_.size()) continue;
            char c = s_[i_++];
            if (c == '?') ++level;
            else if (c == '\'') i_ += 2;
            else if (c == ';' && level-- == 0) return;
            else if (c == 'e' && level == 0 && !to_end) return;
        }
    }

    // Arithmetic wraps around, on 64-bit words on every machine, and a
    // division by zero gives 0: an entry cannot make the expansion misbehave.
    void binary(char c) {
        long long b = pop(), a = pop();
        auto wrap = [](unsigned long long v) { return static_cast<long long>(v); };
        auto ua = static_cast<unsigned long long>(a), ub = static_cast<unsigned long long>(b);
        bool divides = b != 0 && !(b == -1 && a == LLONG_MIN);
        switch (c) {
        case '+': push(wrap(ua + ub)); break;
        case '-': push(wrap(ua - ub)); break;
        case '*': push(wrap(ua * ub)); break;
        case '/': push(divides ? a / b : b == -1 ? a : 0); break;
        case 'm': push(divides ? a % b : 0); break;
        case '&': push(a & b); break;
        case '|': push(a | b); break;
        case '^': push(a ^ b); break;
        case '=': push(a == b); break;
        case '<': push(a < b); break;
        case '>': push(a > b); break;
        case 'A': push(a && b); break;
        case 'O': push(a || b); break;
        default: break;
        }
    }

    // %[:][flags][width][.precision](d|o|x|X|s); c is the first after '%'.
    void print(char c) {
        std::size_t j = i_ - 1;
        if (c == ':') ++j;
        std::string flags;
        while (j < s_.size() && one_of("-+# 0", s_[j])) flags += s_[j++];
        int width = 0, precision = -1;
        while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') width = std::min(64, width * 10 + (s_[j++] - '0'));
        if (j < s_.size() && s_[j] == '.') {
            precision = 0;
            for (++j; j < s_.size() && s_[j] >= '0' && s_[j] <= '9';) precision = std::min(64, precision * 10 + (s_[j++] - '0'));
        }
        if (j >= s_.size() || !one_of("doxXs", s_[j])) return;  // not a conversion: dropped
        char conv = s_[j];
        i_ = j + 1;
        long long v = pop();
        if (conv == 's') return;  // no text parameters here
        print_number(v, conv, flags, width, precision);
    }

    // v as printf's %lld, %llo, %llx or %llX writes it, with flags from
    // "-+# 0", a width and a precision (-1 for none).
    void print_number(long long v, char conv, const std::string& flags, int width, int precision) {
        auto flag = [&](char f) { return flags.find(f) != std::string::npos; };
        unsigned base = conv == 'd' ? 10 : conv == 'o' ? 8 : 16;
        auto u = static_cast<unsigned long long>(v);
        std::string head;  // the sign, or the "0x" of '#'
        if (conv == 'd' && v < 0) {
            head = "-";
            u = 0 - u;
        } else if (conv == 'd' && (flag('+') || flag(' '))) {
            head = flag('+') ? "+" : " ";
        } else if (base == 16 && flag('#') && u != 0) {
            head = conv == 'x' ? "0x" : "0X";
        }
        const char* digit = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string digits;
        for (; u != 0; u /= base) digits.insert(digits.begin(), digit[u % base]);
        if (digits.empty() && precision != 0) digits = "0";  // a 0 of precision 0 has no digit
        if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), '0');
        if (conv == 'o' && flag('#') && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
        std::size_t pad = std::max<int>(width - static_cast<int>(head.size() + digits.size()), 0);
        if (flag('-')) out_ += head + digits + std::string(pad, ' ');
        else if (flag('0') && precision < 0) out_ += head + std::string(pad, '0') + digits;
        else out_ += std::string(pad, ' ') + head + digits;
    }

    void op(char c) {
        switch (c) {
        case '%': out_ += '%'; break;
        case 'c': out_ += static_cast<char>(pop()); break;
        case 'p':
            if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') push(params_[s_[i_] - '1']);
            ++i_;
            break;
        case 'P':
        case 'g':
            if (i_ < s_.size()) {
                char v = s_[i_++];
                long long* var = v >= 'a' && v <= 'z' ? &dynamic_[v - 'a'] : v >= 'A' && v <= 'Z' ? &static_[v - 'A'] : nullptr;
                if (var && c == 'P') *var = pop();
                else if (var) push(*var);
            }
            break;
        case '\'':
            if (i_ < s_.size()) push(static_cast<unsigned char>(s_[i_]));
            i_ += 2;
            break;
        case '{': {
            long long v = 0;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') v = std::min(1LL << 30, v * 10 + (s_[i_++] - '0'));
            if (i_ < s_.size() && s_[i_] == '}') ++i_;
            push(v);
            break;
        }
        case 'l': pop(); push(0); break;
        case '!': push(!pop()); break;
        case '~': push(~pop()); break;
        case 'i': ++params_[0], ++params_[1]; break;
        case '?': case ';': break;
        case 't': if (!pop()) skip_branch(false); break;
        case 'e': skip_branch(true); break;
        default:
            if (one_of("+-*/m&|^=<>AO", c)) binary(c);
            else print(c);
        }
    }

    static constexpr int kStack = 32;
    const std::string& s_;
    std::size_t i_ = 0;
    std::string out_;
    long long params_[9] = {};
    long long stack_[kStack] = {};
    int sp_ = 0;
    long long dynamic_[26] = {}, static_[26] = {};
};

}  // namespace

namespace {

// Every text of Caps: its copies go text by text, in one loop.
constexpr std::string Caps::*kTexts[] = {
    &Caps::cup,  &Caps::hpa,   &Caps::vpa,   &Caps::cuf,   &Caps::cub,   &Caps::cud,      &Caps::cuu,
    &Caps::cuf1, &Caps::cub1,  &Caps::cud1,  &Caps::cuu1,  &Caps::ri,    &Caps::ind,      &Caps::cr,
    &Caps::sc,   &Caps::rc,    &Caps::civis, &Caps::cnorm, &Caps::clear, &Caps::el,       &Caps::ed,
    &Caps::ech,  &Caps::sgr0,  &Caps::bold,  &Caps::setaf, &Caps::setab, &Caps::paste_on, &Caps::paste_off,
};
// The texts and then the number, and nothing else: a text added to Caps
// and not to the list above would not be copied.
constexpr std::size_t kCapsSize = sizeof(std::string) * (sizeof kTexts / sizeof kTexts[0]) + sizeof(int);
static_assert(sizeof(Caps) == (kCapsSize + alignof(Caps) - 1) / alignof(Caps) * alignof(Caps));

}  // namespace

Caps::Caps() = default;
Caps::Caps(const Caps& o) { *this = o; }
Caps::Caps(Caps&& o) noexcept { *this = std::move(o); }
Caps::~Caps() = default;

Caps& Caps::operator=(const Caps& o) {
    for (auto text : kTexts) this->*text = o.*text;
    colors = o.colors;
    return *this;
}

Caps& Caps::operator=(Caps&& o) noexcept {
    for (auto text : kTexts) this->*text = std::move(o.*text);
    colors = o.colors;
    return *this;
}

bool parse(const void* data, std::size_t size, Entry* e) {
    *e = Entry{};
    EntrySink sink(*e);
    return read_entry(data, size, sink);
}

std::string find(const char* name) {
    std::size_t n = find_into(name, g_entry);
    return std::string(reinterpret_cast<const char*>(g_entry), n);
}

// The same sink as load() reads through, so a whole entry gives the Caps a
// load of it gives.
Caps caps_of(const Entry& e) {
    Caps c;
    CapsSink sink(c);
    for (std::size_t i = 0; i < e.numbers.size(); ++i) sink.number(static_cast<long>(i), e.numbers[i]);
    for (const auto& [i, s] : e.strings) sink.string(i, s);
    for (const auto& [n, s] : e.ext_strings) sink.ext_string(n, s);
    bracketed_paste(c);
    return c;
}

// Only where no entry is found: kept apart from what every start runs.
[[gnu::cold]] const Caps& builtin() {
    static const Caps c = [] {
        Caps b;
        // A parameter of 1 is the default of these, so it is left out.
        auto counted = [](char final) { return std::string("\x1b[%?%p1%{1}%>%t%p1%d%;") + final; };
        b.cup = "\x1b[%i%?%p1%{1}%>%t%p1%d%;%?%p2%{1}%>%t;%p2%d%;H";
        b.hpa = "\x1b[%i%p1%dG";
        b.vpa = "\x1b[%i%p1%dd";
        b.cuf = counted('C'), b.cub = counted('D'), b.cud = counted('B'), b.cuu = counted('A');
        b.cuf1 = "\x1b[C", b.cub1 = "\b", b.cud1 = "\n", b.cuu1 = "\x1b[A";
        b.ri = "\x1bM", b.ind = "\n", b.cr = "\r";
        b.sc = "\x1b" "7", b.rc = "\x1b" "8";
        b.civis = "\x1b[?25l", b.cnorm = "\x1b[?25h";
        b.clear = "\x1b[H\x1b[2J";
        b.el = "\x1b[K", b.ech = "\x1b[%p1%dX";
        b.sgr0 = "\x1b[0m", b.bold = "\x1b[1m";
        b.setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";
        b.setab = "\x1b[%?%p1%{8}%<%t4%p1%d%e10%p1%{8}%-%d%;m";
        b.colors = 16;
        bracketed_paste(b);
        return b;
    }();
    return c;
}

Source load(const char* term, Caps* caps) {
    *caps = Caps{};
    if (!term || !*term) return Source::kNone;
    std::size_t n = find_into(term, g_entry);
    CapsSink sink(*caps);
    if (n > 0 && read_entry(g_entry, n, sink)) {
        bracketed_paste(*caps);
        return Source::kEntry;
    }
    *caps = builtin();
    return Source::kBuiltin;
}

std::string expand(const std::string& cap, int p1, int p2) { return Expander(cap, p1, p2).run(); }

Param::Param(const std::string& cap) {
    // The text is kept only where each use must interpret it.
    if (!compile(cap)) {
        cap_ = cap;
        count_ = 0;
        text_ = printed_[0] = printed_[1] = 0;
        added_ = 0;
    }
}

// The pieces, as the interpreter would run them: text as it stands, %i
// before any parameter, %p1 or %p2 each followed at once by %d.
bool Param::compile(const std::string& cap) {
    if (cap.empty() || cap.size() > 0xFFFF) return false;
    auto add = [&](Piece p) {
        if (count_ == kPieces) return false;
        pieces_[count_++] = p;
        return true;
    };
    // Text runs to the next % or $ that is no character of its own. A piece
    // is up to kText bytes of text, then perhaps a parameter: text joins
    // the last piece while it has room and no parameter.
    auto open = [&] {
        Piece* last = count_ ? &pieces_[count_ - 1] : nullptr;
        return last && last->param < 0 && last->len < kText ? last : nullptr;
    };
    auto text = [&](std::size_t at, std::size_t len) {
        for (std::size_t k = 0; k < len; ++k) {
            Piece* last = open();
            if (!last && !add({})) return false;
            last = &pieces_[count_ - 1];
            last->text[last->len++] = cap[at + k];
        }
        text_ += len;
        return true;
    };
    auto param = [&](short k) {
        Piece* last = count_ && pieces_[count_ - 1].param < 0 ? &pieces_[count_ - 1] : nullptr;
        if (!last && !add({})) return false;
        pieces_[count_ - 1].param = static_cast<signed char>(k);
        return true;
    };
    bool printed = false;
    for (std::size_t i = 0; i < cap.size();) {
        char c = cap[i++];
        bool ok = true;
        if (c == '$' && padding_end(cap, i)) {
            i = padding_end(cap, i);
        } else if (c != '%') {
            ok = text(i - 1, 1);
        } else if (i < cap.size() && cap[i] == '%') {
            ok = text(i, 1);  // the second % stands for itself
            ++i;
        } else if (i < cap.size() && cap[i] == 'i' && !printed) {
            ++added_;
            ++i;
        } else if (cap.compare(i, 4, "p1%d") == 0 || cap.compare(i, 4, "p2%d") == 0) {
            short k = static_cast<short>(cap[i + 1] - '1');
            ok = param(k);
            ++printed_[k];
            printed = true;
            i += 4;
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    return count_ > 0;
}

std::size_t Param::expanded_size(int p1, int p2) const { return expand(cap_, p1, p2).size(); }

static_assert(Param::kSlack >= Param::kText, "a piece's text is copied whole");

char* Param::put(char* to, int p1, int p2) const {
    if (!compiled()) {
        std::string s = expand(cap_, p1, p2);
        std::memcpy(to, s.data(), s.size());
        return to + s.size();
    }
    for (const Piece *p = pieces_, *end = pieces_ + count_; p < end; ++p) {
        // All of the piece's room: a copy of fixed size is a move, not a call.
        std::memcpy(to, p->text, kText);
        to += p->len;
        if (p->param >= 0) to = put_decimal((p->param ? p2 : p1) + 0LL + added_, to);
    }
    return to;
}

}  // namespace terminfo
