// The console: the lines the program prints and the line it reads, before
// the screen is taken and after it is given back.
#pragma once

// The console is the program's again: gives the terminal back (its settings,
// the cursor) if the screen was taken over. Call it before printing a line
// once the screen has been taken.
void con_begin();

// Prints a console line on standard output: the CP850 text `fmt` in the
// terminal's charset, with its one "%s" (if any) replaced by `raw`, which is
// already in the terminal's charset; its control characters show as '?'.
void con_print(const char* fmt, const char* raw = nullptr);

// Reads one line typed on the console (fd) into buf, in CP850: at most
// size - 1 characters, the line end (CR LF or LF, stored as '\n') counting
// as one. A key the terminal sends as a sequence gives the character it
// types (xterm's modifyOtherKeys and the CSI u form of a capital) or
// nothing; every other control sequence, control strings too, is dropped
// whole, so no ESC is ever stored. Nothing past those characters is read,
// nor more than 16 bytes for each of them; at a terminal the rest of a
// longer line is discarded. Returns the characters stored: 0 when input
// ended (or those bytes ran out) before any character.
int con_read_line(int fd, char* buf, int size);

