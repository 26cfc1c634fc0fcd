#include "bound.h"

#include <algorithm>
#include <cstdint>

namespace bench {

namespace {

constexpr std::size_t kSequence = 3;  // the shortest control sequence, as CSI m
constexpr std::size_t kSaved = 2;     // a return to the saved cursor, ESC 8

struct Stretch {
    int start, end;  // cells [start, end) in reading order: writing runs on into the next row
};

// The least a move from cell `from` to cell `to` can cost. One byte moves
// one column left (BS), to the row's start (CR), right (HT, or a cell
// written again) or one row down (LF); two bytes go one row up (ESC M), to
// the next row's start (ESC E) or two of those steps; anything else takes
// three (two steps and one more, or a CSI).
std::size_t move_bound(const Screen& s, int from, int to) {
    if (from == to) return 0;
    int fx = from % s.w, fy = from / s.w, tx = to % s.w, ty = to / s.w;
    int dy = ty - fy;
    if (dy == 0) return tx > fx || tx == fx - 1 || tx == 0 ? 1 : 2;
    if (fx == tx) return dy == 1 ? 1 : dy == -1 || dy == 2 ? 2 : 3;
    return dy == 1 ? 2 : 3;
}

std::size_t content_bound(const Screen& after, const Stretch& st) {
    std::size_t n = 0;
    for (int i = st.start; i < st.end;) {
        int j = i;
        std::size_t bytes = 0;
        for (; j < st.end && after.cells[static_cast<std::size_t>(j)] == after.cells[static_cast<std::size_t>(i)]; ++j)
            bytes += after.cells[static_cast<std::size_t>(j)].size();
        n += std::min(bytes, kSequence);
        i = j;
    }
    return n;
}

}  // namespace

std::size_t fewest_bytes(const Screen& before, const Screen& after, bool cursor_known) {
    const int cells = after.w * after.h;
    std::vector<Stretch> stretches;
    for (int i = 0; i < cells; ++i) {
        auto k = static_cast<std::size_t>(i);
        if (k < before.cells.size() && before.cells[k] == after.cells[k]) continue;
        if (!stretches.empty() && stretches.back().end == i) ++stretches.back().end;
        else stretches.push_back({i, i + 1});
    }
    const int start = before.cursor.second * after.w + before.cursor.first;
    const int goal = after.cursor.second * after.w + after.cursor.first;
    // Where the cursor stands after a stretch: on its last cell when that
    // ends a row, and writing would go on at the next row's start.
    auto from_end = [&](const Stretch& st, int to) {
        std::size_t d = move_bound(after, st.end - 1, to);
        return st.end % after.w || st.end == cells ? d : std::min(d, move_bound(after, st.end, to));
    };
    // One jump of a frame may be a return to the place the terminal saved
    // before it (ESC 8, 2 bytes): there is one such place, and saving
    // another within the frame costs 2 bytes more.
    if (stretches.empty()) return cursor_known ? move_bound(after, start, goal) : kSaved;
    // Each stretch is reached from the start or from another's end; with
    // the cursor unknown, one of them (the first drawn) costs kSequence.
    std::size_t n = 0, most = 0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        std::size_t best = cursor_known ? move_bound(after, start, stretches[i].start) : kSequence;
        for (std::size_t j = 0; j < stretches.size(); ++j)
            if (j != i) best = std::min(best, from_end(stretches[j], stretches[i].start));
        n += best + content_bound(after, stretches[i]);
        most = std::max(most, best);
    }
    if (!cursor_known) n += kSequence - most;
    std::size_t last = SIZE_MAX;
    for (const Stretch& st : stretches) last = std::min(last, from_end(st, goal));
    bool jumps = !cursor_known || most == kSequence || last == kSequence;
    return n + last - (jumps ? kSequence - kSaved : 0);
}

}  // namespace bench
