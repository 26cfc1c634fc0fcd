// The text screen, window and keyboard calls the program is written against,
// over POSIX termios and ECMA-48 control sequences (xterm, VT220, Linux
// console). Windows are cell buffers in memory; only cells that changed are
// sent to the terminal, in one write, before the program waits for a key.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Video -----------------------------------------------------------------

int v_init();                        // take the terminal over (raw mode)
int v_getattr();                     // current output attribute (starts as 7)
void v_clear();                      // whole screen blank; the cursor stays
void v_attrib(int attr);             // set the output attribute
void v_gotoxy(int x, int y);         // cursor to column x, row y (0-based)
void v_dimen(int* width, int* height);

// ---- Window manager --------------------------------------------------------

struct wm_window;
using wm_handle = wm_window*;

int wm_init(int max_windows);        // 1 on success, 0 on failure
wm_handle wm_create(int x0, int y0, int x1, int y1, int border, int border_attr, int attr);
void wm_clear(wm_handle w);
void wm_cursor(wm_handle w);         // the screen cursor follows this window's
void wm_open(wm_handle w);           // show the window
// The window stands centred on a box of width x height at its top-left, on
// this screen and after every resize. While the screen is smaller than the
// box, the CP850 text `too_small` shows at the top-left instead, on the rows
// that fit, and the window comes back whole once the screen is large enough.
void wm_keep_centred(wm_handle w, int width, int height, const char* too_small = nullptr);
void wm_puts_at(wm_handle w, int x, int y, const char* text);
void wm_gotoxy(wm_handle w, int x, int y);
void wm_del_char(wm_handle w, int x, int y, int n);
void wm_exit();                      // free the windows, give the cursor back

// ---- Keyboard --------------------------------------------------------------

// The PC key codes _read_kbd gives. A character's code and an extended key's
// scan code share one number space, so 'H' (72) and Up (scan code 72) are
// the same key to the program.
namespace key {
enum : int {
    kBackspace = 8,
    kEnter = 13,
    kEsc = 27,
    kAltX = 45,         // also '-'
    kAltB = 48,         // also '0'; Alt-N and Alt-M follow as '1' and '2'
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
}  // namespace key

// Waits for a key. Ordinary keys give their CP850 code; an extended key gives
// 0 and the next call its PC scan code. End of input reads as Alt-X.
int _read_kbd(int echo, int wait, int sig);

// ---- Console ---------------------------------------------------------------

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
// as one. Nothing past those is read; at a terminal the rest of a longer
// line is discarded. Returns the characters stored: 0 when input ended
// before any byte.
int con_read_line(int fd, char* buf, int size);

// ---- Pieces the layer is built from, open to tests ------------------------

namespace scr {

// PC text attribute 7 is the terminal's own colours (SGR 0).
constexpr int kNormal = 7;

struct ScreenCell {
    unsigned char ch = ' ';
    unsigned char attr = kNormal;
    bool operator==(const ScreenCell&) const = default;
};

// What the terminal shows and what it should show. Only the area where
// windows stand is held; the rest of the screen is blank since the last
// clear, so the memory and the work follow the windows, not the screen.
// put() marks what it touches, and present() compares only that.
class Display {
public:
    // The screen's size; the area is cut to fit it.
    void resize(int width, int height);
    int width() const { return sw_; }
    int height() const { return sh_; }
    // The part of the screen that may hold anything but blanks, cut to the
    // screen. What the terminal shows there is kept where the old area
    // overlaps; the rest is blank.
    void set_area(int x, int y, int w, int h);
    // The terminal was cleared in `attr` (or is in an unknown state: pass
    // false, and the next present() clears it).
    void cleared(bool known, int attr = kNormal);
    void forget_cursor() { cx_ = -1; }
    void forget_pen() { pen_ = -1; }
    void set_cursor_shown(bool on) { cursor_on_ = on; }
    // What should show at screen cells (x, y) to (x + n - 1, y); what lies
    // outside the area is ignored.
    void put(int x, int y, ScreenCell c) { put(x, y, &c, 1); }
    void put(int x, int y, const ScreenCell* cells, int n);
    void fill(int x, int y, ScreenCell c, int n);
    // Appends to out what turns the terminal's screen into the wanted one,
    // with the cursor at (x, y), shown or hidden.
    void present(std::string& out, int cursor_x, int cursor_y, bool cursor_on);
    // The shortest way to put the cursor at (x, y) or set the attribute.
    void move(std::string& out, int x, int y);
    void pen(std::string& out, int attr);

private:
    // A cursor move along a row or a column: how, and its bytes.
    enum { kStay, kSteps, kCounted, kAbsolute, kRewrite, kReturn, kReturnRewrite, kReturnCounted };
    struct Way {
        int kind, cost;
    };
    ScreenCell shown(int x, int y) const;  // what the terminal shows at (x, y)
    Way row_way(int from, int to) const;
    void row_go(std::string& out, int from, int to, Way w) const;
    Way column_way(int y, int from, int to) const;
    void column_go(std::string& out, int y, int from, int to, Way w) const;
    int rewrite_cost(int y, int a, int b, int limit) const;
    void mark(int row, int lo, int hi);
    int sw_ = 0, sh_ = 0;               // the screen
    int ax_ = 0, ay_ = 0, aw_ = 0, ah_ = 0;  // the area
    std::vector<ScreenCell> front_, back_;    // the area's cells, row by row
    std::vector<int> lo_, hi_;          // per area row, the columns put() touched
    bool dirty_ = false;
    bool known_ = false;                // the terminal's screen is known
    ScreenCell blank_{};                      // a cell after the last clear
    int cx_ = -1, cy_ = -1;             // the terminal's cursor; cx_ < 0: unknown
    int pen_ = -1;                      // the terminal's attribute; < 0: unknown
    bool cursor_on_ = true;
};

// The SGR sequence for a PC attribute (attribute 7 is SGR 0).
std::string sgr(int attr);

// One key decoded from the bytes the terminal sent.
struct Decoded {
    enum Kind { NeedMore, Key, Swallowed, Paste } kind;  // Paste: a bracketed paste begins
    std::size_t used;   // bytes taken (Key, Swallowed, Paste)
    int code;           // the key code (Key)
    bool extended;      // code is a PC scan code, sent after a 0
    bool unfinished = false;  // Swallowed a sequence too long to hold: the
                              // rest of it (up to its final byte) is dropped too
    std::size_t tail = 0;     // Swallowed a mouse report cut short: this many
                              // raw bytes of it are still to come, and dropped
};

// Drops what is left of an overlong sequence: parameter and intermediate
// bytes, then its final byte. Returns how many bytes of s[0..n) it took and
// sets *done once the final byte was among them.
std::size_t skip_rest(const unsigned char* s, std::size_t n, bool* done);

// Decodes the first key in s[0..n). `final` says no more bytes will follow
// soon (the Esc wait ran out, or the input ended), so a lone ESC is the Esc
// key and an unfinished sequence is dropped. `erase` is the terminal's own
// erase character.
Decoded decode_key(const unsigned char* s, std::size_t n, bool final, unsigned char erase = 0x7F);

// How long a lone ESC waits for the rest of a sequence, in milliseconds.
int esc_delay_ms();

// Turns the bytes a terminal sends into the key codes _read_kbd gives. It
// does no I/O: the caller feeds it the bytes it read and tells it how long
// it waited, and takes keys out with next().
//
// Inside a bracketed paste only digits and line ends (CR, LF or CR LF, each
// one Enter) are keys; every other byte is dropped until the closing
// bracket. A lone Esc pressed by hand (an ESC that the Esc wait finds
// alone) also ends a paste whose closing bracket never came, and is Esc.
class KeyReader {
public:
    // The most bytes held at once; a full buffer is decoded as it stands,
    // since no key is that long.
    static constexpr std::size_t kCapacity = 64;
    // What next() gives for the terminal's suspend character.
    static constexpr int kSuspend = -2;

