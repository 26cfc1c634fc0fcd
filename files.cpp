// Reading and saving the two files: the name file and the prediction file.
// Both are CP850 text with CR LF line ends, read and written byte for byte.
#include "files.h"

#include "signals.h"
#include "textbuf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Extended attributes (the POSIX ACL and security labels among them) are
// copied where the system has Linux's calls for them; elsewhere none is seen.
#if defined(__linux__) && __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#define KURVIO_XATTR 1
#endif

namespace {

const char kNimitiedosto[] = "kurvio.cfg";

}  // namespace

// ---- Following links ------------------------------------------------------------

namespace {

// The path's last '/'; nullptr where it has none.
const char* last_slash(const char* path) {
    const char* slash = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/') slash = p;
    return slash;
}

void folder_of(const char* path, char* dir, size_t size) {
    const char* slash = last_slash(path);
    scr::TextBuf out(dir, size);
    if (!slash) out.add('.');
    else if (slash == path) out.add('/');
    else out.add(path, static_cast<size_t>(slash - path));
}

bool folder_stat(const char* path, struct stat* d) {
    char dir[PATH_MAX];
    folder_of(path, dir, sizeof dir);
    return stat(dir, d) == 0;
}

// A folder where anybody may put a name: sticky and world-writable.
bool shared(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

// Whether the kernel, with fs.protected_symlinks on, lets us follow the link
// at path: not another user's link in a sticky world-writable folder that is
// not that user's either, so that nobody can point our reading or our save
// at a file of ours they may not read or write.
bool may_follow(const char* path, const struct stat& link) {
    struct stat d;
    if (!folder_stat(path, &d)) return false;
    return !shared(d) || link.st_uid == geteuid() || link.st_uid == d.st_uid;
}

// Whether the folder of path is shared, or cannot be looked at.
bool in_shared_folder(const char* path) {
    struct stat d;
    return !folder_stat(path, &d) || shared(d);
}

// Follows symbolic links so that a link stays a link and the file it names
// is the one read or written. False if the chain is too long, broken oddly,
// or holds a link that may not be followed.
bool final_target(const char* name, char* path, size_t size) {
    size_t len = strlen(name);
    if (len >= size) return false;
    memcpy(path, name, len + 1);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (!may_follow(path, st)) return false;
        char link[PATH_MAX];
        ssize_t n = readlink(path, link, sizeof link - 1);
        if (n < 0) return false;
        link[n] = '\0';
        if (link[0] == '/') {
            if (static_cast<size_t>(n) >= size) return false;
            memcpy(path, link, static_cast<size_t>(n) + 1);
            continue;
        }
        const char* slash = last_slash(path);
        size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
        if (dir_len + static_cast<size_t>(n) >= size) return false;
        memcpy(path + dir_len, link, static_cast<size_t>(n) + 1);
    }
    return false;
}

}  // namespace

// ---- Reading the files -------------------------------------------------------

