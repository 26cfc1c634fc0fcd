#include "keys.h"

#include "charset.h"
#include "env_number.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace scr {
namespace {

using namespace ::key;

// The PC scan code of Alt with the key c, or -1 where the PC had none.
int alt_scan(unsigned char c, unsigned char erase) {
    if (alt_letter(c) >= 0) return alt_letter(c);
    if (c >= '1' && c <= '9') return kAlt1 + (c - '1');
    if (c == '0') return kAlt0;
    if (c == 0x7F || c == 0x08 || (c == erase && erase != 0)) return kAltBackspace;
    if (c == '\r' || c == '\n') return kAltEnter;
    return -1;
}

// Alt+letter sent as the letter with the eighth bit set (U+00F8 for Alt-x).
// Only the letters the program answers to are read so, since no key types a
// letter there; every other accented letter stays itself.
int eighth_bit_alt(char32_t u, AltLetters letters) {
    if (u < 0xC0 || u > 0xFF) return -1;
    auto c = static_cast<unsigned char>(u & 0x7F);
    return letters.has(c) ? alt_letter(c) : -1;
}

constexpr unsigned char ESC = 0x1B;
constexpr std::size_t kMaxSequence = 32;  // longer ones are noise: dropped

Decoded plain(std::size_t used, int code) { return {Decoded::Key, used, code, false}; }
Decoded ext(std::size_t used, int scan) { return {Decoded::Key, used, scan, true}; }
Decoded swallow(std::size_t used) { return {Decoded::Swallowed, used, 0, false}; }
Decoded need_more() { return {Decoded::NeedMore, 0, 0, false}; }
Decoded overlong(std::size_t used) { return {Decoded::Swallowed, used, 0, false, true}; }

// A sequence's bytes ran out before its final byte.
Decoded unfinished(std::size_t n, bool final) {
    if (n >= kMaxSequence) return overlong(n);
    return final ? swallow(n) : need_more();
}

bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// The key code of a lone byte other than NUL that is no part of a sequence.
int byte_code(unsigned char c, unsigned char erase) {
    if (c == '\r' || c == '\n') return kEnter;
    if (c == 0x7F || c == 0x08 || (c == erase && erase != 0)) return kBackspace;
    return c;
}

// The key of a lone byte that is no part of a sequence.
Decoded byte_key(std::size_t used, unsigned char c, unsigned char erase) {
    if (c == 0) return ext(used, kCtrlAt);  // 0 is the extended prefix, never a key of its own
    return plain(used, byte_code(c, erase));
}

// Whether code point u is a character a sequence may type: printable ASCII,
// and in typed text every character past the C1 controls too.
bool typable(long u, const KeyOptions& o) {
    return (u >= 0x20 && u < 0x7F) || (o.text && u >= 0xA0 && u <= 0x10FFFF);
}

// The capital that Shift makes of letter c, or -1 where the layout decides.
long capital(long c, const KeyOptions& o) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z') return c;
    if (!o.text || c == 0xD7 || c == 0xF7) return -1;  // beyond ASCII, Latin-1's letters
    if (c >= 0xE0 && c <= 0xFE) return c - 0x20;
    return c >= 0xC0 && c <= 0xDE ? c : -1;
}

// The keypad's keys in the CSI u form, which names them by private code points.
constexpr int kKeypad0 = 57399, kKeypad9 = 57408, kKeypadEnter = 57414;

