#include "console.h"

#include "charset.h"
#include "keys.h"
#include "seams.h"
#include "textbuf.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

void con_begin() { scr::give_back(); }

void con_print(const char* fmt, const char* raw) {
    scr::flush_screen();  // what the screen was sent comes first
    std::string line;
    const char* mark = raw ? scr::name_mark(fmt) : nullptr;
    if (mark) {
        line = charset::to_console(fmt, static_cast<std::size_t>(mark - fmt));
        // A file name is printed as typed, but no byte of it may drive the terminal.
        line += charset::without_controls(raw, strlen(raw));
        line += charset::to_console(mark + 2);
    } else {
        line = charset::to_console(fmt);
    }
    scr::send_all(scr::console_out(), line.data(), line.size());
}

namespace {

constexpr unsigned char kEscByte = 0x1B;

// No key a terminal sends is longer than this many bytes, so a line typed
// as key sequences fills its places as a line typed as text does.
constexpr long kBytesPerPlace = 16;

scr::KeyOptions typed_text() {
    scr::KeyOptions o;
    o.text = true;
    return o;
}

// A line typed at the console, a byte at a time, into CP850: characters
// as the terminal's charset has them, and key sequences as the character
// they type (xterm's modifyOtherKeys and the CSI u form send capitals so)
// or as nothing, control strings with them. No escape byte is stored.
class TypedLine {
public:
    TypedLine(char* buf, int size) : buf_(buf), room_(size - 1) {}
    int stored() const { return n_; }
    bool full() const { return n_ >= room_; }
    void store(int c) {
        if (n_ < room_) buf_[n_++] = static_cast<char>(c);
    }
    void drop_cr() {
        if (n_ > 0 && buf_[n_ - 1] == '\r') --n_;
    }
    void take(unsigned char b);
    // The line or the input ended: what is held goes as it stands.
    void end() { decode(true); }

private:
    bool within_sequence(unsigned char b);
    void decode(bool final);
    void drop(std::size_t used) { have_ = scr::drop_front(held_, have_, used); }
    char* buf_;
    int room_, n_ = 0;
    unsigned char held_[scr::KeyReader::kCapacity];  // a character's or a sequence's bytes so far
    std::size_t have_ = 0;
    enum { kText, kSkipping, kString } mode_ = kText;  // the rest of an overlong sequence, of a string
};

// Whether b belongs to the overlong sequence or the string being dropped.
bool TypedLine::within_sequence(unsigned char b) {
    if (mode_ == kText) return false;
    bool done = false;
    std::size_t k = mode_ == kSkipping ? scr::skip_rest(&b, 1, &done) : scr::string_rest(&b, 1, &done);
    if (done) mode_ = kText;
    return k == 1;
}

void TypedLine::take(unsigned char b) {
    if (within_sequence(b)) return;
    held_[have_++] = b;
    decode(false);
}

void TypedLine::decode(bool final) {
    static const scr::KeyOptions kTyped = typed_text();
    while (have_ > 0 && mode_ == kText) {
        std::size_t used = 0;
        if (held_[0] == kEscByte) {
            scr::Decoded d = scr::decode_key(held_, have_, final, kTyped);
            if (d.kind == scr::Decoded::NeedMore) return;
            bool typed = d.kind == scr::Decoded::Key && !d.extended && d.code >= 0x20 && d.code != 0x7F;
            if (typed) store(d.code);
            if (d.unfinished) mode_ = kSkipping;
            if (d.string) mode_ = kString;
            used = d.used;
        } else {
            int c = charset::from_terminal(held_, have_, &used);
            if (c < 0 && !final) return;
            if (c < 0) {  // a character broken off
                used = have_;
                c = '?';
            }
            store(c);
        }
        drop(used);
    }
    // Bytes held past where a string or an overlong sequence began are its own.
    while (have_ > 0 && within_sequence(held_[0])) drop(1);
    if (have_ > 0 && mode_ == kText) decode(final);
}

// A line typed while the terminal echoes nothing (the charset question is
// out, or keys were typed while it was): read and echoed here, with the
// erase and kill keys, and its bytes kept as typed until the line is in,
// so that they are read in the charset the terminal turns out to have.
// `most`: bytes at most. Ends with '\n' when the line end came.
std::string line_by_hand(std::size_t most) {
    std::string raw;
    std::size_t sequence = std::string::npos;  // where a key sequence being typed began
    static const scr::KeyOptions kTyped = typed_text();
    const int esc_wait = scr::esc_delay_ms();
    while (raw.size() < most) {
        int b = scr::typed_byte(sequence == std::string::npos ? -1 : esc_wait);
        if (b == scr::kInputEnded) break;
        if (sequence != std::string::npos) {  // a sequence is no text to show
            if (b == scr::kNoByteYet) {
                sequence = std::string::npos;
                continue;
            }
            raw += static_cast<char>(b);
            auto* s = reinterpret_cast<const unsigned char*>(raw.data()) + sequence;
            if (scr::decode_key(s, raw.size() - sequence, false, kTyped).kind != scr::Decoded::NeedMore)
                sequence = std::string::npos;
            continue;
        }
        if (b == '\r' || b == '\n') {
            scr::echo("\n", 1);  // as the terminal echoes a line end
            return raw + '\n';
        }
        if (b == 0x7F || b == 0x08) {  // the last character goes, all its bytes
            if (raw.empty()) continue;
            while (raw.size() > 1 && (static_cast<unsigned char>(raw.back()) & 0xC0) == 0x80) raw.pop_back();
            raw.pop_back();
            scr::echo("\b \b", 3);
            continue;
        }
        if (b == 0x15) {  // Ctrl-U: the whole line goes
            for (std::size_t shown = 0; shown < raw.size(); ++shown)
                if ((static_cast<unsigned char>(raw[shown]) & 0xC0) != 0x80) scr::echo("\b \b", 3);
            raw.clear();
            continue;
        }
        if (b == kEscByte) sequence = raw.size();
        raw += static_cast<char>(b);
        if (b >= 0x20 && b != 0x7F) {
            char c = static_cast<char>(b);
            scr::echo(&c, 1);
        }
    }
    return raw;
}

int read_by_hand(char* buf, int size) {
    std::size_t most = static_cast<std::size_t>(size - 1) * kBytesPerPlace;
    std::string raw = line_by_hand(most);
    scr::line_read();  // the charset is known now, if the terminal tells it at all
    // As at the terminal's own line read: the rest of a longer line is
    // thrown away, so it does not turn up as keys in the form.
    if (raw.size() >= most) scr::drop_typed();
    bool ended = !raw.empty() && raw.back() == '\n';
    if (ended) raw.pop_back();
    TypedLine line(buf, size);
    for (char c : raw) {
        if (line.full()) break;
        line.take(static_cast<unsigned char>(c));
    }
    line.end();
    if (ended) line.store('\n');
    int n = line.stored();
    buf[n] = '\0';
    return n;
}

}  // namespace

