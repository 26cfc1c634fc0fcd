#include "keys.h"

#include "charset.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace scr {
namespace {

using namespace ::key;

// Scan codes of the letter keys, which Alt+letter gives: the PC's rows
// QWERTYUIOP (16-25), ASDFGHJKL (30-38), ZXCVBNM (44-50).
int letter_scan(unsigned char c) {
    static const unsigned char codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (c >= 'a' && c <= 'z') return codes[c - 'a'];
    if (c >= 'A' && c <= 'Z') return codes[c - 'A'];
    return -1;
}

// The PC scan code of Alt with the key c, or -1 where the PC had none.
int alt_scan(unsigned char c, unsigned char erase) {
    if (letter_scan(c) >= 0) return letter_scan(c);
    if (c >= '1' && c <= '9') return kAlt1 + (c - '1');
    if (c == '0') return kAlt0;
    if (c == 0x7F || c == 0x08 || (c == erase && erase != 0)) return kAltBackspace;
    if (c == '\r' || c == '\n') return kAltEnter;
    return -1;
}

// Alt+letter sent as the letter with the eighth bit set (U+00F8 for Alt-x).
// Only the letters the form answers to are read so, since no key types a
// letter there; every other accented letter stays itself.
int eighth_bit_alt(char32_t u) {
    if (u < 0xC0 || u > 0xFF) return -1;
    switch (u & 0x7F) {
    case 'b': case 'B': case 'n': case 'N': case 'm': case 'M': case 'x': case 'X':
        return letter_scan(static_cast<unsigned char>(u & 0x7F));
    default:
        return -1;
    }
}

constexpr unsigned char ESC = 0x1B;
constexpr std::size_t kMaxSequence = 32;  // longer ones are noise: dropped

Decoded plain(std::size_t used, int code) { return {Decoded::Key, used, code, false}; }
Decoded ext(std::size_t used, int scan) { return {Decoded::Key, used, scan, true}; }
Decoded swallow(std::size_t used) { return {Decoded::Swallowed, used, 0, false}; }
Decoded need_more() { return {Decoded::NeedMore, 0, 0, false}; }
Decoded overlong(std::size_t used) { return {Decoded::Swallowed, used, 0, false, true}; }

// The key of a VT220-style "CSI n ~" sequence.
int tilde_key(int n) {
    switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + n - 11;
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + n - 17;
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
    }
}

// The key a final byte names in CSI and SS3 sequences, given whether the
// sequence had parameters.
int final_key(unsigned char f, bool params) {
    switch (f) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return params ? kF1 : kDelete;  // bare CSI P is the delete-character form
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    case 'Z': return kShiftTab;
    default: return -1;
    }
}

// The key of a lone byte that is no part of a sequence.
Decoded byte_key(std::size_t used, unsigned char c, unsigned char erase) {
    if (c == '\r' || c == '\n') return plain(used, kEnter);
    if (c == 0) return ext(used, kCtrlAt);  // 0 is the extended prefix, never a key of its own
    if (c == 0x7F || c == 0x08 || (c == erase && erase != 0)) return plain(used, kBackspace);
    return plain(used, c);
}

// The keypad's keys in the CSI u form, which names them by private code points.
constexpr int kKeypad0 = 57399, kKeypad9 = 57408, kKeypadEnter = 57414;

