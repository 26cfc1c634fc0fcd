// The PC key codes the program reads, for the program and the key decoder.
#pragma once

// The PC key codes _read_kbd gives. A character's code and an extended key's
// scan code share one number space, so 'H' (72) and Up (scan code 72) are
// the same key to the program.
namespace key {
enum : int {
    kBackspace = 8,
    kEnter = 13,
    kEsc = 27,
    kAltX = 45,
    kF1 = 59,
    kHome = 71,
    kUp = 72,           // also 'H'
    kPgUp = 73,
    kLeft = 75,         // also 'K'
    kRight = 77,        // also 'M'
    kEnd = 79,
    kDown = 80,         // also 'P'
    kPgDn = 81,
    kInsert = 82,
    kDelete = 83,       // also 'S'
    kF11 = 133,
    kF12 = 134,
    kShiftTab = 15,
    kAltBackspace = 14,
    kAltEnter = 28,
    kCtrlAt = 3,        // Ctrl-@ as the PC gave it, after a 0
    kAlt1 = 120,        // Alt-1 to Alt-9 follow on
    kAlt0 = 129,
};

// The scan code of Alt with the letter c (either case), by the PC's rows
// QWERTYUIOP (16-25), ASDFGHJKL (30-38), ZXCVBNM (44-50); -1 for any other c.
constexpr int alt_letter(unsigned char c) {
    constexpr unsigned char codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (c >= 'a' && c <= 'z') return codes[c - 'a'];
    if (c >= 'A' && c <= 'Z') return codes[c - 'A'];
    return -1;
}
}  // namespace key