// Only the name question reads a line, on a first run: kept apart from what
// every run uses.
[[gnu::cold]] int con_read_line(int fd, char* buf, int size) {
    if (scr::reads_by_hand(fd)) return read_by_hand(buf, size);
    TypedLine line(buf, size);
    bool ended = false;  // the line end or the end of input was read
    // No more than the line's first piece is read, so an endless line ends
    // too; the rest of a longer line stays unread.
    for (long left = (size - 1) * kBytesPerPlace; !line.full() && left > 0; --left) {
        unsigned char b;
        ssize_t k = read(fd, &b, 1);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0 || b == '\n') {
            line.end();
            if (k > 0) {
                line.drop_cr();  // CR LF is one line end
                line.store('\n');
            }
            ended = true;
            break;
        }
        line.take(b);
    }
    int n = line.stored();
    if (!ended && n > 0 && buf[n - 1] == '\r') {
        // A CR that fills the piece is the line end if an LF follows it.
        unsigned char b = 0;
        ssize_t k;
        do k = read(fd, &b, 1); while (k < 0 && errno == EINTR);
        if (k > 0 && b == '\n') {
            buf[n - 1] = '\n';
            ended = true;
        } else if (k > 0) {
            lseek(fd, -1, SEEK_CUR);  // on a pipe that byte is lost; it was past the piece
        }
    }
    // At a terminal the rest of a long line is thrown away, so it does not
    // turn up as keys in the form.
    if (!ended && isatty(fd)) tcflush(fd, TCIFLUSH);
    buf[n] = '\0';
    return n;
}