// A key that comes as its character and its modifiers: xterm's
// modifyOtherKeys (CSI 27 ; m ; c ~) and the CSI c ; m u form. m - 1 holds
// Shift (1), Alt (2), Ctrl (4) and Meta (8); `shifted` is the character
// with Shift, when the terminal tells it (-1 when not).
Decoded modified_key(std::size_t used, int code, int mod, int shifted, unsigned char erase) {
    int m = mod > 1 ? mod - 1 : 0;
    bool shift = m & 1, alt = m & (2 | 8), ctrl = m & 4;
    if (code >= kKeypad0 && code <= kKeypad9) code = '0' + (code - kKeypad0);
    if (code == kKeypadEnter) code = kEnter;
    if (code < 0 || code > 0x7F) return swallow(used);
    unsigned char c = static_cast<unsigned char>(code);
    if (alt) {  // Alt keys as the PC gave them, or none
        int k = alt_scan(c, erase);
        return k >= 0 ? ext(used, k) : swallow(used);
    }
    bool control = c < 0x20 || c == 0x7F;  // Enter, Tab, Backspace, Esc: Shift changes nothing
    if (ctrl && !control) {
        if (c == ' ' || c == '?' || (c >= '@' && c <= '_') || (c >= 'a' && c <= 'z'))
            return byte_key(used, c == '?' ? 0x7F : c & 0x1F, erase);
        return swallow(used);
    }
    if (shift && c == '\t') return ext(used, kShiftTab);
    if (shift && !control) {
        if (shifted >= 0x20 && shifted < 0x7F) c = static_cast<unsigned char>(shifted);
        else if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        else if (!(c >= 'A' && c <= 'Z')) return swallow(used);  // the layout decides: unknown
    }
    return byte_key(used, c, erase);
}

// The parameters of a CSI sequence: up to four, each with up to three
// parts separated by ':'; -1 where one is left out.
struct Params {
    int v[4][3];
    int count = 1;
    bool private_marker = false;
    Params() {
        for (auto& p : v) p[0] = p[1] = p[2] = -1;
    }
    int at(int i, int part = 0) const { return i < count ? v[i][part] : -1; }
};

std::size_t read_params(const unsigned char* s, std::size_t n, std::size_t i, Params* p) {
    int field = 0, part = 0;
    for (; i < n && s[i] >= 0x30 && s[i] <= 0x3F; ++i) {
        unsigned char c = s[i];
        if (c >= '0' && c <= '9') {
            if (field < 4 && part < 3) {
                int& x = p->v[field][part];
                if (x < 0x110000) x = (x < 0 ? 0 : x * 10) + (c - '0');
            }
        } else if (c == ';') {
            ++field;
            part = 0;
        } else if (c == ':') {
            ++part;
        } else {
            p->private_marker = true;
        }
    }
    p->count = std::min(field + 1, 4);
    return i;
}

// ESC [ M and three raw bytes: a mouse report in the oldest form, whose
// bytes may be anything, 0x80 and above too.
Decoded x10_mouse(std::size_t n, bool final) {
    constexpr std::size_t kReport = 6;
    if (n >= kReport) return swallow(kReport);
    if (!final) return need_more();
    Decoded d = swallow(n);
    d.tail = kReport - n;
    return d;
}

