// The charset edge: the built-in 8-bit charsets by the names locales give
// them, and the question put to a terminal whose locale names no charset.
#include "charset.h"

#include "charset_tables.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The program's own texts, in CP850: ä 0x84, ö 0x94, Ö 0x99.
const std::string kTexts[] = {
    "Vaadittu n\x84yt\x94n minimikoko on 40*20 merkki\x84",
    "K\x84ytt\x94: kurvio <veikkaustiedosto>",
    "Tiedoston 'x' avaaminen ep\x84onnistui",
    "Meik\x84l\x84inen \x99rj\x94",
};

// `text` with each of CP850's ä, ö and Ö replaced by the given byte.
std::string with(const std::string& text, char a, char o, char big_o) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\x84') c = a;
        else if (c == '\x94') c = o;
        else if (c == '\x99') c = big_o;
    }
    return out;
}

}  // namespace

TEST(Charset, TextsThroughTheBuiltInTables) {
    // A charset with ä and ö gives the texts back as they were; one
    // without shows '?', as does one with no table at all, never the bytes
    // of some other charset. ─ (CP850 0xC4) tells KOI8-R's table from none.
    struct { const char* codeset; char a, o, big_o; std::string line; } cases[] = {
        {"ISO-8859-2", '\xe4', '\xf6', '\xd6', "?"},
        {"iso88592", '\xe4', '\xf6', '\xd6', "?"},   // as a locale's name has it
        {"ISO8859-2", '\xe4', '\xf6', '\xd6', "?"},
        {"8859-2", '\xe4', '\xf6', '\xd6', "?"},
        {"CP1250", '\xe4', '\xf6', '\xd6', "?"},
        {"CP437", '\x84', '\x94', '\x99', "\xc4"},
        {"MACINTOSH", '\x8a', '\x9a', '\x85', "?"},
        {"KOI8-R", '?', '?', '?', "\x80"},
        {"CP1251", '?', '?', '?', "?"},
        {"EUC-JP", '?', '?', '?', "?"},              // not 8-bit: no table
        {"NO-SUCH-CHARSET", '?', '?', '?', "?"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        charset::init(c.codeset);
        EXPECT_FALSE(charset::utf8());
        bool kept = c.a != '?';
        for (const std::string& text : kTexts) {
            std::string shown = charset::to_console(text.c_str());
            EXPECT_EQ(shown, with(text, c.a, c.o, c.big_o));
            EXPECT_EQ(charset::from_terminal(shown.data(), shown.size()), kept ? text : with(text, '?', '?', '?'));
        }
        char g[4];
        EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(0xC4, g))), c.line);
    }
    charset::init("UTF-8");
}

namespace {

struct Env {
    Env(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~Env() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

// The C locale names no charset: UTF-8 until the terminal's answer to the
// probe says otherwise, and then only once.
TEST(Charset, TheAnswerDecidesWhereTheLocaleNamesNoCharset) {
    struct {
        int column;
        bool changed;
        std::string a_umlaut;
    } cases[] = {
        {2, false, "\xc3\xa4"},  // one column: UTF-8
        {3, true, "\xe4"},       // two: an 8-bit terminal, read as Latin-1
        {1, false, "\xc3\xa4"},  // anything else keeps the guess
        {9, false, "\xc3\xa4"},
    };
    Env lc_all("LC_ALL", ""), lc_ctype("LC_CTYPE", ""), lang("LANG", "C");
    for (auto& c : cases) {
        SCOPED_TRACE(c.column);
        charset::init();
        EXPECT_TRUE(charset::unknown());
        EXPECT_EQ(charset::learn(c.column), c.changed);
        EXPECT_FALSE(charset::unknown());
        EXPECT_EQ(charset::to_console("\x84"), c.a_umlaut);
    }
    charset::init("ISO-8859-1");
    EXPECT_FALSE(charset::unknown()) << "a charset the locale names is not asked for";
    charset::init("UTF-8");
}

TEST(Charset, ConsoleAndScreen) {
    charset::init("UTF-8");
    EXPECT_EQ(charset::to_console("K\x84ytt\x94: a\n"), "K\xc3\xa4ytt\xc3\xb6: a\n");
    char g[4];
    EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(0x84, g))), "\xc3\xa4");
    EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(0x1b, g))), "\xe2\x86\x90");
    EXPECT_EQ(charset::from_terminal("M\xc3\xa4k\xc3\xb6", 6), "M\x84k\x94");

    charset::init("ISO-8859-1");  // a terminal in Latin-1
    EXPECT_EQ(charset::to_console("\x84\x94\n"), "\xe4\xf6\n");
    EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(0xB0, g))), "?");  // ░ is not in Latin-1
    EXPECT_EQ(charset::from_terminal("\xe4", 1), "\x84");
    charset::init("UTF-8");
}

