// Any compiled terminfo entry, as the Display takes a terminal's: cells put,
// presented, moves, pens, clears and resizes in any order, in the charset
// the input picks. Checked:
//
//   - each move writes exactly the bytes it was reckoned to take (what its
//     buffer is sized by), and a move from an unknown place is the cursor
//     address as the interpreter expands it;
//   - each parametrized capability, compiled into pieces, writes what the
//     interpreter makes of it, as long as its size says, for any numbers;
//   - a pen sends the attribute's sequence once, and nothing while it holds;
//   - a cell's glyph in the charset reads back as the cell (or shows as
//     '?'), and is no control byte; console text converts as the screen
//     shows it, and text from the terminal made safe holds no control.
//
//   [0]      the charset: one of kCharsets, by [0] % its size; with bit 7
//            set, first a locale name's (see check_locale)
//   [1] [2]  the entry's length n, little-endian; then n bytes of entry
//   the rest operations, each a byte (% kOps) and then its arguments
#include "charset.h"
#include "display.h"
#include "fuzz.h"
#include "terminfo.h"

#include <cstring>
#include <string>

namespace {

const char* const kCharsets[] = {"UTF-8", "ISO-8859-1", "ISO-8859-15", "8859-2", "KOI8-R", "CP1252", "ASCII", "BIG5"};

// Locale names that state their charset (the text after the dot, to an
// '@', in any of the spellings the C library takes; none for C, POSIX or
// an empty name), and that charset by its usual name.
struct Locale {
    const char *name, *codeset;
};
const Locale kLocales[] = {
    {"fi_FI.UTF-8", "UTF-8"}, {"fi_FI.utf8", "UTF-8"}, {"fi_FI.ISO-8859-15", "ISO-8859-15"},
    {"fi_FI.iso885915@euro", "ISO-8859-15"}, {"fi_FI.8859-15", "ISO-8859-15"}, {"en_US.ISO-8859-1", "ISO-8859-1"},
    {"ru_RU.KOI8-R", "KOI8-R"}, {"C", ""}, {"POSIX", ""}, {"", ""}, {"de_DE.CP1252", "CP1252"},
    {"fi_FI.ISO_8859-15@euro", "ISO-8859-15"}, {"sv_SE.ANSI_X3.4-1968", ""}, {"x.BIG5", "BIG5"},
    {"el_GR.ISO-8859-7", "ISO-8859-7"}, {"pl_PL.ISO8859-2", "ISO-8859-2"},
};
const char* const kLocaleVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};

// What the charset shows each CP850 byte as, and whether it is UTF-8.
std::string tables_now() {
    std::string t(1, charset::utf8() ? 'u' : '8');
    for (int c = 0; c < 256; ++c) {
        char g[4];
        t.append(g, static_cast<size_t>(charset::glyph(static_cast<unsigned char>(c), g)));
    }
    return t;
}

// The charset from the locale variables: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty names it; the ones after it, set to
// another charset's locale, must not count.
void check_locale(unsigned choice) {
    const Locale& l = kLocales[(choice >> 2) % (sizeof kLocales / sizeof kLocales[0])];
    unsigned var = choice % 3;
    for (const char* v : kLocaleVars) unsetenv(v);
    setenv(kLocaleVars[var], l.name, 1);
    for (unsigned v = var + 1; v < 3; ++v) setenv(kLocaleVars[v], "ru_RU.KOI8-R", 1);
    const char* codeset = *l.name || var == 2 ? l.codeset : "KOI8-R";
    charset::init();
    std::string from_locale = tables_now();
    charset::init(codeset);
    FUZZ_CHECK(from_locale == tables_now());
    for (const char* v : kLocaleVars) unsetenv(v);
}

struct Bytes {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool more() const { return at < n; }
    unsigned byte() { return at < n ? p[at++] : 0; }
    unsigned word() { return byte() | byte() << 8; }
    // A number a capability may be given: usually a screen's row or column,
    // at times a large or negative one.
    int number() {
        unsigned b = byte();
        if (b < 0xF0) return static_cast<int>(b);
        unsigned w = word() | word() << 16;
        return static_cast<int>(w);
    }
};