// A key that comes as its character and its modifiers: xterm's
// modifyOtherKeys (CSI 27 ; m ; c ~) and the CSI c ; m u form. m - 1 holds
// Shift (1), Alt (2), Ctrl (4) and Meta (8); `shifted` is the character
// with Shift, when the terminal tells it (-1 when not).
Decoded modified_key(std::size_t used, long code, int mod, long shifted, const KeyOptions& o) {
    int m = mod > 1 ? mod - 1 : 0;
    bool shift = m & 1, alt = m & (2 | 8), ctrl = m & 4;
    if (code >= kKeypad0 && code <= kKeypad9) code = '0' + (code - kKeypad0);
    if (code == kKeypadEnter) code = kEnter;
    if (code < 0 || (code > 0x7F && (alt || ctrl || !typable(code, o)))) return swallow(used);
    if (alt) {  // Alt keys as the PC gave them, or none
        int k = alt_scan(static_cast<unsigned char>(code), o.erase);
        return k >= 0 ? ext(used, k) : swallow(used);
    }
    bool control = code < 0x20 || code == 0x7F;  // Enter, Tab, Backspace, Esc: Shift changes nothing
    if (ctrl && !control) {
        auto c = static_cast<unsigned char>(code);
        if (c == ' ' || c == '?' || (c >= '@' && c <= '_') || (c >= 'a' && c <= 'z'))
            return byte_key(used, c == '?' ? 0x7F : c & 0x1F, o.erase);
        return swallow(used);
    }
    if (shift && code == '\t') return ext(used, kShiftTab);
    if (shift && !control) {
        code = typable(shifted, o) ? shifted : capital(code, o);
        if (code < 0) return swallow(used);  // the layout decides: unknown
    }
    if (code > 0x7F) return plain(used, charset::from_unicode(static_cast<char32_t>(code)));
    return byte_key(used, static_cast<unsigned char>(code), o.erase);
}

