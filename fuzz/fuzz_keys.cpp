// The key decoder on arbitrary bytes, fed the way the terminal layer feeds
// it: the bytes arrive in pieces, and between two pieces the Esc wait may run
// out. The input's first bytes choose that:
//
//   [0]      bit 0: the Esc wait may run out between pieces
//   [1]      the terminal's erase character
//   [2]      how many plan bytes follow (0-15); with none, one piece
//   [3..]    the plan, used in turn: bits 0-4 the piece's length less one,
//            bit 7 the Esc wait runs out after it
//   the rest the bytes the terminal sends
#include "fuzz.h"
#include "screen.h"

#include <algorithm>
#include <vector>

namespace {

// The layer reads into a buffer this large (Terminal::inbuf) and decodes a
// full one as final.
constexpr size_t kLayerBuffer = 64;

// A sequence this long is noise, dropped as far as the bytes at hand reach,
// so where the pieces fall may change what follows it.
constexpr size_t kLongSequence = 32;

struct Key {
    int code;
    bool extended;
    bool operator==(const Key&) const = default;
};

struct Run {
    std::vector<Key> keys;
    bool long_sequence = false;
};

// One call, with what must hold for every answer.
scr::Decoded decode(const unsigned char* s, size_t n, bool final, unsigned char erase, Run& run) {
    scr::Decoded d = scr::decode_key(s, n, final, erase);
    FUZZ_CHECK(!d.unfinished || d.kind == scr::Decoded::Swallowed);
    switch (d.kind) {
    case scr::Decoded::NeedMore:
        FUZZ_CHECK(!final);
        break;
    case scr::Decoded::Key:
        FUZZ_CHECK(d.code >= 1 && d.code <= 255);
        run.keys.push_back({d.code, d.extended});
        [[fallthrough]];
    case scr::Decoded::Swallowed:
        FUZZ_CHECK(d.used > 0 && d.used <= n);
        if (d.used >= kLongSequence) run.long_sequence = true;
        break;
    }
    return d;
}

// What is left of a sequence too long to hold is dropped after it.
size_t skip(const unsigned char* s, size_t n, bool* skipping) {
    bool done = false;
    size_t used = scr::skip_rest(s, n, &done);
    FUZZ_CHECK(used <= n);
    *skipping = !done;
    return used;
}

// All bytes at once, as when the terminal sends them in one write and then
// falls silent: decode while the decoder can, then with the wait run out.
Run whole(const unsigned char* s, size_t n, unsigned char erase) {
    Run run;
    size_t pos = 0;
    bool final = false, skipping = false;
    for (size_t steps = 0; pos < n; ++steps) {
        FUZZ_CHECK(steps <= 3 * n);
        if (skipping) {
            pos += skip(s + pos, n - pos, &skipping);
            continue;
        }
        scr::Decoded d = decode(s + pos, n - pos, final, erase, run);
        if (d.kind == scr::Decoded::NeedMore) {
            final = true;
        } else {
            pos += d.used;
            final = false;
            skipping = d.unfinished;
        }
    }
    return run;
}

struct Piece {
    size_t len;
    bool wait_runs_out;
};

// The layer's read loop (_read_kbd): decode what is buffered; when the
// decoder needs more, either the wait runs out (final) or the next piece
// arrives; at the end of the input, what is left is decoded as final.
Run in_pieces(const unsigned char* s, size_t n, unsigned char erase, const std::vector<Piece>& plan,
              bool waits) {
    Run run;
    unsigned char buf[kLayerBuffer];
    size_t have = 0, pos = 0, next = 0;
    bool final = false, eof = false, runs_out = false, skipping = false;
    auto read_piece = [&] {
        Piece p = plan.empty() ? Piece{n, false} : plan[next++ % plan.size()];
        size_t k = std::min({p.len, n - pos, kLayerBuffer - have});
        std::copy(s + pos, s + pos + k, buf + have);
        have += k;
        pos += k;
        runs_out = waits && p.wait_runs_out;
    };
    auto drop = [&](size_t k) {
        std::copy(buf + k, buf + have, buf);
        have -= k;
    };
    for (size_t steps = 0;; ++steps) {
        FUZZ_CHECK(steps <= 6 * n + 8);
        if (have == 0) {
            if (pos == n) break;
            read_piece();
            continue;
        }
        if (skipping) {
            drop(skip(buf, have, &skipping));
            continue;
        }
        scr::Decoded d = decode(buf, have, final || eof || have == kLayerBuffer, erase, run);
        if (d.kind == scr::Decoded::NeedMore) {
            if (runs_out) {
                final = true;
                runs_out = false;
            } else if (pos < n) {
                read_piece();
            } else {
                eof = true;
            }
            continue;
        }
        drop(d.used);
        final = false;
        skipping = d.unfinished;
    }
    return run;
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

    Run one = whole(s, n, erase);
    Run split = in_pieces(s, n, erase, plan, waits);
    // Without a wait running out, where the pieces fall must not matter.
    if (!waits && !one.long_sequence && !split.long_sequence) FUZZ_CHECK(one.keys == split.keys);
    return 0;
}