// ESC [ ... : parameters 0x30-0x3F, intermediates 0x20-0x2F, final 0x40-0x7E.
Decoded decode_csi(const unsigned char* s, std::size_t n, bool final, unsigned char erase) {
    if (n > 2 && s[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
        if (n < 4) return final ? swallow(n) : need_more();
        if (s[3] >= 'A' && s[3] <= 'E') return ext(4, kF1 + (s[3] - 'A'));
        return swallow(s[3] >= 0x40 && s[3] <= 0x7E ? 4 : 3);
    }
    if (n > 2 && s[2] == 'M') return x10_mouse(n, final);
    Params p;
    std::size_t i = read_params(s, n, 2, &p);
    bool params = i > 2;
    bool intermediates = false;
    for (; i < n && s[i] >= 0x20 && s[i] <= 0x2F; ++i) intermediates = true;
    if (i >= n) {
        if (n >= kMaxSequence) return overlong(n);
        return final ? swallow(n) : need_more();
    }
    unsigned char f = s[i];
    if (f < 0x40 || f > 0x7E) return swallow(i);  // broken off: drop what came so far
    std::size_t used = i + 1;
    // Mouse reports (SGR's CSI < ... M, urxvt's CSI b ; x ; y M), focus
    // reports and answers to queries have no key: swallowed whole.
    if (p.private_marker || intermediates) return swallow(used);
    int first = p.at(0);
    if (f == '~' && first == 200 && p.count == 1) return {Decoded::Paste, used, 0, false};
    if (f == '~' && first == 27 && p.count >= 3) return modified_key(used, p.at(2), p.at(1), -1, erase);
    if (f == 'u') {
        if (p.at(1, 1) == 3) return swallow(used);  // a key let go
        return modified_key(used, first, p.at(1), p.at(0, 1), erase);
    }
    // Otherwise modifiers ride in the parameters and are ignored:
    // ESC [ 1 ; 5 A is Up, ESC [ 3 ; 2 ~ is Delete.
    int k = f == '~' ? tilde_key(first) : final_key(f, params);
    return k < 0 ? swallow(used) : ext(used, k);
}

// ESC O x: cursor keys in application mode, F1-F4, and the keypad.
Decoded decode_ss3(const unsigned char* s, std::size_t n, bool final) {
    std::size_t i = 2;
    while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;  // modifiers
    if (i >= n) {
        if (n >= kMaxSequence) return overlong(n);
        return final ? swallow(n) : need_more();
    }
    unsigned char f = s[i];
    std::size_t used = i + 1;
    if (f >= 'p' && f <= 'y') return plain(used, '0' + (f - 'p'));
    if (f == 'M') return plain(used, kEnter);
    static const char keypad[] = "*+,-./";  // SS3 j..o
    if (f >= 'j' && f <= 'o') return plain(used, keypad[f - 'j']);
    if (f == 'X') return plain(used, '=');
    int k = final_key(f, true);
    if (f == 'Z') k = -1;
    if (f < 0x40 || f > 0x7E) return swallow(i);
    return k < 0 ? swallow(used) : ext(used, k);
}

Decoded decode_escape(const unsigned char* s, std::size_t n, bool final, unsigned char erase) {
    if (n == 1) return final ? plain(1, kEsc) : need_more();
    unsigned char c = s[1];
    if (c == '[') return decode_csi(s, n, final, erase);
    if (c == 'O') {
        if (n == 2 && final) return ext(2, letter_scan('O'));  // Alt-O
        return decode_ss3(s, n, final);
    }
    if (c == ESC) {
        // Meta sent as an ESC prefix on a sequence (Alt with an arrow) is
        // the key without its Alt; otherwise the first ESC is an Esc.
        if (n == 2) return final ? plain(1, kEsc) : need_more();
        if (s[2] != '[' && s[2] != 'O') return plain(1, kEsc);
        Decoded d = decode_escape(s + 1, n - 1, final, erase);
        if (d.kind != Decoded::NeedMore) d.used += 1;
        return d;
    }
    int k = alt_scan(c, erase);
    if (k >= 0) return ext(2, k);
    if (c > 0x20 && c < 0x7F) return swallow(2);  // Alt with a sign: no key of ours
    return plain(1, kEsc);  // Esc, and the next byte is a key of its own
}

}  // namespace

Decoded decode_key(const unsigned char* s, std::size_t n, bool final, unsigned char erase) {
    if (n == 0) return need_more();
    unsigned char c = s[0];
    if (c == ESC) return decode_escape(s, n, final, erase);
    if (c < 0x80) return byte_key(1, c, erase);
    // xterm's default for Alt+letter is the letter with its eighth bit set:
    // the byte itself in an 8-bit charset, that character in UTF-8.
    std::size_t used = 0;
    int cp = charset::from_terminal(s, n, &used);
    if (cp < 0) return final ? swallow(n) : need_more();
    int alt = eighth_bit_alt(charset::utf8() ? charset::unicode(static_cast<unsigned char>(cp)) : c);
    return alt >= 0 ? ext(used, alt) : plain(used, cp);
}

std::size_t skip_rest(const unsigned char* s, std::size_t n, bool* done) {
    *done = false;
    std::size_t i = 0;
    while (i < n && s[i] >= 0x20 && s[i] <= 0x3F) ++i;
    if (i < n) {
        *done = true;
        if (s[i] >= 0x40 && s[i] <= 0x7E) ++i;  // its final byte; anything else is a key
    }
    return i;
}

int esc_delay_ms() {
    // Long enough for a sequence that a terminal writes at once to arrive
    // whole, short enough that Esc feels instant; ESCDELAY tunes it for
    // slow links.
    constexpr int kEscDelayMs = 25;
    const char* e = getenv("ESCDELAY");
    if (!e || !*e) return kEscDelayMs;
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    if (*end != '\0' || v < 0 || v > 10000) return kEscDelayMs;
    return static_cast<int>(v);
}

