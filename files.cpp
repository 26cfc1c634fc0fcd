// Reading and saving the two files: the name file and the prediction file.
// Both are CP850 text with CR LF line ends, read and written byte for byte.
#include "files.h"

#include "console.h"
#include "signals.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kNimitiedosto[] = "kurvio.cfg";
const char kKysymys[] = "Veikkaajan etu- ja sukunimi: ";
const char kNimiVirhe[] = "Nimitiedoston kurvio.cfg avaaminen ep\x84onnistui.\n";

}  // namespace

// ---- Reading the files -------------------------------------------------------

namespace {

// One character of a text file: CR LF reads as '\n'; a Ctrl-Z that is the
// very last byte is the end of the file.
int text_getc(FILE* f) {
    int c = getc(f);
    if (c == '\r' || c == 0x1A) {
        int next = getc(f);
        if (c == '\r' && next == '\n') return '\n';
        if (c == 0x1A && next == EOF) return EOF;
        if (next != EOF) ungetc(next, f);
    }
    return c;
}

int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

FILE* avaa_luettavaksi(const char* name) {
    // O_NONBLOCK: a FIFO must not hold the start-up waiting for a writer.
    int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) close(fd);
    return f;
}

bool lue_rivi(FILE* f, char* buf, int size) {
    int n = 0;
    while (n < size - 1) {
        int c = text_getc(f);
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n > 0;
}

int lue_luku(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(static_cast<unsigned char>(s[2])) < 16) {
        base = 16;
        s += 2;
    } else if (s[0] == '0') {
        base = 8;
    }
    long long v = 0;
    for (; digit_value(static_cast<unsigned char>(*s)) < base; ++s) {
        v = v * base + digit_value(static_cast<unsigned char>(*s));
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;  // beyond the range: its nearest end
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int>(v);
}

bool lue_veikkaus(const char* file_name, Cell* predictions, char* buf, size_t size) {
    FILE* f = avaa_luettavaksi(file_name);
    if (!f) return true;  // no saved prediction: the form starts empty
    // Lines are read in pieces of at most 254 characters, whatever the buffer.
    int piece = static_cast<int>(std::min<size_t>(size, kMessageBuffer - 1));
    bool ok = true;
    if (lue_rivi(f, buf, piece)) {  // the header line, whatever it holds
        int count = 0;
        while (ok && lue_rivi(f, buf, piece)) {
            int v = lue_luku(buf);
            if (count == kPlaces || v < 1 || v > 26) {
                ok = false;
            } else {
                snprintf(predictions[count++], sizeof(Cell), "%d", v);
            }
        }
    }
    fclose(f);
    return ok;
}

void lue_nimi(FILE* f, char* name) {
    if (!lue_rivi(f, name, kNameMax + 1)) name[0] = '\0';  // nothing readable: the empty name
    size_t len = strlen(name);
    if (len > 0 && name[len - 1] == '\n') name[len - 1] = '\0';
}

void luenimi(char* name) {
    FILE* f = avaa_luettavaksi(kNimitiedosto);
    if (f) {
        lue_nimi(f, name);
        fclose(f);
        return;
    }
    int len;
    do {
        con_print(kKysymys);
        len = con_read_line(STDIN_FILENO, name, kNameMax + 1);
        if (len == 0) {
            con_print("\n");  // input ended: no name, no name file
            exit(0);
        }
    } while (len == 1 && name[0] == '\n');  // nothing before the line end: ask again
    // The line as it was read, NUL bytes and all, with CR LF for its line
    // end; written whole or not at all.
    char line[kNameBuffer + 1];
    memcpy(line, name, static_cast<size_t>(len));
    bool line_end = name[len - 1] == '\n';
    if (line_end) {
        name[len - 1] = '\0';
        memcpy(line + len - 1, "\r\n", 2);
    }
    size_t bytes = static_cast<size_t>(len) + (line_end ? 1 : 0);
    if (kirjoita_tiedosto(kNimitiedosto, line, bytes, false) != kTallennettu) {
        con_print(kNimiVirhe);
        exit(0);
    }
}

// ---- Writing the files ---------------------------------------------------------

namespace {

// Follows symbolic links so that a link stays a link and the file it names
// is the one written. False if the chain is too long or broken oddly.
bool final_target(const char* name, char* path, size_t size) {
    if (strlen(name) >= size) return false;
    strcpy(path, name);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t n = readlink(path, link, sizeof link - 1);
        if (n < 0) return false;
        link[n] = '\0';
        if (link[0] == '/') {
            if (static_cast<size_t>(n) >= size) return false;
            strcpy(path, link);
            continue;
        }
        const char* slash = strrchr(path, '/');
        size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
        if (dir_len + static_cast<size_t>(n) >= size) return false;
        memmove(path + dir_len, link, static_cast<size_t>(n) + 1);
    }
    return false;
}

bool write_all(int fd, const char* p, size_t n, off_t at = -1) {
    while (n > 0) {
        ssize_t k = at < 0 ? write(fd, p, n) : pwrite(fd, p, n, at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
        if (at >= 0) at += k;
    }
    return true;
}

// The whole file from its start, if it fits in size bytes; else -1.
ssize_t read_whole(int fd, char* buf, size_t size) {
    size_t n = 0;
    for (;;) {
        ssize_t k = pread(fd, buf + n, size - n, static_cast<off_t>(n));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        if (k == 0) return static_cast<ssize_t>(n);
        n += static_cast<size_t>(k);
        if (n == size) {  // full: only a file that ends here fits
            char probe;
            return pread(fd, &probe, 1, static_cast<off_t>(n)) == 0 ? static_cast<ssize_t>(n) : -1;
        }
    }
}

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

void folder_of(const char* path, char* dir, size_t size) {
    const char* slash = strrchr(path, '/');
    if (!slash) snprintf(dir, size, ".");
    else if (slash == path) snprintf(dir, size, "/");
    else snprintf(dir, size, "%.*s", static_cast<int>(slash - path), path);
}

void sync_folder(const char* dir) {
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    fsync(d);
    close(d);
}

// The new content, written beside the target before it takes the target's
// name. Where the system allows it the file has no name until then (a kill
// leaves nothing behind); else, or for the moment between linking it in
// and renaming it over the target, it has one name per target, which the
// next save of that file removes if a kill left it there.
struct NewFile {
    int fd = -1;
    bool named = false;
};

// ".kurvio-" and a hash of the target's own name, in the target's folder.
void temp_name(const char* path, const char* dir, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char* p = slash ? slash + 1 : path; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    snprintf(out, size, "%s/.kurvio-%08x", dir, h);
}

bool create_new_file(const char* dir, const char* tmp, NewFile* f) {
#ifdef O_TMPFILE  // Linux only; elsewhere the new file is named from the start
    if (access("/proc/self/fd", X_OK) == 0) {  // the way to link an unnamed file in
        f->fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (f->fd >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
#else
    (void)dir;
#endif
    f->fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    f->named = f->fd >= 0;
    return f->named;
}

void discard(NewFile* f, const char* tmp) {
    if (f->named) unlink(tmp);
    close(f->fd);
}

// Gives the new file the target's name: links a missing one in, replaces
// an existing one by rename. Linux links an unnamed file only to a free
// name, so to replace one it is linked in under its temporary name first.
bool put_in_place(NewFile* f, const char* tmp, const char* path, bool replace) {
    if (!f->named) {
        char fd_path[64];
        snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", f->fd);
        const char* to = replace ? tmp : path;
        if (linkat(AT_FDCWD, fd_path, AT_FDCWD, to, AT_SYMLINK_FOLLOW) != 0) return false;
        if (!replace) return true;
        f->named = true;
    }
    return rename(tmp, path) == 0;
}

enum Outcome { kDone, kOpenFailed, kWriteFailed, kKeepIdentity };

Tallennus as_result(Outcome o) {
    return o == kDone ? kTallennettu : o == kOpenFailed ? kAvausVirhe : kKirjoitusVirhe;
}

// A missing file: created with the usual mode, and only once it is whole.
Outcome create(const char* path, const char* dir, const char* tmp, const char* data, size_t n) {
    NewFile f;
    if (!create_new_file(dir, tmp, &f)) return kOpenFailed;  // no such folder, or not ours to write
    bool ok = fchmod(f.fd, 0666 & ~current_umask()) == 0 && write_all(f.fd, data, n) && fsync(f.fd) == 0 &&
              put_in_place(&f, tmp, path, false);
    if (!ok) {
        discard(&f, tmp);
        return kWriteFailed;
    }
    close(f.fd);
    sync_folder(dir);
    return kDone;
}

// Replaces the file by a new one, if the new one can be all the old one
// was: the same owner and group, the same mode, in a folder that lets it
// be renamed. Otherwise nothing has changed and kKeepIdentity says so.
Outcome replace(const char* path, const char* dir, const char* tmp, const struct stat& st, const char* data,
                size_t n) {
    NewFile f;
    if (!create_new_file(dir, tmp, &f)) return kKeepIdentity;  // a folder that takes no new file
    if (fchown(f.fd, st.st_uid, st.st_gid) != 0 || fchmod(f.fd, st.st_mode & 07777) != 0) {
        discard(&f, tmp);
        return kKeepIdentity;
    }
    if (!write_all(f.fd, data, n) || fsync(f.fd) != 0) {
        discard(&f, tmp);
        return kWriteFailed;  // the disk refuses: the old file is untouched
    }
    if (!put_in_place(&f, tmp, path, true)) {
        discard(&f, tmp);
        return kKeepIdentity;  // a sticky folder, say
    }
    close(f.fd);
    sync_folder(dir);
    return kDone;
}

// Writes over the file itself, keeping its inode, links and owner. The old
// content is kept in memory first and written back if any step fails.
Outcome rewrite(int fd, const char* path, const struct stat& st, const char* data, size_t n) {
    char old[4096];
    ssize_t kept = -1;  // a file we may not read, or a long one, cannot be kept
    int r = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (r >= 0) {
        struct stat rs;
        if (fstat(r, &rs) == 0 && rs.st_dev == st.st_dev && rs.st_ino == st.st_ino)
            kept = read_whole(r, old, sizeof old);
        close(r);
    }
    bool ok = write_all(fd, data, n, 0) && ftruncate(fd, static_cast<off_t>(n)) == 0 && fsync(fd) == 0;
    if (!ok && kept >= 0) {
        write_all(fd, old, static_cast<size_t>(kept), 0);
        if (ftruncate(fd, kept) == 0) fsync(fd);
    }
    ok = close(fd) == 0 && ok;
    return ok ? kDone : kWriteFailed;
}

Outcome save(const char* path, const char* data, size_t n, bool devices) {
    char dir[PATH_MAX], tmp[PATH_MAX + 32];
    folder_of(path, dir, sizeof dir);
    temp_name(path, dir, tmp, sizeof tmp);
    unlink(tmp);  // left by a save that was killed
    // The open is the test a plain open for writing would make; O_NONBLOCK
    // so that a FIFO without a reader fails instead of waiting.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? create(path, dir, tmp, data, n) : kOpenFailed;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return kOpenFailed;
    }
    if (!S_ISREG(st.st_mode)) {  // a device or a pipe is written to, never replaced
        Outcome o = devices ? (write_all(fd, data, n) ? kDone : kWriteFailed) : kOpenFailed;
        close(fd);
        return o;
    }
    if (st.st_nlink == 1) {
        Outcome o = replace(path, dir, tmp, st, data, n);
        if (o != kKeepIdentity) {
            close(fd);
            return o;
        }
    }
    return rewrite(fd, path, st, data, n);
}

// The file's bytes: the header line and six number lines, each with CR LF.
// The header is read back in one piece of at most 254 characters, so a
// longer name is cut to fit; the header is never read for its text.
size_t format_prediction(char* out, size_t size, const char* name, const Cell* predictions) {
    int n = snprintf(out, size, "** %.250s\r\n", name);
    for (int i = 0; i < kPlaces; ++i)
        n += snprintf(out + n, size - static_cast<size_t>(n), "%s\r\n", predictions[i]);
    return static_cast<size_t>(n);
}

}  // namespace

Tallennus kirjoita_tiedosto(const char* file_name, const char* data, size_t n, bool devices) {
    char path[PATH_MAX];
    if (!file_name[0] || !final_target(file_name, path, sizeof path)) return kAvausVirhe;
    // A file that would grow past the size limit is a write error, not the
    // end of the program.
    struct sigaction ignore {}, old_xfsz;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_xfsz);
    Outcome o;
    {
        // A signal that ends the program waits until the save is whole.
        scr::HoldSignals hold;
        o = save(path, data, n, devices);
    }  // a SIGXFSZ held back meanwhile comes through while still ignored
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    return as_result(o);
}

Tallennus kirjoita_veikkaus(const char* file_name, const char* name, const Cell* predictions) {
    char data[512];
    size_t n = format_prediction(data, sizeof data, name, predictions);
    return kirjoita_tiedosto(file_name, data, n, true);
}
