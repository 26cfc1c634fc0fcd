// The key decoder: turns the bytes a terminal sends into the PC key codes
// the program reads (key_codes.h). No I/O: the caller feeds the bytes it
// read and the time it waited.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "key_codes.h"

namespace scr {

// One key decoded from the bytes the terminal sent.
struct Decoded {
    // Paste: a bracketed paste begins. Report: the cursor position report
    // that was awaited (KeyOptions::report).
    enum Kind { NeedMore, Key, Swallowed, Paste, Report } kind;
    std::size_t used;   // bytes taken (Key, Swallowed, Paste, Report)
    int code;           // the key code (Key); the column reported (Report)
    bool extended;      // code is a PC scan code, sent after a 0
    bool unfinished = false;  // Swallowed a sequence too long to hold: the
                              // rest of it (up to its final byte) is dropped too
    std::size_t tail = 0;     // Swallowed a mouse report cut short: this many
                              // raw bytes of it are still to come, and dropped
    bool string = false;      // Swallowed the start of a control string (OSC,
                              // DCS, APC, PM): its rest is dropped too (string_rest)
};

// A set of letters, a to z; a capital counts as its small letter.
class AltLetters {
public:
    constexpr AltLetters() = default;
    constexpr explicit AltLetters(const char* letters) {
        for (; letters && *letters; ++letters) {
            int i = index(static_cast<unsigned char>(*letters));
            if (i >= 0) bits_ |= 1u << i;
        }
    }
    constexpr bool has(unsigned char c) const { return index(c) >= 0 && (bits_ >> index(c) & 1u); }

private:
    static constexpr int index(unsigned char c) {
        if (c >= 'a' && c <= 'z') return c - 'a';
        if (c >= 'A' && c <= 'Z') return c - 'A';
        return -1;
    }
    std::uint32_t bits_ = 0;
};

// What the decoder is told about the terminal and the reader.
struct KeyOptions {
    unsigned char erase = 0x7F;  // the terminal's own erase character: Backspace
    // The letters whose Alt keys the program answers to. Terminals that send
    // Alt by setting the eighth bit give these letters' accented forms (ø for
    // Alt-x); those read as the Alt keys, every other one stays a letter.
    AltLetters alt_letters;
    // For a line of typed text rather than keys: a key sequence that types a
    // character beyond ASCII gives it (in CP850).
    bool text = false;
    // A cursor position report is awaited: CSI row ; column R is that
    // report, where it would otherwise be F3 with modifiers.
    bool report = false;
};

// Drops the first n of the len bytes held at buf, the rest moved to the
// front; the new length.
inline std::size_t drop_front(unsigned char* buf, std::size_t len, std::size_t n) {
    if (n < len) std::memmove(buf, buf + n, len - n);  // mostly all of it goes: nothing to move
    return len - n;
}

// Drops what is left of an overlong sequence: parameter and intermediate
// bytes, then its final byte. Returns how many bytes of s[0..n) it took and
// sets *done once the final byte was among them.
std::size_t skip_rest(const unsigned char* s, std::size_t n, bool* done);

// Drops what is left of a control string: its text, then BEL, which ends
// it. An ESC (ST is ESC \) or a byte that cuts a string short (CR, LF,
// CAN, SUB) is not taken. Returns how many bytes of s[0..n) it took and sets
// *done once the string is over.
std::size_t string_rest(const unsigned char* s, std::size_t n, bool* done);

// Decodes the first key in s[0..n). `final` says no more bytes will follow
// soon (the Esc wait ran out, or the input ended), so a lone ESC is the Esc
// key and an unfinished sequence is dropped.
Decoded decode_key(const unsigned char* s, std::size_t n, bool final, const KeyOptions& options);
inline Decoded decode_key(const unsigned char* s, std::size_t n, bool final, unsigned char erase = 0x7F) {
    KeyOptions options;
    options.erase = erase;
    return decode_key(s, n, final, options);
}

// How long a lone ESC waits for the rest of a sequence, in milliseconds:
// ESCDELAY when it is set; else kSlowLinkEscDelayMs over a remote link (an
// ssh or mosh session, whose packets may part a key's bytes by tens of
// milliseconds), else kEscDelayMs.
constexpr int kEscDelayMs = 25;
constexpr int kSlowLinkEscDelayMs = 200;
int esc_delay_ms();
// Whether the user chose the wait (a valid ESCDELAY): then nothing changes it.
bool esc_delay_chosen();

// Turns the bytes a terminal sends into the key codes _read_kbd gives. It
// does no I/O: the caller feeds it the bytes it read and tells it how long
// it waited, and takes keys out with next().
//
// Inside a bracketed paste only digits and line ends (CR, LF or CR LF, each
// one Enter) are keys; every other byte is dropped until the closing
// bracket. A lone Esc pressed by hand (an ESC that the Esc wait finds
// alone) also ends a paste whose closing bracket never came, and is Esc.
//
// A control string (OSC, DCS, APC or PM: a terminal's answer to another
// program's query, say) is no key: it is dropped whole, up to its BEL or
// ST, as the console's typed line drops it. ST's ESC is no Esc key, even
// when its backslash comes after the Esc wait.
class KeyReader {
public:
    // The most bytes held at once; a full buffer is decoded as it stands,
    // since no key is that long.
    static constexpr std::size_t kCapacity = 64;
    // What next() gives for the terminal's suspend character.
    static constexpr int kSuspend = -2;
    // What next() gives for the terminal's interrupt character, and for
    // every key once the input has ended: the user asked to stop.
    static constexpr int kStop = -4;
    // What next() gives for the cursor position report awaited
    // (expect_report); report_column() then tells its column.
    static constexpr int kReport = -5;

