// The layer's key reader on arbitrary bytes: they arrive in pieces, and
// between two pieces the Esc wait may run out. The input's first bytes
// choose that:
//
//   [0]      bit 0: the Esc wait may run out between pieces
//   [1]      the terminal's erase character
//   [2]      how many plan bytes follow (0-15); with none, one piece
//   [3..]    the plan, used in turn: bits 0-4 the piece's length less one,
//            bit 7 the Esc wait runs out after it
//   the rest the bytes the terminal sends
#include "fuzz.h"
#include "kurvio.h"
#include "keys.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kEscDelay = 25;

struct Key {
    int code;
    bool extended;
    bool operator==(const Key&) const = default;
};

struct Piece {
    size_t len;
    bool wait_runs_out;
};

// Takes out every key that is ready, with what must hold for each. The
// suspend and interrupt characters are kept as keys of their own, kSuspend
// and kStop.
void take(scr::KeyReader& r, std::vector<Key>& keys) {
    for (int k; (k = r.next()) != -1;) {
        if (k == scr::KeyReader::kSuspend || k == scr::KeyReader::kStop) {
            keys.push_back({k, false});
            continue;
        }
        bool extended = k == 0;
        if (extended) k = r.next();
        FUZZ_CHECK(k >= 1 && k <= 255);
        keys.push_back({k, extended});
    }
}

// Feeds the bytes in the pieces of the plan (one piece when it is empty);
// at the end the wait runs out, and then the input ends.
std::vector<Key> read_all(const unsigned char* s, size_t n, unsigned char erase,
                          const std::vector<Piece>& plan, bool waits) {
    scr::KeyReader r(erase, kEscDelay);
    r.set_alt_letters(kAltLetters);  // as the program reads its keys
    std::vector<Key> keys;
    size_t pos = 0, next = 0;
    while (pos < n) {
        Piece p = plan.empty() ? Piece{n, false} : plan[next++ % plan.size()];
        size_t fed = r.feed(s + pos, std::min(p.len, n - pos));
        FUZZ_CHECK(fed > 0);  // whatever waits for more bytes leaves room for them
        pos += fed;
        take(r, keys);
        if (waits && p.wait_runs_out) {
            r.wait(r.esc_delay());  // as long as it is now: a key seen split lengthens it
            take(r, keys);
        }
    }
    r.wait(r.esc_delay());  // as long as it is now: a key seen split lengthens it
    take(r, keys);
    // Nothing is held once the wait has run out, but in a paste the start of
    // its closing bracket, which waits for the rest.
    FUZZ_CHECK(r.timeout() == -1);
    FUZZ_CHECK(r.room() == scr::KeyReader::kCapacity || (r.pasting() && r.room() >= scr::KeyReader::kCapacity - 5));
    FUZZ_CHECK(keys.size() <= n);
    r.end_of_input();
    FUZZ_CHECK(r.next() == scr::KeyReader::kStop);
    return keys;
}

// A sequence of 32 bytes or more is noise, dropped as far as the bytes at
// hand reach, so where the pieces fall may change what follows it.
bool may_hold_a_long_sequence(const unsigned char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] != 0x1B) continue;
        size_t j = i + 1;
        while (j < n && (s[j] == 0x1B || s[j] == '[' || s[j] == 'O')) ++j;
        while (j < n && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
        if (j - i >= 30) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    bool waits = data[0] & 1;
    unsigned char erase = data[1];
    size_t plan_len = std::min<size_t>(data[2] & 15, size - 3);
    std::vector<Piece> plan;
    for (size_t i = 0; i < plan_len; ++i)
        plan.push_back({static_cast<size_t>(data[3 + i] & 31) + 1, (data[3 + i] & 0x80) != 0});
    const unsigned char* s = data + 3 + plan_len;
    size_t n = size - 3 - plan_len;

    std::vector<Key> whole = read_all(s, n, erase, {}, false);
    std::vector<Key> split = read_all(s, n, erase, plan, waits);
    // Without a wait running out, where the pieces fall must not matter.
    if (!waits && !may_hold_a_long_sequence(s, n)) FUZZ_CHECK(whole == split);
    return 0;
}