std::size_t KeyReader::feed(const unsigned char* s, std::size_t n) {
    n = std::min(n, room());
    memcpy(buf_ + len_, s, n);
    len_ += n;
    if (n > 0) waited_ = 0;  // fresh bytes: the wait for the rest starts again
    return n;
}

void KeyReader::wait(int ms) {
    if (ms > 0) waited_ = waited_ > INT_MAX - ms ? INT_MAX : waited_ + ms;
}

void KeyReader::drop(std::size_t n) {
    memmove(buf_, buf_ + n, len_ - n);
    len_ -= n;
}

// The terminal's interrupt character reads as Alt-X, its suspend character
// as kSuspend; ESC starts every sequence, so it is never taken for either.
int KeyReader::signal_key(unsigned char c) {
    if (c == ESC || c == 0) return -1;
    if (c == intr_) {
        pending_ = kAltX;
        return 0;
    }
    return c == susp_ ? kSuspend : -1;
}

// One step inside a paste: a digit or Enter, -1 when the bytes held are the
// start of the closing bracket and need more, or kDropped.
int KeyReader::pasted(bool timed_out) {
    static const unsigned char kClose[] = {ESC, '[', '2', '0', '1', '~'};
    unsigned char c = buf_[0];
    bool after_cr = paste_cr_;
    paste_cr_ = c == '\r';
    if (c == ESC) {
        std::size_t k = std::min(len_, sizeof kClose);
        if (memcmp(buf_, kClose, k) != 0) {
            drop(1);
            return kDropped;
        }
        if (k == sizeof kClose) {
            drop(k);
            pasting_ = false;
            return kDropped;
        }
        if (eof_) {  // the input ended inside the closing bracket
            drop(k);
            return kDropped;
        }
        if (len_ > 1 || !timed_out) return -1;
        drop(1);  // a lone ESC, not sent with the paste: the Esc key by hand
        pasting_ = false;
        return kEsc;
    }
    drop(1);
    if (c >= '0' && c <= '9') return c;
    if (c == '\r' || (c == '\n' && !after_cr)) return kEnter;
    return kDropped;
}

int KeyReader::next() {
    if (pending_ >= 0) {
        int c = pending_;
        pending_ = -1;
        return c;
    }
    for (;;) {
        if (len_ == 0) {
            if (!eof_) return -1;
            pending_ = kAltX;
            return 0;
        }
        if (tail_ > 0) {
            std::size_t k = std::min(tail_, len_);
            drop(k);
            tail_ -= k;
            continue;
        }
        if (skipping_) {
            bool done = false;
            drop(skip_rest(buf_, len_, &done));
            skipping_ = !done;
            continue;
        }
        bool timed_out = waited_ >= esc_delay_;
        if (pasting_) {
            int k = pasted(timed_out && !eof_);
            if (k == kDropped) continue;
            return k;
        }
        int sig = signal_key(buf_[0]);
        if (sig != -1) {
            drop(1);
            return sig;
        }
        bool final = eof_ || len_ == kCapacity || timed_out;
        Decoded d = decode_key(buf_, len_, final, erase_);
        if (d.kind == Decoded::NeedMore) return -1;
        bool sequence = buf_[0] == ESC;
        drop(d.used);
        skipping_ = d.unfinished;
        tail_ = d.tail;
        if (d.kind == Decoded::Paste) {
            pasting_ = true;
            paste_cr_ = false;
            continue;
        }
        if (d.kind == Decoded::Swallowed) continue;
        if (!d.extended) {
            // A Ctrl key that came as a sequence acts as its byte would.
            if (sequence && d.code < 0x20 && (sig = signal_key(static_cast<unsigned char>(d.code))) != -1)
                return sig;
            return d.code;
        }
        pending_ = d.code;
        return 0;
    }
}

int KeyReader::timeout() const {
    if (pending_ >= 0 || len_ == 0 || skipping_ || tail_ > 0) return -1;
    if (pasting_ && len_ > 1) return -1;  // a closing bracket begun: it comes whole, whenever
    return std::max(0, esc_delay_ - waited_);
}

}  // namespace scr