std::string compiled(const terminfo::Param& p, int a, int b) {
    size_t size = p.size(a, b);
    // Exactly the room put() asks for: a byte more written is caught.
    std::string room(size + terminfo::Param::kSlack, '\0');
    char* end = p.put(room.data(), a, b);
    FUZZ_CHECK(static_cast<size_t>(end - room.data()) == size);
    room.resize(size);
    return room;
}

void check_params(const terminfo::Caps& c, int a, int b) {
    for (const std::string* cap : {&c.cup, &c.hpa, &c.vpa, &c.cuf, &c.cub, &c.cud, &c.cuu, &c.setaf, &c.setab}) {
        terminfo::Param p(*cap);
        FUZZ_CHECK(compiled(p, a, b) == terminfo::expand(*cap, a, b));
    }
}

// Every CP850 byte's glyph: one byte in an 8-bit charset, never a control,
// and, but for the glyphs of the control bytes (which no key types), what
// the charset reads it as is the byte again, or it is a '?'.
void check_glyphs() {
    for (int c = 0; c < 256; ++c) {
        char g[4];
        int n = charset::glyph(static_cast<unsigned char>(c), g);
        FUZZ_CHECK(n >= 1 && n <= 4 && (charset::utf8() || n == 1));
        for (int i = 0; i < n; ++i) {
            auto b = static_cast<unsigned char>(g[i]);
            FUZZ_CHECK(b >= 0x20 && b != 0x7F);
        }
        if (c < 0x20 || c == 0x7F) continue;
        size_t used = 0;
        int back = charset::from_terminal(reinterpret_cast<const unsigned char*>(g), static_cast<size_t>(n), &used);
        FUZZ_CHECK(used == static_cast<size_t>(n));
        FUZZ_CHECK(back == c || (n == 1 && g[0] == '?'));
    }
}

// Text through the console's conversions: CP850 out shows as the screen
// shows it (control bytes as they are) and reads back as itself, but for
// what the charset cannot show, which reads back as '?'; what a terminal
// sent, made safe to print, holds no control character.
void check_text(const std::string& text) {
    std::string out = charset::to_console(text.data(), text.size()), shown, back;
    for (unsigned char c : text) {
        char g[4];
        bool control = c < 0x20 || c == 0x7F;
        int n = control ? 1 : charset::glyph(c, g);
        if (control) g[0] = static_cast<char>(c);
        shown.append(g, static_cast<size_t>(n));
        back += !control && n == 1 && g[0] == '?' ? '?' : static_cast<char>(c);
    }
    FUZZ_CHECK(out == shown);
    FUZZ_CHECK(charset::from_terminal(out.data(), out.size()) == back);
    std::string safe = charset::without_controls(text.data(), text.size());
    for (unsigned char c : charset::from_terminal(safe.data(), safe.size())) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    for (size_t i = 0; i < safe.size(); ++i) {
        auto b = static_cast<unsigned char>(safe[i]);
        FUZZ_CHECK(b >= 0x20 && b != 0x7F);
        // Nor a C1 control: in UTF-8 U+0080 to U+009F; in an 8-bit charset a
        // byte of 0x80-0x9F that is no character there.
        if (charset::utf8()) FUZZ_CHECK(!(b == 0xC2 && i + 1 < safe.size() && (safe[i + 1] & 0xE0) == 0x80));
        size_t used = 0;
        if (!charset::utf8() && b >= 0x80 && b < 0xA0) FUZZ_CHECK(charset::from_terminal(&b, 1, &used) != '?');
    }
}

