// The terminal's own sequences, read from its compiled terminfo entry
// (the files tic writes), without a terminal library.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace terminfo {

// A compiled entry as read: the standard capabilities by their number in
// the file's arrays, the extended ones by name. Absent and cancelled
// capabilities are left out (-1 for a number, no entry for a string).
struct Entry {
    std::string names;                          // "xterm|xterm terminal emulator"
    std::vector<int> numbers;
    std::map<int, std::string> strings;
    std::map<std::string, int> ext_numbers;
    std::map<std::string, std::string> ext_strings;
};

// Reads a compiled entry, in the 16-bit or the 32-bit number format, with
// its extended part if it has one; false when the bytes are no entry.
bool parse(const void* data, std::size_t size, Entry* entry);

// The file of the entry for `name`, from $TERMINFO, ~/.terminfo,
// $TERMINFO_DIRS (an empty element stands for the system folders) and
// then /etc/terminfo, /lib/terminfo and /usr/share/terminfo; in each,
// under the name's first letter or its hex code. Empty when none is found
// or the name could reach outside those folders.
std::string find(const char* name);

// What the screen layer uses. An empty text: the terminal has no such
// sequence. Delays ($<n>) are left out of every one, as read. The
// parametrized ones are expanded with expand().
struct Caps {
    std::string cup, hpa, vpa, cuf, cub, cud, cuu;  // with parameters
    std::string cuf1, cub1, cud1, cuu1, ri, ind, cr;
    std::string sc, rc, civis, cnorm, clear;
    std::string el, ed, ech;              // erase to the line's end, to the screen's end; erase characters, with a parameter
    std::string sgr0, bold, setaf, setab;  // setaf and setab with parameters
    // Bracketed paste: the entry's BE and BD, else xterm's; the mode as
    // found saved first and restored last.
    std::string paste_on, paste_off;
    int colors = -1;
    bool operator==(const Caps&) const = default;
    // Made once, in terminfo.cpp: inline, each copy of so many texts would
    // be a page of code wherever one is made.
    Caps();
    Caps(const Caps&);
    Caps(Caps&&) noexcept;
    Caps& operator=(const Caps&);
    Caps& operator=(Caps&&) noexcept;
    ~Caps();
};

// The capabilities of a parsed entry.
Caps caps_of(const Entry& entry);

// The set used when TERM names no entry that can be found: what xterm and
// the terminals that follow it understand, in the shortest forms (a
// parameter of 1 left out where it is the default).
const Caps& builtin();

// Where the capabilities come from for TERM = `term`.
enum class Source { kEntry, kBuiltin, kNone };
// The entry's capabilities, or the built-in set when `term` names no entry
// that can be read; with no TERM at all (null or empty), nothing: such a
// terminal cannot be told how to move.
Source load(const char* term, Caps* caps);

// A capability with its parameters put in (the terminfo % language), its
// padding ($<n>) left out.
std::string expand(const std::string& cap, int p1 = 0, int p2 = 0);

// A parametrized capability made ready once, so that the cost search can
// size it and write it without the interpreter: the usual shapes (text,
// %i, %p1 or %p2 each printed by %d, %%, padding) as a few pieces. Any
// other capability goes to expand() every time, so the two agree.
class Param {
public:
    Param() = default;
    explicit Param(const std::string& cap);
    bool empty() const { return count_ == 0 && cap_.empty(); }
    // The capability took the piecewise form (else each use interprets it).
    bool compiled() const { return count_ > 0; }
    std::size_t size(int p1, int p2 = 0) const {
        if (!compiled()) return expanded_size(p1, p2);
        std::size_t n = text_ + printed_[0] * digits(p1 + 0LL + added_);
        return printed_[1] ? n + printed_[1] * digits(p2 + 0LL + added_) : n;  // most take one
    }
    // No parameters give fewer bytes than this.
    std::size_t least_size() const { return compiled() ? text_ + printed_[0] + printed_[1] : 0; }
    // Writes the bytes at `to` and returns their end. There must be room
    // for size(p1, p2) bytes and kSlack more: short texts are copied whole.
    static constexpr std::size_t kSlack = 8;
    static constexpr std::size_t kText = 8;  // a piece's text, copied whole: no more than kSlack
    char* put(char* to, int p1, int p2 = 0) const;
    // How many characters %d prints v in.
    static std::size_t digits(long long v) {
        std::size_t n = v < 0 ? 2 : 1;
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        if (u < 10) return n;
        if (u < 100) return n + 1;
        if (u < 1000) return n + 2;
        for (u /= 1000, n += 2; u >= 10; u /= 10) ++n;
        return n + 1;
    }

private:
    bool compile(const std::string& cap);
    std::size_t expanded_size(int p1, int p2) const;
    struct Piece {
        char text[kText] = {};           // its first len bytes
        unsigned char len = 0;
        signed char param = -1;          // then the parameter (0 or 1) printed, or -1: none
    };
    static constexpr int kPieces = 12;   // more: left to the interpreter
    std::string cap_;                    // kept where it is not compiled
    Piece pieces_[kPieces];
    int count_ = 0;                      // pieces; 0: not compiled
    std::size_t text_ = 0;               // the text pieces' bytes
    std::size_t printed_[2] = {};        // how often each parameter is printed
    int added_ = 0;                      // what %i adds to the parameters
};

}  // namespace terminfo
