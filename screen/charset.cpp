#include "charset.h"

#include "charset_tables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <string_view>

namespace charset {
namespace {

// CP850 as the PC screen showed it: ASCII, with 0x00-0x1F and 0x7F as
// their glyphs; above 0x80, CP850's own table.
constexpr char32_t kLowHalf[128] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
};

// The number of the table named `key`; -1 for none.
constexpr int table_named(std::string_view key) {
    const TableName* end = kTableNames + kTableNameCount;
    const TableName* t = std::lower_bound(kTableNames, end, key,
                                          [](const TableName& a, std::string_view k) { return a.name < k; });
    return t != end && key == t->name ? t->table : -1;
}

constexpr std::array<char32_t, 256> make_cp850() {
    std::array<char32_t, 256> t{};
    for (int c = 0; c < 128; ++c) t[c] = kLowHalf[c];
    for (int c = 0; c < 128; ++c) t[128 + c] = kTables[table_named("cp850")][c];
    return t;
}

constexpr std::array<char32_t, 256> kCp850 = make_cp850();

struct Encoded {
    unsigned char len;
    char bytes[4];
};

// Per CP850 byte: how the terminal shows it on screen and on the console.
struct Tables {
    bool utf8 = true;
    Encoded screen[256];
    Encoded console[256];
    // For a single-byte terminal charset: each byte typed, as CP850.
    unsigned char input[256];
};

constexpr int put_utf8(char32_t u, char* out) {
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

// The upper half of a one-byte charset in the order of its characters, so
// that the byte of a character is a binary search away.
struct ByteOf {
    char32_t u;
    unsigned char b;
    constexpr bool operator<(const ByteOf& o) const { return u != o.u ? u < o.u : b < o.b; }
};
using Index = std::array<ByteOf, 128>;

template <class Char>
constexpr Index index_of(const Char* upper) {
    Index x{};
    for (int i = 0; i < 128; ++i) x[i] = {upper[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(x.begin(), x.end());
    return x;
}

// The byte that shows u, the lowest of two; -1 for none.
constexpr int find(const Index& x, char32_t u) {
    auto it = std::lower_bound(x.begin(), x.end(), ByteOf{u, 0});
    return it != x.end() && it->u == u ? it->b : -1;
}

constexpr Index kCp850Index = index_of(kCp850.data() + 0x80);

// CP850's byte for a code point typed at the terminal, '?' if it has none.
constexpr unsigned char cp850_of(char32_t u) {
    if (u < 0x80) return static_cast<unsigned char>(u);
    int c = find(kCp850Index, u);
    return c >= 0 ? static_cast<unsigned char>(c) : '?';
}

constexpr char32_t kUnfinished = 0xFFFFFFFE, kBroken = 0xFFFFFFFF;

// The code point of one UTF-8 character, with *used set to its bytes;
// kUnfinished when the bytes stop inside it; kBroken for bytes that are
// no character (*used then counts the bad bytes).
char32_t decode_utf8(const unsigned char* s, std::size_t n, std::size_t* used) {
    *used = 0;
    if (n == 0) return kUnfinished;
    unsigned char b = s[0];
    *used = 1;
    if (b < 0x80) return b;
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || b > 0xF4) return kBroken;  // a stray continuation or an impossible lead byte
    char32_t u = b & (0x3F >> (len - 1));
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= n) {
            *used = 0;
            return kUnfinished;
        }
        if ((s[i] & 0xC0) != 0x80) {  // broken: the bytes so far are one bad character
            *used = static_cast<std::size_t>(i);
            return kBroken;
        }
        u = (u << 6) | (s[i] & 0x3F);
    }
    *used = static_cast<std::size_t>(len);
    // An overlong form could smuggle in a line end or a NUL; surrogates and
    // values past U+10FFFF are no characters at all.
    static const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < least[len] || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return kBroken;
    return u;
}

// One UTF-8 character into CP850; -1 when the bytes stop inside it.
int from_utf8(const unsigned char* s, std::size_t n, std::size_t* used) {
    char32_t u = decode_utf8(s, n, used);
    if (u == kUnfinished) return -1;
    return u == kBroken ? '?' : cp850_of(u);
}

constexpr Encoded one_byte(char c) { return Encoded{1, {c, 0, 0, 0}}; }

constexpr bool is_control(int c) { return c < 0x20 || c == 0x7F; }

// Built when the program is compiled: UTF-8 is the charset of most
// terminals, and the guess until a terminal says otherwise.
constexpr Tables utf8_tables() {
    Tables t{};
    for (int c = 0; c < 256; ++c) {
        t.screen[c].len = static_cast<unsigned char>(put_utf8(kCp850[c], t.screen[c].bytes));
        t.console[c] = is_control(c) ? one_byte(static_cast<char>(c)) : t.screen[c];
        t.input[c] = static_cast<unsigned char>(c);
    }
    return t;
}

constexpr Tables kUtf8 = utf8_tables();
// The tables in use: one of those made when the program was compiled, or
// the ones made at run time for another charset.
constinit const Tables* g_tables = &kUtf8;
constinit Tables g_made{};  // constant: no code at start to set it up

const Tables& tables() { return *g_tables; }

// A character typed in an 8-bit charset, as CP850: '?' for one CP850
// lacks, and for a control, which a typed character never is.
constexpr unsigned char typed(char32_t u) {
    if (u >= 0x20 && u < 0x7F) return static_cast<unsigned char>(u);
    return u >= 0xA0 ? cp850_of(u) : '?';
}

// No table: ASCII alone, each other character '?'.
constexpr char16_t kNoTable[128] = {};

// The tables for an 8-bit charset given as its bytes 0x80-0xFF (see
// charset_tables.h).
constexpr Tables eight_bit(const char16_t* upper) {
    const Index bytes = index_of(upper);
    Tables t{};
    t.utf8 = false;
    for (int c = 0; c < 256; ++c) {
        char32_t u = kCp850[c];
        int b = u >= 0x20 && u < 0x7F ? static_cast<int>(u) : find(bytes, u);
        t.screen[c] = one_byte(b >= 0 ? static_cast<char>(b) : '?');
        t.console[c] = is_control(c) ? one_byte(static_cast<char>(c)) : t.screen[c];
        t.input[c] = c < 0x80 ? static_cast<unsigned char>(c) : typed(upper[c - 0x80]);
    }
    return t;
}

// A charset name as the C library compares them: letters and digits only,
// lower case, by ASCII's letters: a name read from the environment is read
// before any locale is loaded, where the C library's letters are ASCII's,
// and the charset names the C library gives are ASCII.
std::string key_of(const char* cs) {
    std::string n;
    for (const char* p = cs; *p; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') n += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) n += c;
    }
    return n;
}

// Only a terminal in an 8-bit charset other than the two below has its
// tables made at run time, once: made small rather than quick.
[[gnu::cold]] const Tables* made_for(int table) {
    g_made = eight_bit(table >= 0 ? kTables[table] : kNoTable);
    return &g_made;
}

// Latin-1 and Latin-9, the Western charsets a Finnish terminal may use,
// are made when the program is compiled; the others when they are chosen.
constexpr int kLatin1Table = table_named("iso88591"), kLatin9Table = table_named("iso885915");
constexpr Tables kLatin1 = eight_bit(kTables[kLatin1Table]), kLatin9 = eight_bit(kTables[kLatin9Table]);

// ASCII is what the C locale says, which tells nothing of the terminal.
bool names_no_charset(const std::string& key) {
    return key.empty() || key == "ansix341968" || key == "ascii" || key == "usascii" || key == "646" ||
           key == "iso646us";
}

// The terminal's charset as the locale's name states it ("fi_FI.UTF-8",
// "en_US.iso88591@euro"), so the locale itself is not loaded; only a name
// without one ("fi_FI", "fi_FI@euro", an alias) needs the C library to say.
// Empty for the C and POSIX locales.
std::string locale_charset() {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if ((name = getenv(var)) && *name) break;
    if (!name || !*name || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) return {};
    std::string_view n = name;
    std::size_t dot = n.find('.');
    if (dot != n.npos && n.find('/') == n.npos) {
        std::string_view rest = n.substr(dot + 1);
        std::string cs(rest.substr(0, rest.find('@')));
        if (!cs.empty()) return cs;
    }
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    return cs ? cs : "";
}

// Set while the charset is UTF-8 only for want of a better guess: the
// locale named none, and the terminal has not been asked.
bool g_unknown = false;

}  // namespace