enum Op { kResize, kArea, kPut, kPresent, kMove, kPen, kClear, kForget, kParams, kText, kOps };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t entry_size = data[1] | data[2] << 8;
    if (entry_size > size - 3) return 0;
    terminfo::Entry entry;
    if (!terminfo::parse(data + 3, entry_size, &entry)) return 0;
    static int charset_now = -1;
    int cs = data[0] % (sizeof kCharsets / sizeof kCharsets[0]);
    if (data[0] & 0x80) {
        // The charset from a locale name instead, then the one named.
        check_locale(data[0] & 0x7F);
        charset_now = -1;
    }
    if (cs != charset_now) {
        charset::init(kCharsets[cs]);
        charset_now = cs;
        check_glyphs();
    }
    const terminfo::Caps caps = terminfo::caps_of(entry);
    scr::Display d;
    d.use(caps);
    bool cursor_known = false;  // by a move or a present since the last forget
    int last_pen = -1;          // the attribute a pen just set; -1: not known to hold
    Bytes in{data + 3 + entry_size, size - 3 - entry_size};
    std::string out;
    int width = 0, height = 0;
    for (int ops = 0; in.more() && ops < 256; ++ops) {
        unsigned op = in.byte() % kOps;
        if (op != kPen && op != kParams) last_pen = -1;
        switch (op) {
        case kResize:
            // Now and then wider than any move's stack buffer holds in steps.
            width = 1 + static_cast<int>(in.word() % 1200);
            height = 1 + static_cast<int>(in.byte() % 120);
            d.resize(width, height);
            break;
        case kArea: {
            int x = static_cast<int>(in.word() % 1300), y = static_cast<int>(in.byte() % 130);
            d.set_area(x, y, static_cast<int>(in.byte() % 100), static_cast<int>(in.byte() % 40));
            break;
        }
        case kPut: {
            int x = static_cast<int>(in.word() % 1300), y = static_cast<int>(in.byte() % 130);
            unsigned n = in.byte() % 32, attr = in.byte();
            for (unsigned i = 0; i < n; ++i)
                d.put(x + static_cast<int>(i), y, scr::ScreenCell{static_cast<unsigned char>(in.byte()),
                                                                   static_cast<unsigned char>(attr)});
            break;
        }
        case kPresent: {
            int x = static_cast<int>(in.word() % 1300), y = static_cast<int>(in.byte() % 130);
            d.present(out, x, y, in.byte() & 1);
            cursor_known = true;
            break;
        }
        case kMove: {
            if (width == 0 || height == 0) break;
            int x = static_cast<int>(in.word()) % width, y = static_cast<int>(in.byte()) % height;
            size_t before = out.size();
            d.move(out, x, y);
            size_t written = out.size() - before;
            FUZZ_CHECK(written == static_cast<size_t>(d.last_move_cost()));
            if (!cursor_known)
                FUZZ_CHECK(out.compare(before, written, caps.cup.empty() ? "" : terminfo::expand(caps.cup, y, x)) == 0);
            cursor_known = cursor_known || !caps.cup.empty();
            break;
        }
        case kPen: {
            int attr = static_cast<int>(in.byte());
            size_t before = out.size();
            d.pen(out, attr);
            std::string sent = out.substr(before);
            FUZZ_CHECK(sent == (last_pen == attr ? "" : scr::sgr(caps, attr)) || (last_pen < 0 && sent.empty()));
            last_pen = attr;
            break;
        }
        case kClear: {
            int attr = static_cast<int>(in.byte());
            bool keep = in.byte() & 1;
            d.clear(out, attr, keep);
            // Home, unless the cursor was kept where it was; without a clear,
            // home only by the erase to the end of the screen, else unknown.
            bool kept = keep && !caps.sc.empty() && !caps.rc.empty();
            bool homed = !caps.clear.empty() || (!caps.cup.empty() && !caps.ed.empty());
            if (!kept) cursor_known = homed;
            break;
        }
        case kForget: {
            unsigned what = in.byte();
            if (what & 1) d.forget_cursor(), cursor_known = false;
            if (what & 2) d.forget_pen();
            if (what & 4) d.cleared(what & 8, static_cast<int>(in.byte()));
            if (what & 16) d.set_cursor_shown(what & 32);
            break;
        }
        case kText: {
            std::string text;
            for (unsigned n = in.byte() % 64; n > 0 && in.more(); --n) text += static_cast<char>(in.byte());
            check_text(text);
            break;
        }
        case kParams: {
            int a = in.number(), b = in.number();
            check_params(caps, a, b);
            break;
        }
        }
        if (out.size() > (1 << 20)) out.clear();
    }
    return 0;
}