namespace {

// One character of a text file: CR LF reads as '\n'; a Ctrl-Z that is the
// very last byte is the end of the file.
int text_getc(Lukija& f) {
    int c = f.get();
    if (c == '\r' && f.peek() == '\n') return f.get();
    if (c == 0x1A && f.peek() == EOF) return EOF;
    return c;
}

int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

// ---- The mark of a save in place ------------------------------------------------

namespace {

// A save in place writes the new content and this mark after it in one
// write, then cuts the file to the content: a file still holding the mark
// was left between the two. The mark opens with a NUL, which no content of
// ours holds, and names the content's length and its hash.
constexpr size_t kMarkSize = 26;  // "\0kurvio:LLLLLLLL:HHHHHHHH\0"
// The largest content saved: it and its mark stay in the first page.
constexpr size_t kMaxContent = 1024 - kMarkSize;

uint32_t fnv1a(const char* p, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

void make_mark(char* out, const char* data, size_t n) {
    char text[kMarkSize + 1];
    scr::TextBuf(text, sizeof text).add('\0').add("kurvio:").hex(n, 8).add(':').hex(fnv1a(data, n), 8).add('\0');
    memcpy(out, text, kMarkSize);
}

// The length of the content before a whole mark that names it; 0 if the
// bytes hold no such mark.
size_t marked_length(const char* buf, size_t size) {
    const char* nul = static_cast<const char*>(memchr(buf, 0, size));
    if (!nul || nul == buf) return 0;
    size_t n = static_cast<size_t>(nul - buf);
    char mark[kMarkSize];
    make_mark(mark, buf, n);
    return n + kMarkSize <= size && memcmp(nul, mark, kMarkSize) == 0 ? n : 0;
}

// The open file to be read, finishing first a save in place that was
// ended between its write and its cut: the file is cut to the new content.
std::unique_ptr<Lukija> finish_pending(const char* name, int fd, const struct stat& st) {
    char head[1024];
    ssize_t k = pread(fd, head, sizeof head, 0);
    size_t n = k > 0 ? marked_length(head, static_cast<size_t>(k)) : 0;
    if (n == 0 && k >= 0 && static_cast<size_t>(k) < sizeof head) {
        // The whole file is in hand: read from memory, with no second look
        // at the file.
        close(fd);
        return std::make_unique<Lukija>(head, static_cast<size_t>(k));
    }
    if (n == 0) return std::make_unique<Lukija>(fd);
    int w = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat ws;
    bool cut = w >= 0 && fstat(w, &ws) == 0 && ws.st_dev == st.st_dev && ws.st_ino == st.st_ino &&
               ftruncate(w, static_cast<off_t>(n)) == 0 && fsync(w) == 0;
    if (w >= 0) close(w);
    if (cut) return std::make_unique<Lukija>(fd);
    // The file as its last save meant it, where it cannot be cut to it.
    close(fd);
    return std::make_unique<Lukija>(head, n);
}

}  // namespace

// ---- Names a killed save leaves ----------------------------------------------------

namespace {

// A save's new file, where it has a name before it takes the target's, is
// named ".kurvio-", a hash of the target's own name, the saver's process
// number and a random part, in the target's folder: nobody can put a file
// in its way beforehand, and a name whose saver is gone was left by a kill.
int leftover_prefix(const char* path, char* out, size_t size) {
    const char* slash = last_slash(path);
    const char* base = slash ? slash + 1 : path;
    scr::TextBuf text(out, size);
    text.add(".kurvio-").hex(fnv1a(base, strlen(base)), 8).add('-');
    return static_cast<int>(text.length());
}

unsigned long long random_bits() {
    unsigned long long r = 0;
    int fd = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    bool got = fd >= 0 && read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    if (fd >= 0) close(fd);
    if (!got) {  // no source of randomness: the clock's nanoseconds, spread
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        r = static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec);
        r *= 0x9e3779b97f4a7c15ULL;
    }
    return r;
}

void temp_name(const char* path, const char* dir, char* out, size_t size) {
    char prefix[32];
    leftover_prefix(path, prefix, sizeof prefix);
    scr::TextBuf(out, size).add(dir).add('/').add(prefix).decimal(getpid()).add('-').hex(random_bits(), 16);
}

// Whether the name `entry` in the folder is one a killed save of the file
// whose names start with `prefix` left: its saver no longer runs.
bool left_by_a_kill(const char* entry, const char* prefix, size_t len) {
    if (!std::string_view(entry).starts_with(std::string_view(prefix, len))) return false;
    const char* end = nullptr;
    long long pid = scr::leading_decimal(entry + len, &end);
    if (end == entry + len || *end != '-' || pid <= 0 || pid > INT_MAX) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the names that killed saves of this file left in its folder:
// those whose saver no longer runs.
void remove_leftovers(const char* path) {
    char prefix[32];
    // The folder's name on the heap: a frame of a page or more is touched
    // page by page (stack clash protection), and it is only passed on.
    std::string dir(strlen(path) + 2, '\0');
    folder_of(path, dir.data(), dir.size());
    auto len = static_cast<size_t>(leftover_prefix(path, prefix, sizeof prefix));
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 30)
    // The folder's entries read straight into a buffer here: opendir would
    // also look the folder up (a second call) and allocate a large buffer.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buf[2048];
    for (ssize_t n; (n = getdents64(fd, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            if (left_by_a_kill(e->d_name, prefix, len)) unlinkat(fd, e->d_name, 0);
            at += e->d_reclen;
        }
    close(fd);
#else
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d))
        if (left_by_a_kill(e->d_name, prefix, len)) unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
#endif
}

}  // namespace

namespace {

// Opens the file for reading, its links followed by the rule the save
// follows; O_NOFOLLOW so that a link put there since is not. O_NONBLOCK:
// the open of a FIFO must not wait for a writer.
int open_for_reading(const char* file_name, char* name, size_t size) {
    constexpr int kFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if (strlen(file_name) >= size) return -1;
    // Most names are no link: opened at once, they need no look first. A
    // link (ELOOP, or another error where a system says so otherwise) is
    // followed by the rule below.
    int fd = open(file_name, kFlags | O_NOFOLLOW);
    if (fd >= 0 || errno == ENOENT) {
        scr::TextBuf(name, size).add(file_name);
        return fd;
    }
    if (!final_target(file_name, name, size)) return -1;
    fd = open(name, kFlags | O_NOFOLLOW);
    // A link the kernel resolves itself (a /proc/self/fd entry, which a
    // process substitution hands over) names no path: it is opened as
    // given, unless where it leads is a shared folder, where another user
    // could have put a link since.
    if (fd < 0 && errno == ENOENT && strcmp(name, file_name) != 0 && !in_shared_folder(name)) {
        scr::TextBuf(name, size).add(file_name);
        fd = open(name, kFlags);
    }
    return fd;
}

}  // namespace

Lukija::~Lukija() {
    if (fd_ >= 0) close(fd_);
}

bool Lukija::fill() {
    if (fd_ < 0 || ended_) return false;
    buf_.resize(4096);
    ssize_t k;
    // A signal handled on the way (a resize, a continue) is no failed read:
    // a FIFO's line must not be cut where it came.
    do k = read(fd_, buf_.data(), buf_.size());
    while (k < 0 && errno == EINTR);
    buf_.resize(k > 0 ? static_cast<size_t>(k) : 0);
    pos_ = 0;
    ended_ = k == 0;  // the end stays the end, even of a FIFO a new writer opens
    return k > 0;
}

std::unique_ptr<Lukija> avaa_luettavaksi(const char* file_name, bool pipes) {
    char name[PATH_MAX];
    int fd = open_for_reading(file_name, name, sizeof name);
    if (fd < 0) return nullptr;
    struct stat st;
    bool fifo = false, ok = fstat(fd, &st) == 0;
    if (ok) {
        fifo = S_ISFIFO(st.st_mode);
        ok = S_ISREG(st.st_mode) || (pipes && fifo);
    }
    // Once open, a FIFO is read as a file: with no writer it ends at once,
    // a writer's lines are waited for until it closes its end.
    if (ok && fifo) ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!ok) {
        close(fd);
        return nullptr;
    }
    if (fifo) return std::make_unique<Lukija>(fd);
    remove_leftovers(name);  // a run that only reads leaves the folder clean too
    return finish_pending(name, fd, st);
}