void init(const char* codeset) {
    std::string key = key_of(codeset ? codeset : locale_charset().c_str());
    g_unknown = names_no_charset(key);
    if (key == "utf8" || g_unknown) {
        g_tables = &kUtf8;
        return;
    }
    int table = table_named(key);
    // A name of digits alone is an ISO one ("8859-2").
    bool digits = std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (table < 0 && digits) table = table_named("iso" + key);
    g_tables = table == kLatin1Table ? &kLatin1 : table == kLatin9Table ? &kLatin9 : made_for(table);
}

bool unknown() { return g_unknown; }

bool learn(int column) {
    g_unknown = false;  // asked once, whatever the answer
    // An 8-bit terminal left to itself (xterm's default) reads Latin-1.
    if (column != 3) return false;
    g_tables = &kLatin1;
    return true;
}

bool utf8() { return tables().utf8; }

char32_t unicode(unsigned char c) { return kCp850[c]; }

// glyph() writes printable ASCII itself: it is itself in CP850 and in
// every table made from it.
static_assert([] {
    for (int c = 0x20; c < 0x7F; ++c)
        if (kCp850[c] != static_cast<char32_t>(c)) return false;
    return true;
}());

int glyph_beyond_ascii(unsigned char c, char out[4]) {
    // All four bytes: a copy of fixed size costs less than one of e.len.
    const Encoded& e = tables().screen[c];
    memcpy(out, e.bytes, sizeof e.bytes);
    return e.len;
}

