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
// sequence. The parametrized ones are expanded with expand().
struct Caps {
    std::string cup, hpa, vpa, cuf, cub, cud, cuu;  // with parameters
    std::string cuf1, cub1, cud1, cuu1, ri, ind, cr;
    std::string sc, rc, civis, cnorm, clear;
    std::string sgr0, bold, setaf, setab;  // setaf and setab with parameters
    std::string paste_on, paste_off;      // bracketed paste (extended BE and BD)
    int colors = -1;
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

}  // namespace terminfo
