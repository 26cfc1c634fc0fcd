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

// Where the locale named no charset: asks the terminal that `in` and `out`
// both are whether it shows UTF-8 (it is 8-bit, and then read as Latin-1,
// when it shows the two bytes of a UTF-8 character as two), blanking what
// it wrote. Asks once, waiting half a second at most; does nothing when the
// charset is known, or the two are not one terminal. True when the
// terminal answered.
bool learn(int in, int out);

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