std::string to_console(const char* cp850, std::size_t n) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Encoded& e = tables().console[static_cast<unsigned char>(cp850[i])];
        s.append(e.bytes, e.len);
    }
    return s;
}

std::string to_console(const char* cp850) { return to_console(cp850, strlen(cp850)); }

int from_terminal(const unsigned char* s, std::size_t n, std::size_t* used) {
    *used = 0;
    if (n == 0) return -1;
    if (s[0] < 0x80 || !tables().utf8) {
        *used = 1;
        return tables().input[s[0]];
    }
    return from_utf8(s, n, used);
}

unsigned char from_unicode(char32_t u) { return cp850_of(u); }

// For a failed save's message: kept apart from what every run uses.
[[gnu::cold]] std::string from_terminal(const char* s, std::size_t n) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (n > 0) {
        std::size_t used = 0;
        int c = from_terminal(p, n, &used);
        if (c < 0) {  // the text ends inside a character
            out.push_back('?');
            break;
        }
        out.push_back(static_cast<char>(c));
        p += used;
        n -= used;
    }
    return out;
}

std::string without_controls(const char* s, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    std::string out;
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        std::size_t len = 1;
        bool shown = b >= 0x20 && b != 0x7F;
        if (b >= 0x80 && tables().utf8) {
            std::size_t used = 0;
            char32_t u = decode_utf8(p + i, n - i, &used);
            bool character = u != kUnfinished && u != kBroken;
            shown = character && !(u >= 0x80 && u < 0xA0);  // U+0080-U+009F are C1
            len = character ? used : 1;
        } else if (b >= 0x80) {
            // A byte the charset reads as no character of CP850 in the C1
            // range is taken for a control.
            shown = b >= 0xA0 || tables().input[b] != '?';
        }
        if (shown) out.append(s + i, len);
        else out += '?';
        i += len;
    }
    return out;
}

}  // namespace charset
