// A lower bound on the bytes any program must send to turn one screen into
// another, made without the program's own way of costing moves, so that a
// program matching it shows something true rather than agreeing with itself.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A screen as the terminal shows it.
struct Screen {
    int w = 0, h = 0;
    std::vector<std::string> cells;     // w x h, row by row, each cell's UTF-8
    std::pair<int, int> cursor{0, 0};   // {col, row}
    bool operator==(const Screen&) const = default;
};

// Every changed cell is written (its bytes), or a stretch of like cells is
// made by one control sequence (repeat, erase), which takes at least 3
// bytes. A stretch of changed cells is reached from where the cursor was
// (where it started, or where another stretch ended) by the fewest bytes
// a move of that shape can take, whichever controls do it (1 for BS, CR,
// HT, LF or a cell written again; 2 for ESC M, ESC E or two such steps; 3
// for anything further, as any CSI is); from an unknown cursor
// (cursor_known false) the first move is absolute, 3 bytes at least. One
// jump of 3 may instead be a return to the cursor the terminal saved
// earlier (ESC 8), 2 bytes. The cursor ends where `after` has it. Hiding it
// while drawing is not counted.
std::size_t fewest_bytes(const Screen& before, const Screen& after, bool cursor_known);

}  // namespace bench
