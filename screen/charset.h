// The terminal's edge for text. Everything the program shows or stores is
// CP850, one byte per character; only here is it turned into the terminal's
// charset (from the locale) and back.
#pragma once
#include <cstddef>
#include <string>

namespace charset {

// Picks the terminal's charset from the locale named in the environment
// (LC_ALL, LC_CTYPE, LANG), loading the locale's LC_CTYPE only when the
// name does not state it. UTF-8 and every 8-bit charset of the C library
// are built in; any other shows ASCII and '?'. Where the locale names no
// charset (C, POSIX, ASCII), UTF-8 until learn() hears otherwise. `codeset`
// overrides the locale, for tests. Run once, before the first text is
// converted.
void init(const char* codeset = nullptr);

// Where the locale named no charset, the terminal itself is asked: kProbe,
// written from the line's start, shows ä in UTF-8 and asks where the cursor
// went. A UTF-8 terminal shows one character, an 8-bit one two (Ã¤), so the
// column reported is 2 or 3. kBlankAnswered blanks the probe again; where no
// answer came, kBlankUnanswered blanks more, as such a terminal may have
// printed the question itself.
constexpr char kProbe[] = "\r\xc3\xa4\x1b[6n";
constexpr char kBlankAnswered[] = "\r  \r", kBlankUnanswered[] = "\r        \r";
// True while the locale named no charset and the terminal has not answered.
bool unknown();
// The terminal answered the probe with the cursor at `column`: 3 is an
// 8-bit terminal, read as Latin-1; anything else keeps UTF-8. The charset is
// then known. True when the tables changed.
bool learn(int column);

// True when the terminal's charset is UTF-8.
bool utf8();

// The bytes that show CP850 byte c on the screen; control bytes become the
// glyphs the PC showed for them, so no text can drive the terminal.
// Returns the length (1 to 4) written into out; all four may be written.
int glyph_beyond_ascii(unsigned char c, char out[4]);
inline int glyph(unsigned char c, char out[4]) {
    // Printable ASCII is itself in every charset: the usual cell, without a call.
    if (c >= 0x20 && c < 0x7F) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    return glyph_beyond_ascii(c, out);
}

// Console text from CP850 to the terminal's charset. Control bytes (the line
// end) pass unchanged; a character the charset lacks becomes '?'.
std::string to_console(const char* cp850, std::size_t n);
std::string to_console(const char* cp850);

// Decodes one character typed at the terminal into CP850. Returns the CP850
// byte and sets *used to the bytes it took; returns -1 when the bytes end in
// the middle of a character (more are needed). A character CP850 lacks, or a
// malformed sequence, gives '?'.
int from_terminal(const unsigned char* s, std::size_t n, std::size_t* used);

// The CP850 byte of a character a terminal names by its code point (as
// key sequences do); '?' where CP850 has none.
unsigned char from_unicode(char32_t u);

// A whole text typed at the terminal, into CP850.
std::string from_terminal(const char* s, std::size_t n);

// Text already in the terminal's charset (a file name as typed), safe to
// print: each control character (C0, DEL, C1 as the charset has them) and
// each byte that is no character of a UTF-8 terminal becomes '?'.
std::string without_controls(const char* s, std::size_t n);

// The Unicode code point that CP850 byte c stands for on the screen.
char32_t unicode(unsigned char c);

}  // namespace charset