bool lue_rivi(Lukija& f, char* buf, int size) {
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
    std::unique_ptr<Lukija> f = avaa_luettavaksi(file_name, true);
    if (!f) return true;  // no saved prediction: the form starts empty
    // Lines are read in pieces of at most 254 characters, whatever the buffer.
    int piece = static_cast<int>(std::min<size_t>(size, kMessageBuffer - 1));
    bool ok = true;
    if (lue_rivi(*f, buf, piece)) {  // the header line, whatever it holds
        int count = 0;
        while (ok && lue_rivi(*f, buf, piece)) {
            int v = lue_luku(buf);
            if (count == kPlaces || v < 1 || v > 26) {
                ok = false;
            } else {
                scr::TextBuf(predictions[count++], sizeof(Cell)).decimal(v);
            }
        }
    }
    return ok;
}

void lue_nimirivi(Lukija& f, char* name) {
    if (!lue_rivi(f, name, kNameMax + 1)) name[0] = '\0';  // nothing readable: the empty name
    size_t len = strlen(name);
    if (len > 0 && name[len - 1] == '\n') name[len - 1] = '\0';
}

bool lue_nimitiedosto(char* name) {
    std::unique_ptr<Lukija> f = avaa_luettavaksi(kNimitiedosto, false);
    if (!f) return false;
    lue_nimirivi(*f, name);
    return true;
}