    explicit KeyReader(unsigned char erase = 0x7F, int esc_delay = kEscDelayMs)
        : esc_delay_(esc_delay) {
        options_.erase = erase;
    }
    void set_erase(unsigned char erase) { options_.erase = erase; }
    void set_esc_delay(int ms) { esc_delay_ = ms; }
    // A link that parts a key's bytes shows itself once: a lone ESC that the
    // wait gave as Esc, then, within kSplitSeenMs, '[' or 'O' as the next
    // byte. From then on the wait is kSlowLinkEscDelayMs at least, and those
    // bytes are read with the ESC again, as the key they are (after the Esc
    // already given). On unless the user chose the wait.
    static constexpr int kSplitSeenMs = 500;
    void set_learns_split_keys(bool on) { learns_ = on; }
    int esc_delay() const { return esc_delay_; }
    // The letters whose Alt keys the program answers to (KeyOptions).
    void set_alt_letters(const char* letters) { options_.alt_letters = AltLetters(letters); }
    // Whether a cursor position report is awaited; one report ends the wait.
    void expect_report(bool on) { options_.report = on; }
    bool expecting_report() const { return options_.report; }
    int report_column() const { return report_column_; }
    // The terminal's interrupt and suspend characters (0: none). Interrupt
    // gives kStop; suspend gives kSuspend.
    void set_signals(unsigned char intr, unsigned char susp) {
        intr_ = intr;
        susp_ = susp;
    }

    // Takes as many of s[0..n) as there is room for; returns how many.
    std::size_t feed(const unsigned char* s, std::size_t n);
    std::size_t room() const { return kCapacity - len_; }
    // Where bytes may be read straight in, room() of them; fed(n) then
    // takes the n put there, as feed() would, and says how many it kept.
    unsigned char* space() { return buf_ + len_; }
    std::size_t fed(std::size_t n);
    // No byte will come any more: what is held is decoded as it stands, and
    // after it next() gives kStop, since nobody is left to type.
    void end_of_input() { eof_ = true; }
    // ms milliseconds went by without a new byte.
    void wait(int ms) {
        if (ms > 0) waited_ = waited_ > INT_MAX - ms ? INT_MAX : waited_ + ms;
    }
    // The next key code, kSuspend, kStop, kReport, or -1 when none is
    // ready. An extended key comes as 0, and the next call gives its scan
    // code.
    int next() {
        if (pending_ >= 0) {
            int c = pending_;
            pending_ = -1;
            return c;
        }
        if (len_ == 0) return eof_ ? kStop : -1;  // the usual answer, before a wait: made cheap
        return take();
    }
    // How long to wait for more bytes before calling wait(): -1 when nothing
    // is held that the Esc wait could decide, so waiting is for a new key.
    int timeout() const {
        if (pending_ >= 0 || len_ == 0 || skipping_ || in_string_ || tail_ > 0) return -1;
        if (pasting_ && len_ > 1) return -1;  // a closing bracket begun: it comes whole, whenever
        return esc_delay_ > waited_ ? esc_delay_ - waited_ : 0;
    }
    // An extended key's scan code is due: next() gives it.
    bool scan_due() const { return pending_ >= 0; }
    // Whether how long the next wait lasts matters to wait(): bytes are
    // held, or the last key was a lone Esc the wait ran out on, and the
    // rest of a key split on the way may follow. Else the new bytes start
    // afresh, and the wait need not be timed.
    bool times_wait() const { return len_ > 0 || esc_by_wait_; }
    // Inside a bracketed paste.
    bool pasting() const { return pasting_; }

private:
    static constexpr int kDropped = -3;  // pasted(): a byte went, nothing to give
    int take();    // next(), with bytes held
    int decode();  // take(), the whole way
    void drop(std::size_t n);
    int pasted(bool timed_out);
    int signal_key(unsigned char c);
    unsigned char buf_[kCapacity];
    std::size_t len_ = 0;
    bool skipping_ = false;     // dropping the tail of an overlong sequence
    bool in_string_ = false;    // dropping the rest of a control string
    bool string_end_ = false;   // the ESC held ended a string: its ST's first byte
    std::size_t tail_ = 0;      // raw bytes of a mouse report still to drop
    int pending_ = -1;          // scan code due after a 0
    bool eof_ = false;
    bool pasting_ = false;
    bool paste_cr_ = false;     // the last pasted byte was CR: an LF after it is the same line end
    int waited_ = 0;            // ms since the last byte came
    int report_column_ = 0;
    bool learns_ = true;
    bool esc_by_wait_ = false;  // the last key was a lone ESC the wait ran out on
    KeyOptions options_;
    unsigned char intr_ = 0x03, susp_ = 0x1A;
    int esc_delay_;
};

}  // namespace scr