// The parameters of a CSI sequence: up to four, each with up to three
// parts separated by ':'; -1 where one is left out.
struct Params {
    int v[4][3];
    int count = 1;
    bool private_marker = false;
    constexpr Params() : v{{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}} {}
    constexpr int at(int i, int part = 0) const { return i < count ? v[i][part] : -1; }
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

// ---- The key sequences, as one table --------------------------------------

// How a sequence begins: ESC [, ESC O, or the Linux console's ESC [ [.
enum Introducer : unsigned char { kCsi, kSs3, kLinux };

// A whole sequence, up to and with its final byte.
struct Sequence {
    constexpr explicit Sequence(Introducer i) : introducer(i) {}
    Introducer introducer;
    unsigned char final = 0;
    bool has_params = false;  // any parameter bytes at all
    Params p;
    std::size_t used = 0;
};

using Handler = Decoded (*)(const Sequence&, const KeyOptions&);

// What a row gives: a scan code after a 0, a character, or what a handler
// makes of the parameters.
struct Gives {
    enum How { kScan, kChar, kHandler } how;
    int key;
    Handler handler;
};
constexpr Gives scan(int k) { return {Gives::kScan, k, nullptr}; }
constexpr Gives character(int c) { return {Gives::kChar, c, nullptr}; }
constexpr Gives handled(Handler h) { return {Gives::kHandler, 0, h}; }

// Which parameters a row takes: any, none, some, or a first one in a range.
enum Takes : unsigned char { kAny, kNone, kSome, kFirst };

// A range of final bytes, or of first parameters, gives keys that follow on
// from the row's.
struct Row {
    Introducer introducer;
    unsigned char final, last_final;
    Takes takes;
    int first, last;  // kFirst: the first parameter's range
    Gives gives;
};

constexpr Row csi(unsigned char f, Gives g, Takes t = kAny) { return {kCsi, f, f, t, 0, 0, g}; }
constexpr Row ss3(unsigned char f, Gives g) { return {kSs3, f, f, kAny, 0, 0, g}; }
constexpr Row ss3(unsigned char f, unsigned char last, Gives g) { return {kSs3, f, last, kAny, 0, 0, g}; }
constexpr Row tilde(int n, Gives g) { return {kCsi, '~', '~', kFirst, n, n, g}; }
constexpr Row tilde(int first, int last, Gives g) { return {kCsi, '~', '~', kFirst, first, last, g}; }
constexpr Row linux_console(unsigned char f, unsigned char last, Gives g) {
    return {kLinux, f, last, kNone, 0, 0, g};
}

// xterm's modifyOtherKeys: CSI 27 ; modifiers ; character ~.
Decoded modify_other_keys(const Sequence& q, const KeyOptions& o) {
    if (q.p.count < 3) return swallow(q.used);
    return modified_key(q.used, q.p.at(2), q.p.at(1), -1, o);
}

// CSI character[:shifted] ; modifiers[:event] u.
Decoded csi_u(const Sequence& q, const KeyOptions& o) {
    if (q.p.at(1, 1) == 3) return swallow(q.used);  // a key let go
    return modified_key(q.used, q.p.at(0), q.p.at(1), q.p.at(0, 1), o);
}

Decoded paste_begins(const Sequence& q, const KeyOptions&) {
    if (q.p.count != 1) return swallow(q.used);
    return {Decoded::Paste, q.used, 0, false};
}

// Every key sequence known, variants as rows of their own. Modifiers in the
// parameters are ignored (ESC [ 1 ; 5 A is Up, ESC [ 3 ; 2 ~ is Delete)
// except where a handler reads them; a sequence without a row is no key.
constexpr Row kSequences[] = {
    csi('A', scan(kUp)),     ss3('A', scan(kUp)),
    csi('B', scan(kDown)),   ss3('B', scan(kDown)),
    csi('C', scan(kRight)),  ss3('C', scan(kRight)),
    csi('D', scan(kLeft)),   ss3('D', scan(kLeft)),
    csi('H', scan(kHome)),   ss3('H', scan(kHome)),
    csi('F', scan(kEnd)),    ss3('F', scan(kEnd)),
    csi('P', scan(kDelete), kNone),  // the delete-character form
    csi('P', scan(kF1), kSome),      ss3('P', scan(kF1)),
    csi('Q', scan(kF1 + 1)), ss3('Q', scan(kF1 + 1)),
    csi('R', scan(kF1 + 2)), ss3('R', scan(kF1 + 2)),
    csi('S', scan(kF1 + 3)), ss3('S', scan(kF1 + 3)),
    csi('Z', scan(kShiftTab)),
    tilde(1, scan(kHome)),   tilde(7, scan(kHome)),
    tilde(2, scan(kInsert)), tilde(3, scan(kDelete)),
    tilde(4, scan(kEnd)),    tilde(8, scan(kEnd)),
    tilde(5, scan(kPgUp)),   tilde(6, scan(kPgDn)),
    tilde(11, 15, scan(kF1)),      // F1-F5
    tilde(17, 21, scan(kF1 + 5)),  // F6-F10
    tilde(23, scan(kF11)),   tilde(24, scan(kF12)),
    tilde(27, handled(modify_other_keys)),
    csi('u', handled(csi_u)),
    tilde(200, handled(paste_begins)),
    // The keypad in application mode.
    ss3('p', 'y', character('0')),
    ss3('j', 'o', character('*')),  // * + , - . /
    ss3('M', character(kEnter)),
    ss3('X', character('=')),
    linux_console('A', 'E', scan(kF1)),  // F1-F5
};

// The row that matches q, and how far into its range q lies; nullptr when none.
constexpr const Row* row_of(const Sequence& q, int* offset) {
    int first = q.p.at(0);
    for (const Row& r : kSequences) {
        if (r.introducer != q.introducer || q.final < r.final || q.final > r.last_final) continue;
        bool takes = r.takes == kAny || (r.takes == kNone && !q.has_params) ||
                     (r.takes == kSome && q.has_params) ||
                     (r.takes == kFirst && first >= r.first && first <= r.last);
        if (!takes) continue;
        *offset = (q.final - r.final) + (r.takes == kFirst ? first - r.first : 0);
        return &r;
    }
    return nullptr;
}

// What ESC [ or ESC O and one final byte give, the way the cursor keys
// come: found in kSequences once, so that the key reader finds these keys
// without the parameter parsing. Only a row's own key is kept; a handler's, or no row, is left to
// the long way.
struct FinalKey {
    unsigned char code = 0;
    bool extended = false, known = false;
};
struct FinalKeys {
    FinalKey of[2][0x7F - 0x40];  // kCsi, kSs3; by final byte from 0x40
};
constexpr FinalKeys final_keys() {
    FinalKeys keys;
    for (Introducer i : {kCsi, kSs3})
        for (int f = 0x40; f < 0x7F; ++f) {
            if (i == kCsi && (f == '[' || f == 'M')) continue;  // the Linux console's keys, a mouse report
            Sequence q(i);
            q.final = static_cast<unsigned char>(f);
            int offset = 0;
            const Row* r = row_of(q, &offset);
            if (!r || r->gives.how == Gives::kHandler) continue;
            keys.of[i][f - 0x40] = {static_cast<unsigned char>(r->gives.key + offset), r->gives.how == Gives::kScan,
                                    true};
        }
    return keys;
}
constexpr FinalKeys kFinalKeys = final_keys();

Decoded key_of(const Sequence& q, const KeyOptions& o) {
    int offset = 0;
    const Row* r = row_of(q, &offset);
    if (!r) return swallow(q.used);
    switch (r->gives.how) {
    case Gives::kScan: return ext(q.used, r->gives.key + offset);
    case Gives::kChar: return plain(q.used, r->gives.key + offset);
    case Gives::kHandler: return r->gives.handler(q, o);
    }
    return swallow(q.used);
}

// ---- Taking sequences apart ------------------------------------------------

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

// ESC [ [ and one letter.
Decoded decode_linux(const unsigned char* s, std::size_t n, bool final, const KeyOptions& o) {
    if (n < 4) return final ? swallow(n) : need_more();
    if (!is_final(s[3])) return swallow(3);
    Sequence q(kLinux);
    q.final = s[3];
    q.used = 4;
    return key_of(q, o);
}

// ESC [ ... : parameters 0x30-0x3F, intermediates 0x20-0x2F, final 0x40-0x7E.
Decoded decode_csi(const unsigned char* s, std::size_t n, bool final, const KeyOptions& o) {
    if (n > 2 && s[2] == '[') return decode_linux(s, n, final, o);
    if (n > 2 && s[2] == 'M') return x10_mouse(n, final);
    Sequence q(kCsi);
    std::size_t i = read_params(s, n, 2, &q.p);
    q.has_params = i > 2;
    bool intermediates = false;
    for (; i < n && s[i] >= 0x20 && s[i] <= 0x2F; ++i) intermediates = true;
    if (i >= n) return unfinished(n, final);
    if (!is_final(s[i])) return swallow(i);  // broken off: drop what came so far
    q.final = s[i];
    q.used = i + 1;
    // Mouse reports (SGR's CSI < ... M, urxvt's CSI b ; x ; y M), focus
    // reports and answers to queries have no key: swallowed whole.
    if (q.p.private_marker || intermediates) return swallow(q.used);
    if (o.report && q.final == 'R' && q.p.count == 2 && q.p.at(0) > 0 && q.p.at(1) > 0 && q.p.at(0, 1) < 0 &&
        q.p.at(1, 1) < 0)
        return {Decoded::Report, q.used, q.p.at(1), false};
    return key_of(q, o);
}

// ESC O, modifiers, and a final byte.
Decoded decode_ss3(const unsigned char* s, std::size_t n, bool final, const KeyOptions& o) {
    std::size_t i = 2;
    while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    if (i >= n) return unfinished(n, final);
    if (!is_final(s[i])) return swallow(i);
    Sequence q(kSs3);
    q.final = s[i];
    q.used = i + 1;
    return key_of(q, o);
}

// ESC and a character: Alt with it, an Alt key the PC had or no key at
// all, whatever the character (a sign, Space, Tab, a letter beyond ASCII).
// A control byte with no Alt key of its own is not part of it: the ESC is
// the Esc key.
Decoded alt_key(const unsigned char* s, std::size_t n, bool final, const KeyOptions& o) {
    unsigned char c = s[1];
    int k = alt_scan(c, o.erase);
    if (k >= 0) return ext(2, k);
    if (c >= 0x80) {  // the character's bytes, all of them
        std::size_t used = 0;
        if (charset::from_terminal(s + 1, n - 1, &used) < 0) return final ? swallow(n) : need_more();
        return swallow(1 + used);
    }
    if ((c >= 0x20 && c < 0x7F) || c == '\t') return swallow(2);
    return plain(1, kEsc);  // Esc, and the next byte is a key of its own
}

// The control strings a terminal answers in: OSC, DCS, APC and PM.
bool starts_string(unsigned char c) { return c == ']' || c == 'P' || c == '_' || c == '^'; }

Decoded decode_escape(const unsigned char* s, std::size_t n, bool final, const KeyOptions& o) {
    if (n == 1) return final ? plain(1, kEsc) : need_more();
    unsigned char c = s[1];
    if (c == '[') return decode_csi(s, n, final, o);
    if (c == 'O') {
        if (n == 2 && final) return ext(2, alt_letter('O'));  // Alt-O
        return decode_ss3(s, n, final, o);
    }
    if (c == ESC) {
        // Meta sent as an ESC prefix on a sequence (Alt with an arrow) is
        // the key without its Alt; otherwise the first ESC is an Esc.
        if (n == 2) return final ? plain(1, kEsc) : need_more();
        if (s[2] != '[' && s[2] != 'O') return plain(1, kEsc);
        Decoded d = decode_escape(s + 1, n - 1, final, o);
        if (d.kind != Decoded::NeedMore) d.used += 1;
        return d;
    }
    if (starts_string(c)) {
        Decoded d = swallow(2);
        d.string = true;
        return d;
    }
    return alt_key(s, n, final, o);
}

// A byte of 0x80 or more: a character in the terminal's charset, or Alt
// with a letter sent as that letter with its eighth bit set (xterm's
// default): the byte itself in an 8-bit charset, that character in UTF-8.
Decoded high_byte_key(const unsigned char* s, std::size_t n, bool final, const KeyOptions& o) {
    std::size_t used = 0;
    int cp = charset::from_terminal(s, n, &used);
    if (cp < 0) return final ? swallow(n) : need_more();
    char32_t u = charset::utf8() ? charset::unicode(static_cast<unsigned char>(cp)) : s[0];
    int alt = eighth_bit_alt(u, o.alt_letters);
    return alt >= 0 ? ext(used, alt) : plain(used, cp);
}

}  // namespace