// Only after the name question, on a first run: kept apart from what every
// run uses.
[[gnu::cold]] Tallennus kirjoita_nimitiedosto(const char* typed, int len) {
    char line[kNameBuffer + 1];
    if (len <= 0 || len > kNameMax + 1) return kAvausVirhe;
    auto n = static_cast<size_t>(len);
    memcpy(line, typed, n);
    if (typed[n - 1] == '\n') {
        memcpy(line + n - 1, "\r\n", 2);
        ++n;
    }
    return kirjoita_tiedosto(kNimitiedosto, line, n, false);
}

// ---- Writing the files ---------------------------------------------------------

namespace {

// The save's calls that can fail, counted so that a test can make one fail
// (save_fault_at): whether the call about to be made is that one; it then
// fails with `error`.
int g_fault_at = 0, g_calls = 0;
bool fails(int error) {
    if (g_fault_at <= 0 || ++g_calls != g_fault_at) return false;
    errno = error;
    return true;
}

bool write_all(int fd, const char* p, size_t n, off_t at = -1) {
    while (n > 0) {
        ssize_t k = fails(ENOSPC) ? -1 : at < 0 ? write(fd, p, n) : pwrite(fd, p, n, at);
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
        ssize_t k = fails(EIO) ? -1 : pread(fd, buf + n, size - n, static_cast<off_t>(n));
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

void sync_folder(const char* dir) {
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    fsync(d);
    close(d);
}

// ---- Extended attributes ----

#ifdef KURVIO_XATTR
// The names of the file's attributes, NUL-separated. A file system without
// attributes has none.
bool list_attributes(int fd, std::vector<char>* names) {
    for (;;) {
        ssize_t size = fails(EIO) ? -1 : flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names->clear();
            return errno == ENOTSUP;
        }
        names->resize(static_cast<size_t>(size));
        ssize_t got = flistxattr(fd, names->data(), names->size());
        if (got >= 0) {
            names->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: one was added meanwhile
    }
}

bool listed(const std::vector<char>& names, const char* name) {
    for (size_t i = 0; i < names.size(); i += strlen(names.data() + i) + 1)
        if (strcmp(names.data() + i, name) == 0) return true;
    return false;
}

bool copy_attribute(int from, int to, const char* name) {
    std::vector<char> value;
    for (;;) {
        ssize_t size = fails(EIO) ? -1 : fgetxattr(from, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<size_t>(size));
        ssize_t got = fgetxattr(from, name, value.data(), value.size());
        if (got >= 0) return !fails(ENOSPC) && fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) == 0;
        if (errno != ERANGE) return false;
    }
}
#endif

// Gives the new file exactly the old one's extended attributes: the ACL,
// security labels, user attributes. False if one cannot be read or set.
bool copy_attributes(int from, int to) {
#ifdef KURVIO_XATTR
    std::vector<char> theirs, ours;
    if (!list_attributes(from, &theirs) || !list_attributes(to, &ours)) return false;
    for (size_t i = 0; i < ours.size(); i += strlen(ours.data() + i) + 1)  // a folder's default ACL, say
        if (!listed(theirs, ours.data() + i) && (fails(EPERM) || fremovexattr(to, ours.data() + i) != 0)) return false;
    for (size_t i = 0; i < theirs.size(); i += strlen(theirs.data() + i) + 1)
        if (!copy_attribute(from, to, theirs.data() + i)) return false;
#else
    (void)from;
    (void)to;
#endif
    return true;
}

// ---- The new file beside the old ----

// The new content, written beside the target before it takes the target's
// name. Where the system allows it the file has no name until then, so a
// kill leaves nothing behind; else, or for the moment between linking it
// in and renaming it over the target, it has a name of its own, which the
// next run that reads or saves the file removes if a kill left it there.
struct NewFile {
    int fd = -1;
    bool named = false;
    char name[PATH_MAX + 64] = "";
};

// Tries a few new names, in case one is taken; false when none is free.
template <class Make>
bool under_new_name(const char* path, const char* dir, NewFile* f, Make make) {
    for (int tries = 0; tries < 8; ++tries) {
        temp_name(path, dir, f->name, sizeof f->name);
        if (make(f->name)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool create_new_file(const char* path, const char* dir, NewFile* f) {
#ifdef O_TMPFILE  // Linux only; elsewhere the new file is named from the start
    if (access("/proc/self/fd", X_OK) == 0) {  // the way to link an unnamed file in
        f->fd = fails(EOPNOTSUPP) ? -1 : open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (f->fd >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
#endif
    f->named = under_new_name(path, dir, f, [&](const char* name) {
        f->fd = fails(EACCES) ? -1 : open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return f->fd >= 0;
    });
    return f->named;
}

void discard(NewFile* f) {
    if (f->named) unlink(f->name);
    close(f->fd);
}

// Gives the new file the target's name: links a missing one in, replaces
// an existing one by rename. Linux links an unnamed file only to a free
// name, so to replace one it is linked in under a name of its own first.
bool put_in_place(NewFile* f, const char* path, const char* dir, bool replace) {
    if (!f->named) {
        char fd_path[64];
        scr::TextBuf(fd_path, sizeof fd_path).add("/proc/self/fd/").decimal(f->fd);
        auto link_to = [&](const char* to) {
            return !fails(EPERM) && linkat(AT_FDCWD, fd_path, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0;
        };
        if (!replace) return link_to(path);
        if (!under_new_name(path, dir, f, link_to)) return false;
        f->named = true;
    }
    return !fails(EPERM) && rename(f->name, path) == 0;
}

// A missing file: created with the usual mode, and only once it is whole.
Tallennus create(const char* path, const char* dir, const char* data, size_t n) {
    NewFile f;
    if (!create_new_file(path, dir, &f)) return kAvausVirhe;  // no such folder, or not ours to write
    bool ok = !fails(EPERM) && fchmod(f.fd, 0666 & ~current_umask()) == 0 && write_all(f.fd, data, n) &&
              !fails(EIO) && fsync(f.fd) == 0 &&
              put_in_place(&f, path, dir, false);
    if (!ok) {
        discard(&f);
        return kKirjoitusVirhe;
    }
    close(f.fd);
    sync_folder(dir);
    return kTallennettu;
}

// Whether the new file is all the old one was: owner, group, mode and
// extended attributes. The attributes go before the mode, which then sets
// the ACL's mask to the old group bits, as they were.
bool same_identity(int old_fd, int fd, const struct stat& st) {
    if (fails(EPERM) || fchown(fd, st.st_uid, st.st_gid) != 0 || !copy_attributes(old_fd, fd) || fails(EPERM) ||
        fchmod(fd, st.st_mode & 07777) != 0)
        return false;
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
           (now.st_mode & 07777) == (st.st_mode & 07777);
}

// Replaces the file by a new one, if the new one can be all the old one
// was, in a folder that lets it be renamed. Nothing when it cannot: the
// file is then written in place, and nothing has changed yet.
std::optional<Tallennus> replace(int old_fd, const char* path, const char* dir,
                                 const struct stat& st, const char* data, size_t n) {
    NewFile f;
    if (!create_new_file(path, dir, &f)) return std::nullopt;  // a folder that takes no new file
    if (!same_identity(old_fd, f.fd, st)) {
        discard(&f);
        return std::nullopt;
    }
    if (!write_all(f.fd, data, n) || fails(EIO) || fsync(f.fd) != 0) {
        discard(&f);
        return kKirjoitusVirhe;  // the disk refuses: the old file is untouched
    }
    if (!put_in_place(&f, path, dir, true)) {
        discard(&f);
        return std::nullopt;  // a sticky folder, say
    }
    close(f.fd);
    sync_folder(dir);
    return kTallennettu;
}

// ---- Writing in place ----

// Whether a write of n bytes from the start stays under the size limit:
// one that does not is stopped part way and would leave a mix.
bool under_size_limit(size_t n) {
    rlimit lim;
    return getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || n <= lim.rlim_cur;
}

// Puts content over a file of `size` bytes, the file's inode kept. One
// write of less than a page that a kill does not split, then the cut: a
// longer file gets the mark after the content, so that until it is cut it
// reads as the content. 0: done; 1: the content is there but the sync
// failed; 2: the cut failed, so the file holds the content, the mark and
// the old tail, which only we read as the content; -1: the write failed.
int put_over(int fd, const char* data, size_t n, off_t size) {
    char block[kMaxContent + kMarkSize];
    if (n > kMaxContent) return -1;
    size_t len = n;
    memcpy(block, data, n);
    bool mark = size > static_cast<off_t>(n) && !memchr(data, 0, n);
    if (mark) {
        make_mark(block + n, data, n);
        len += kMarkSize;
    }
    if (!under_size_limit(len) || !write_all(fd, block, len, 0)) return -1;
    if (size > static_cast<off_t>(n) && (fails(EIO) || ftruncate(fd, static_cast<off_t>(n)) != 0)) return 2;
    return !fails(EIO) && fsync(fd) == 0 ? 0 : 1;
}

// Writes over the file itself, keeping its inode, links and owner. Where
// a step fails the old content, if it could be read first, is put back;
// the result then says which of the two the file holds.
Tallennus rewrite(int fd, const char* path, const struct stat& st, const char* data, size_t n) {
    char old[kMaxContent];
    ssize_t kept = -1;  // a file we may not read, or a long one, cannot be kept
    int r = fails(EACCES) ? -1 : open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (r >= 0) {
        struct stat rs;
        if (fstat(r, &rs) == 0 && rs.st_dev == st.st_dev && rs.st_ino == st.st_ino)
            kept = read_whole(r, old, sizeof old);
        close(r);
    }
    int done = put_over(fd, data, n, st.st_size);
    bool restored = false;
    if (done != 0 && kept >= 0) {
        struct stat now;
        off_t size = fstat(fd, &now) == 0 ? now.st_size : st.st_size;
        restored = put_over(fd, old, static_cast<size_t>(kept), size) >= 0;
    }
    close(fd);
    // Content in place whose sync failed, with no old content to put back,
    // is what the file now holds: the save is done as far as it can be.
    // An uncut file is not: other programs refuse what follows the content.
    return done == 0 || (done == 1 && !restored) ? kTallennettu : kKirjoitusVirhe;
}

std::optional<Tallennus> written_to_device(int fd, const struct stat& st, const char* data, size_t n,
                                           bool devices) {
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (!devices) return kAvausVirhe;
    return write_all(fd, data, n) ? kTallennettu : kKirjoitusVirhe;
}

Tallennus save(const char* path, const char* data, size_t n, bool devices) {
    g_calls = 0;
    if (n > kMaxContent) return kKirjoitusVirhe;
    char dir[PATH_MAX];
    folder_of(path, dir, sizeof dir);
    remove_leftovers(path);
    // The open is the test a plain open for writing would make; O_NONBLOCK
    // so that a FIFO without a reader fails instead of waiting; O_NOFOLLOW
    // so that a link put there since it was followed is not.
    int fd = fails(EACCES) ? -1 : open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? create(path, dir, data, n) : kAvausVirhe;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return kAvausVirhe;
    }
    // A device or a pipe is written to, never replaced.
    std::optional<Tallennus> result = written_to_device(fd, st, data, n, devices);
    if (!result && st.st_nlink == 1) result = replace(fd, path, dir, st, data, n);
    if (result) {
        close(fd);
        return *result;
    }
    return rewrite(fd, path, st, data, n);
}

// The file's bytes: the header line and six number lines, each with CR LF.
// The header is read back in one piece of at most 254 characters, so a
// longer name is cut to fit; the header is never read for its text.
size_t format_prediction(char* out, size_t size, const char* name, const Cell* predictions) {
    scr::TextBuf text(out, size);
    text.add("** ").add_at_most(name, 250).add("\r\n");
    for (int i = 0; i < kPlaces; ++i) text.add(predictions[i]).add("\r\n");
    return text.length();
}

}  // namespace

void save_fault_at(int call) { g_fault_at = call; }

Tallennus kirjoita_tiedosto(const char* file_name, const char* data, size_t n, bool devices) {
    char path[PATH_MAX];
    if (!file_name[0] || !final_target(file_name, path, sizeof path)) return kAvausVirhe;
    // A file that would grow past the size limit is a write error, not the
    // end of the program.
    struct sigaction ignore {}, old_xfsz;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_xfsz);
    Tallennus result;
    {
        // A signal that ends the program waits until the save is whole.
        scr::HoldSignals hold;
        result = save(path, data, n, devices);
    }  // a SIGXFSZ held back meanwhile comes through while still ignored
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    return result;
}

Tallennus kirjoita_veikkaus(const char* file_name, const char* name, const Cell* predictions) {
    char data[512];
    size_t n = format_prediction(data, sizeof data, name, predictions);
    return kirjoita_tiedosto(file_name, data, n, true);
}