namespace {

// A char32_t as iconv sees its bytes: UTF-32 in the machine's byte order.
constexpr const char* kUtf32 = std::endian::native == std::endian::big ? "UTF-32BE" : "UTF-32LE";

// The character iconv reads byte b of charset cs as; 0 for none. A
// converter that waits for a combining mark gives its character at the end.
char32_t iconv_read(const std::string& cs, unsigned char b) {
    iconv_t cd = iconv_open(kUtf32, cs.c_str());
    char* in = reinterpret_cast<char*>(&b);
    size_t inleft = 1;
    char32_t u = 0;
    char* out = reinterpret_cast<char*>(&u);
    size_t outleft = sizeof u;
    size_t r = iconv(cd, &in, &inleft, &out, &outleft);
    if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &out, &outleft);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? 0 : u;
}

// What iconv makes of CP850 byte c's character in charset cs: its byte, or
// "?" where the charset lacks it. Some converters write a character as a
// byte that reads back as another (a PC glyph as its control byte, a box
// line as a C1 control); the terminal would show that other, so it counts
// as lacking. So does a control byte that is a letter in the charset (Ú in
// TCVN): the program sends no control byte for a character.
std::string iconv_glyph(const std::string& cs, unsigned char c) {
    iconv_t cd = iconv_open(cs.c_str(), kUtf32);
    char32_t u = charset::unicode(c);
    char* in = reinterpret_cast<char*>(&u);
    size_t inleft = sizeof u;
    char buf[8];
    char* out = buf;
    size_t outleft = sizeof buf;
    size_t r = iconv(cd, &in, &inleft, &out, &outleft);
    iconv_close(cd);
    auto b = static_cast<unsigned char>(buf[0]);
    if (r == static_cast<size_t>(-1) || out - buf != 1 || b < 0x20) return "?";
    return iconv_read(cs, b) == u ? std::string(1, buf[0]) : "?";
}

// The CP850 byte iconv reads byte b of charset cs as, '?' where CP850 lacks it.
char iconv_input(const std::string& cs, unsigned char b) {
    char32_t u = iconv_read(cs, b);
    for (int c = 0x80; c < 256; ++c)
        if (charset::unicode(static_cast<unsigned char>(c)) == u) return static_cast<char>(c);
    return u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
}

}  // namespace

// Every built-in charset against the C library's converter, by each name
// the converter knows it by: what each CP850 byte shows and what each
// byte typed is.
TEST(Charset, BuiltInTablesAgreeWithIconv) {
    int compared = 0;
    for (int i = 0; i < charset::kTableNameCount; ++i) {
        std::string cs = charset::kTableNames[i].name;
        iconv_t cd = iconv_open(kUtf32, cs.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;  // a name iconv spells otherwise
        iconv_close(cd);
        ++compared;
        SCOPED_TRACE(cs);
        charset::init(cs.c_str());
        for (int c = 0; c < 256; ++c) {
            auto b = static_cast<unsigned char>(c);
            char g[4];
            EXPECT_EQ(std::string(g, static_cast<size_t>(charset::glyph(b, g))), iconv_glyph(cs, b)) << c;
            bool control = c < 0x20 || c == 0x7F;
            std::string console = control ? std::string(1, static_cast<char>(c)) : iconv_glyph(cs, b);
            EXPECT_EQ(charset::to_console(reinterpret_cast<const char*>(&b), 1), console) << c;
            if (c >= 0x80) {
                EXPECT_EQ(charset::from_terminal(reinterpret_cast<const char*>(&b), 1)[0], iconv_input(cs, b)) << c;
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no converter modules here";
    charset::init("UTF-8");
}

TEST(Charset, FromTheLocaleName) {
    // The name's charset decides, as the C library ranks the variables; the
    // locales need not exist. ä is 0x84 in CP850, ¤ 0xCF (gone in Latin-9).
    struct { const char* lc_all; const char* lc_ctype; const char* lang; std::string a_umlaut, currency; } cases[] = {
        {"", "", "fi_FI.UTF-8", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "C", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "C.utf8", "\xc3\xa4", "\xc2\xa4"},
        {"", "", "en_US.ISO-8859-1", "\xe4", "\xa4"},
        {"", "", "xx_XX.iso885915@euro", "\xe4", "?"},
        {"", "", "fi_FI.8859-15", "\xe4", "?"},                    // the ISO name without its "ISO"
        {"", "fi_FI.ISO-8859-15", "fi_FI.UTF-8", "\xe4", "?"},
        {"fi_FI.ISO-8859-1", "fi_FI.UTF-8", "fi_FI.UTF-8", "\xe4", "\xa4"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.lc_all) + "/" + c.lc_ctype + "/" + c.lang);
        setenv("LC_ALL", c.lc_all, 1);
        setenv("LC_CTYPE", c.lc_ctype, 1);
        setenv("LANG", c.lang, 1);
        charset::init();
        EXPECT_EQ(charset::to_console("\x84\xcf"), c.a_umlaut + c.currency);
    }
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    charset::init("UTF-8");
}