    explicit KeyReader(unsigned char erase = 0x7F, int esc_delay = 25)
        : erase_(erase), esc_delay_(esc_delay) {}
    void set_erase(unsigned char erase) { erase_ = erase; }
    void set_esc_delay(int ms) { esc_delay_ = ms; }
    // The terminal's interrupt and suspend characters (0: none). Interrupt
    // reads as Alt-X; suspend gives kSuspend.
    void set_signals(unsigned char intr, unsigned char susp) {
        intr_ = intr;
        susp_ = susp;
    }

    // Takes as many of s[0..n) as there is room for; returns how many.
    std::size_t feed(const unsigned char* s, std::size_t n);
    std::size_t room() const { return kCapacity - len_; }
    // No byte will come any more: what is held is decoded as it stands, and
    // after it every key is Alt-X, since nobody is left to type.
    void end_of_input() { eof_ = true; }
    // ms milliseconds went by without a new byte.
    void wait(int ms);
    // The next key code, kSuspend, or -1 when none is ready. An extended key
    // comes as 0, and the next call gives its scan code.
    int next();
    // How long to wait for more bytes before calling wait(): -1 when nothing
    // is held that the Esc wait could decide, so waiting is for a new key.
    int timeout() const;
    // Inside a bracketed paste.
    bool pasting() const { return pasting_; }

private:
    static constexpr int kDropped = -3;  // pasted(): a byte went, nothing to give
    void drop(std::size_t n);
    int pasted(bool timed_out);
    int signal_key(unsigned char c);
    unsigned char buf_[kCapacity];
    std::size_t len_ = 0;
    bool skipping_ = false;     // dropping the tail of an overlong sequence
    std::size_t tail_ = 0;      // raw bytes of a mouse report still to drop
    int pending_ = -1;          // scan code due after a 0
    bool eof_ = false;
    bool pasting_ = false;
    bool paste_cr_ = false;     // the last pasted byte was CR: an LF after it is the same line end
    int waited_ = 0;            // ms since the last byte came
    unsigned char erase_;
    unsigned char intr_ = 0x03, susp_ = 0x1A;
    int esc_delay_;
};

// What a window holds at its column x, row y (for tests).
ScreenCell window_cell(wm_handle w, int x, int y);

// Lets a test run the layer over its own file descriptors (pipes) instead of
// standard input and output.
void use_fds(int in_fd, int out_fd);

// While it lives, the signals that would end or stop the program wait, so
// that what it guards (a save, a frame on its way out) is done whole.
class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

private:
    sigset_t old_;
};

}  // namespace scr