Decoded decode_key(const unsigned char* s, std::size_t n, bool final, const KeyOptions& o) {
    if (n == 0) return need_more();
    unsigned char c = s[0];
    if (c == ESC) return decode_escape(s, n, final, o);
    if (c < 0x80) return byte_key(1, c, o.erase);
    return high_byte_key(s, n, final, o);
}

std::size_t string_rest(const unsigned char* s, std::size_t n, bool* done) {
    *done = false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c == 0x07) {
            *done = true;
            return i + 1;
        }
        if (c == ESC || c == '\r' || c == '\n' || c == 0x18 || c == 0x1A) {
            *done = true;
            return i;
        }
    }
    return n;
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

namespace {

// ESCDELAY's milliseconds, or -1 where it is unset or no number 0 to 10000.
int escdelay_from_env() { return number_from_env("ESCDELAY", 0, 10000, -1); }

// Over ssh (and tmux or screen started from it, which pass its variables
// on) or mosh, a key's bytes may come in packets of their own.
bool remote_link() {
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "MOSH_SERVER_PID"})
        if (const char* v = getenv(name); v && *v) return true;
    return false;
}

}  // namespace

int esc_delay_ms() {
    // Long enough for a sequence that a terminal writes at once to arrive
    // whole, short enough that Esc feels instant; on a remote link long
    // enough for the packets of one key.
    int chosen = escdelay_from_env();
    if (chosen >= 0) return chosen;
    return remote_link() ? kSlowLinkEscDelayMs : kEscDelayMs;
}

