// Kurvio: predict the first six places of a race, see each row's forecast
// and, once the race is run, the points scored; Esc saves the prediction.
//
// Every text here is CP850, one byte per character (ä is \x84, ö is \x94),
// as the files hold them; the screen layer converts at the terminal's edge.
#include "kurvio.h"

#include "charset.h"

#include <algorithm>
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
const char kKoko[] = "Vaadittu n\x84yt\x94n minimikoko on 40*20 merkki\x84";
const char kIkkunaVirhe[] = "Ikkunan luominen ep\x84onnistui.\n";
const char kKaikkia[] = "Kaikkia sijoja ei ole veikattu";
const char kSama[] = "Sama kuljettaja useammilla sijoilla";
const char kAvausViesti[] = "Tiedoston '%s' avaaminen ep\x84onnistui";
const char kKirjoitusViesti[] = "Tiedoston '%s' kirjoittaminen ep\x84onnistui";


int driver(const char* cell) { return atoi(cell); }

}  // namespace

// ---- Scoring ------------------------------------------------------------------

// Repeated multiplication on purpose: the scores are defined by it, and for
// large n it differs in the last bit from a library power function.
double dpow(double x, int n) {
    if (n <= 0) return 1.0;
    double r = x;
    for (int i = 1; i < n; ++i) r *= x;
    return r;
}

double pisteet(int place, int driver_number) {
    return 3 * dpow(1.25, abs(place - driver_number)) + (place - 1) / 2.0;
}

double vpisteet(int finish_place, int predicted_place) {
    return (finish_place + 6 - abs(finish_place - predicted_place)) / 4.0;
}

double rivin_ennuste(const Cell* predictions, int row) {
    return pisteet(row + 1, driver(predictions[row]));
}

double ennuste_yhteensa(const Cell* predictions) {
    double total = 0.0;
    for (int i = 0; i < kPlaces; ++i)
        if (predictions[i][0]) total += rivin_ennuste(predictions, i);
    return total;
}

double rivin_pisteet(const Cell* predictions, const Cell* results, int row) {
    const char* p = predictions[row];
    if (!p[0]) return 0.0;
    if (strcmp(p, results[row]) == 0) return rivin_ennuste(predictions, row);
    double points = 0.0;
    // No break: when the driver stands in several results, the highest place decides.
    for (int i = 0; i < kPlaces; ++i)
        if (strcmp(results[i], p) == 0) points = vpisteet(i + 1, row + 1);
    return points;
}

// ---- Editing -----------------------------------------------------------------

void muokkaa(char* cell, int k) {
    size_t len = strlen(cell);
    bool grows = (len == 0 && k >= '1' && k <= '9') ||
                 (len == 1 && cell[0] == '2' && k >= '0' && k <= '6') ||
                 (len == 1 && cell[0] == '1' && k >= '0' && k <= '9');
    if (grows) {
        cell[len] = static_cast<char>(k);
        cell[len + 1] = '\0';
    } else if ((k == key::kDelete || k == key::kBackspace) && len > 0) {
        cell[len - 1] = '\0';
    }
}

bool piirtoavain(int k) {
    return (k >= '0' && k <= '9') || k == key::kDelete || k == key::kBackspace || k == key::kEnter;
}

