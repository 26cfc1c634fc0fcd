#include "console.h"

#include "charset.h"
#include "screen.h"
#include "signals.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

void con_begin() { scr::give_back(); }

void con_print(const char* fmt, const char* raw) {
    scr::flush_screen();  // what the screen was sent comes first
    std::string line;
    const char* mark = raw ? strstr(fmt, "%s") : nullptr;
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

int con_read_line(int fd, char* buf, int size) {
    int n = 0;
    bool ended = false;  // the line end or the end of input was read
    unsigned char pending[4];  // a character's bytes so far
    std::size_t have = 0;
    auto store = [&](int c) {
        if (n < size - 1) buf[n++] = static_cast<char>(c);
    };
    // No more than the line's first piece is read, so an endless line ends
    // too; the rest of a longer line stays unread.
    while (n < size - 1) {
        unsigned char b;
        ssize_t k = read(fd, &b, 1);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0 || b == '\n') {
            if (have > 0) store('?');  // a character broken off by the line end
            if (k > 0) {
                if (n > 0 && buf[n - 1] == '\r') --n;  // CR LF is one line end
                store('\n');
            }
            ended = true;
            break;
        }
        pending[have++] = b;
        for (;;) {
            std::size_t used = 0;
            int c = charset::from_terminal(pending, have, &used);
            if (c < 0 && have < sizeof pending) break;
            if (c < 0) {
                used = have;
                c = '?';
            }
            store(c);
            memmove(pending, pending + used, have - used);
            have -= used;
            if (have == 0) break;
        }
    }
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