bool esc_delay_chosen() { return escdelay_from_env() >= 0; }

std::size_t KeyReader::fed(std::size_t n) {
    if (n == 0) return 0;
    unsigned char* s = buf_ + len_;
    bool split = learns_ && esc_by_wait_ && len_ == 0 && (s[0] == '[' || s[0] == 'O') && waited_ < kSplitSeenMs;
    esc_by_wait_ = false;
    if (split) {  // the link parts keys (set_learns_split_keys): this one is read whole
        esc_delay_ = std::max(esc_delay_, kSlowLinkEscDelayMs);
        n = std::min(n, kCapacity - 1);  // the ESC takes a place
        memmove(s + 1, s, n);
        *s = ESC;
        ++len_;
    }
    len_ += n;
    waited_ = 0;  // fresh bytes: the wait for the rest starts again
    return n;
}

std::size_t KeyReader::feed(const unsigned char* s, std::size_t n) {
    n = std::min(n, room());
    memcpy(space(), s, n);
    return fed(n);
}

void KeyReader::drop(std::size_t n) { len_ = drop_front(buf_, len_, n); }

// The terminal's interrupt character gives kStop, its suspend character
// kSuspend; ESC starts every sequence, so it is never taken for either.
int KeyReader::signal_key(unsigned char c) {
    if (c == ESC || c == 0) return -1;
    if (c == intr_) return kStop;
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

int KeyReader::take() {
    // Between keys, nothing half taken: an ASCII byte other than ESC and
    // NUL, the commonest key by far, is a key of its own; ESC [ or ESC O and
    // a letter, the way the cursor keys come, is looked up at once. Both give
    // what decode() would, without the way there; a Ctrl key's byte sent as
    // a sequence goes that way, which lets it act as the byte would.
    if (!tail_ && !skipping_ && !in_string_ && !string_end_ && !pasting_) {
        unsigned char c = buf_[0];
        if (c != ESC && c != 0 && c < 0x80) {
            esc_by_wait_ = false;
            drop(1);
            if (c == intr_) return kStop;  // as signal_key()
            if (c == susp_) return kSuspend;
            return byte_code(c, options_.erase);
        }
        if (c == ESC && len_ > 2 && (buf_[1] == '[' || buf_[1] == 'O') && is_final(buf_[2])) {
            const FinalKey& k = kFinalKeys.of[buf_[1] == '[' ? kCsi : kSs3][buf_[2] - 0x40];
            if (k.known && (k.extended || k.code >= 0x20)) {
                esc_by_wait_ = false;
                drop(3);
                if (!k.extended) return k.code;
                pending_ = k.code;
                return 0;
            }
        }
    }
    return decode();
}

int KeyReader::decode() {
    for (;;) {
        if (len_ == 0) return eof_ ? kStop : -1;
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
        if (in_string_) {
            bool done = false;
            std::size_t k = string_rest(buf_, len_, &done);
            // Only an ESC the string stopped at may begin its terminator;
            // one after the BEL that ended it is a key of its own.
            string_end_ = done && k < len_ && buf_[k] == ESC && !(k > 0 && buf_[k - 1] == 0x07);
            drop(k);
            in_string_ = !done;
            continue;
        }
        bool timed_out = waited_ >= esc_delay_;
        if (string_end_) {
            // The ESC that ended a string begins its terminator (ESC \): it
            // is no Esc key, even when the backslash comes late.
            if (len_ == 1 && !timed_out && !eof_) return -1;
            string_end_ = false;
            if (len_ == 1 || buf_[1] == '\\') {
                drop(std::min<std::size_t>(len_, 2));
                continue;
            }
        }
        if (pasting_) {
            int k = pasted(timed_out && !eof_);
            if (k == kDropped) continue;
            return k;
        }
        unsigned char c = buf_[0];
        int sig = signal_key(c);
        if (sig != -1) {
            drop(1);
            return sig;
        }
        bool final = eof_ || len_ == kCapacity || timed_out;
        Decoded d = decode_key(buf_, len_, final, options_);
        if (d.kind == Decoded::NeedMore) return -1;
        bool sequence = buf_[0] == ESC;
        esc_by_wait_ = sequence && len_ == 1 && timed_out && !eof_ && d.kind == Decoded::Key;
        drop(d.used);
        skipping_ = d.unfinished;
        in_string_ = d.string;
        tail_ = d.tail;
        if (d.kind == Decoded::Paste) {
            pasting_ = true;
            paste_cr_ = false;
            continue;
        }
        if (d.kind == Decoded::Swallowed) continue;
        if (d.kind == Decoded::Report) {
            options_.report = false;
            report_column_ = d.code;
            return kReport;
        }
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

}  // namespace scr