void kasittele(int k, int* row, int* column, Cell* predictions, Cell* results) {
    if (k == key::kUp && *row > 0) --*row;
    else if ((k == key::kDown || k == key::kEnter) && *row < kPlaces - 1) ++*row;
    else if (k == key::kRight && *column == 0) *column = 1;
    else if (k == key::kLeft && *column == 1) *column = 0;
    else muokkaa(*column == 0 ? predictions[*row] : results[*row], k);
}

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
    if (access("/proc/self/fd", X_OK) == 0) {  // the way to link an unnamed file in
        f->fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (f->fd >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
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

// ---- The form ------------------------------------------------------------------

void keskiteksti(wm_handle window, const char* text, int row) {
    size_t len = strlen(text);
    if (len <= form::kWidth) {
        wm_puts_at(window, static_cast<int>(form::kWidth - len) / 2, row, text);
        return;
    }
    // Too long for one row: broken at the last blank that leaves at most 40
    // characters, the rest centred on the row below; what is left is cut.
    size_t cut = form::kWidth;
    while (cut > 0 && text[cut] != ' ') --cut;
    size_t first = cut > 0 ? cut : form::kWidth;
    const char* rest = text + (cut > 0 ? cut + 1 : form::kWidth);
    char piece[form::kWidth + 1];
    memcpy(piece, text, first);
    piece[first] = '\0';
    keskiteksti(window, piece, row);
    snprintf(piece, sizeof piece, "%s", rest);
    keskiteksti(window, piece, row + 1);
}

int virhe(wm_handle window, const char* text) {
    keskiteksti(window, text, form::kMessageRow);
    return 0;
}

wm_handle init_window(const char* name) {
    int w, h;
    v_dimen(&w, &h);
    if (w < form::kWidth || h < form::kHeight) {
        con_begin();
        con_print(kKoko);
        con_print("\n");
        exit(0);
    }
    wm_handle window = nullptr;
    if (wm_init(1024))
        window = wm_create((w - form::kWidth) / 2, (h - form::kHeight) / 2, (w + form::kWidth) / 2,
                           (h + form::kHeight) / 2, 0, 7, 7);
    if (!window) {
        wm_exit();
        con_begin();
        con_print(kIkkunaVirhe);
        exit(0);
    }
    // On a resize, too; on a screen too small for it the size text shows instead.
    wm_keep_centred(window, form::kWidth, form::kHeight, kKoko);
    wm_clear(window);
    wm_cursor(window);
    wm_open(window);
    keskiteksti(window, "Kurvio '96", form::kTitleRow);
    keskiteksti(window, "Sija Veikkaus Ennuste Tulos Pisteet", form::kHeaderRow);
    keskiteksti(window, "Veikkaaja:", form::kNameLabelRow);
    keskiteksti(window, name, form::kNameRow);
    keskiteksti(window, "Esc  Talleta ja poistu ", form::kEscHelpRow);
    keskiteksti(window, "Alt-X  Poistu tallettamatta", form::kAltXHelpRow);
    for (int i = 0; i < kPlaces; ++i) {
        char number[4];
        snprintf(number, sizeof number, "%d", i + 1);
        wm_puts_at(window, form::kPlaceNumberColumn, form::place_row(i), number);
    }
    wm_gotoxy(window, form::kCursorColumn[0], form::place_row(0));
    return window;
}

void ensimmainen_naytto(wm_handle window, const Cell* predictions, char* buf, size_t size) {
    double total = 0.0;
    for (int i = 0; i < kPlaces; ++i) {
        if (!predictions[i][0]) continue;
        double forecast = rivin_ennuste(predictions, i);
        total += forecast;
        snprintf(buf, size, "%2s    %6.1f", predictions[i], forecast);
        wm_puts_at(window, form::kPredictionColumn, form::place_row(i), buf);
    }
    if (total > 0) {
        snprintf(buf, size, "%8.1f", total);
        wm_puts_at(window, form::kForecastTotalColumn, form::kTotalsRow, buf);
    }
}

void uudelleenpiirto(wm_handle window, const Cell* predictions, const Cell* results, int row,
                     char* buf, size_t size) {
    using namespace form;
    wm_del_char(window, kPredictionColumn, place_row(row), kRowClear);
    wm_del_char(window, kPredictionColumn, kTotalsRow, kRowClear);
    if (predictions[row][0]) {
        snprintf(buf, size, "%2s    %6.1f", predictions[row], rivin_ennuste(predictions, row));
        wm_puts_at(window, kPredictionColumn, place_row(row), buf);
    }
    double forecasts = ennuste_yhteensa(predictions);
    if (forecasts > 0) {
        snprintf(buf, size, "%8.1f", forecasts);
        wm_puts_at(window, kForecastTotalColumn, kTotalsRow, buf);
    }
    double points_total = 0.0;
    for (int i = 0; i < kPlaces; ++i) {
        wm_del_char(window, kResultColumn, place_row(i), kResultClear);
        double points = rivin_pisteet(predictions, results, i);
        bool p = predictions[i][0], r = results[i][0];
        if (p && r) snprintf(buf, size, "%2s   %6.1f", results[i], points);
        else if (p) snprintf(buf, size, "     %6.1f", points);
        else if (r) snprintf(buf, size, "%2s", results[i]);
        else buf[0] = '\0';
        wm_puts_at(window, kResultColumn, place_row(i), buf);
        points_total += points;
    }
    if (points_total > 0) {
        snprintf(buf, size, "%8.1f", points_total);
        wm_puts_at(window, kPointsTotalColumn, kTotalsRow, buf);
    }
    // A message may have run onto the row below the message line.
    wm_del_char(window, 0, kMessageRow, kWidth);
    wm_del_char(window, 0, kMessageRow + 1, kWidth);
}

namespace {

// The file name as the save's message shows it: as typed, in the form's
// CP850. "Tiedoston '" and the name with its closing quote fill at most the
// message row, so the verdict always fits on the row below; a longer name
// keeps its start and its end around "...".
std::string shown_name(const char* file_name) {
    constexpr size_t kRoom = form::kWidth - sizeof "Tiedoston ''" + 1;
    constexpr size_t kHead = (kRoom - 3) / 2, kTail = kRoom - 3 - kHead;
    std::string s = charset::from_terminal(file_name, strlen(file_name));
    if (s.size() <= kRoom) return s;
    return s.substr(0, kHead) + "..." + s.substr(s.size() - kTail);
}

}  // namespace

int talleta(wm_handle window, const char* file_name, const char* name, const Cell* predictions,
            char* buf, size_t size) {
    int saved = 1;
    for (int i = 0; i < kPlaces; ++i)
        if (!predictions[i][0]) saved = virhe(window, kKaikkia);
    if (saved)
        for (int i = 0; i < kPlaces - 1; ++i)
            for (int j = i + 1; j < kPlaces; ++j)
                if (strcmp(predictions[i], predictions[j]) == 0) saved = virhe(window, kSama);
    if (saved) {
        Tallennus result = kirjoita_veikkaus(file_name, name, predictions);
        if (result != kTallennettu) {
            std::string shown = shown_name(file_name);
            snprintf(buf, size, result == kAvausVirhe ? kAvausViesti : kKirjoitusViesti, shown.c_str());
            saved = virhe(window, buf);
        }
    }
    return saved;
}

// ---- The key loop ----------------------------------------------------------------

int avainsilmukka(wm_handle window, Cell* predictions, Cell* results, const char* file_name,
                  const char* name, char* buf, size_t size) {
    int row = 0, column = 0, saved = 0;
    for (;;) {
        int k = _read_kbd(0, 1, 0);
        if (k == 0) k = _read_kbd(0, 1, 0);
        kasittele(k, &row, &column, predictions, results);
        if (piirtoavain(k)) uudelleenpiirto(window, predictions, results, row, buf, size);
        wm_gotoxy(window, form::kCursorColumn[column], form::place_row(row));
        if (k == key::kEsc) saved = talleta(window, file_name, name, predictions, buf, size);
        if ((k == key::kEsc && saved == 1) || k == key::kAltX) return saved;
    }
}

// ---- The run -------------------------------------------------------------------

#ifndef KURVIO_NO_MAIN
int main(int argc, char** argv) {
    // A closed output pipe ends the run as it ends any program, even when
    // the parent ignored the signal.
    signal(SIGPIPE, SIG_DFL);
    static const char kOletustiedosto[] = "veikkaus.txt";
    static const char kKaytto[] = "K\x84ytt\x94: kurvio <veikkaustiedosto>\n";
    static const char kLukuvirhe[] =
        "Virhe veikkaustiedoston luvussa, tarkista tai poista tiedosto '%s'.\n";
    static const char kKirjoitettu[] = "Veikkaus kirjoitettu tiedostoon '%s'.\n";
    static const char kEiTalletettu[] = "Veikkausta ei talletettu\n";
    // Only the terminal's charset is taken from the locale: numbers keep
    // their decimal point, as the form and the files are written.
    charset::init();
    if (argc > 2 || (argc == 2 && strlen(argv[1]) > kFileNameMax)) {
        con_print(kKaytto);
        return 0;
    }
    char name[kNameBuffer];
    luenimi(name);
    char file_name[kFileNameMax + 1];
    snprintf(file_name, sizeof file_name, "%s", argc == 2 ? argv[1] : kOletustiedosto);
    Cell predictions[kPlaces] = {};
    Cell results[kPlaces] = {};
    char buf[kMessageBuffer];
    if (!lue_veikkaus(file_name, predictions, buf, sizeof buf)) {
        con_print(kLukuvirhe, file_name);
        return 0;
    }

    v_init();
    int saved_attr = v_getattr();
    v_clear();
    wm_handle window = init_window(name);
    ensimmainen_naytto(window, predictions, buf, sizeof buf);

    int saved = avainsilmukka(window, predictions, results, file_name, name, buf, sizeof buf);

    wm_exit();
    v_clear();
    v_attrib(saved_attr);
    v_gotoxy(0, 1);
    con_begin();
    if (saved) con_print(kKirjoitettu, file_name);
    else con_print(kEiTalletettu);
    return 0;
}
#endif
