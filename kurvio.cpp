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
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kNimitiedosto[] = "kurvio.cfg";
const char kKysymys[] = "Veikkaajan etu- ja sukunimi: ";
const char kNimiVirhe[] = "Nimitiedoston kurvio.cfg avaaminen ep\x84onnistui.\n";
const char kKoko[] = "Vaadittu n\x84yt\x94n minimikoko on 40*20 merkki\x84\n";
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
    FILE* f = fopen(file_name, "rb");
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

bool lue_konsolirivi(int fd, char* buf, int size) {
    int n = 0;
    bool any = false;
    bool cr_last = false;  // the last byte read was a CR, stored as the last character
    unsigned char pending[4];  // a character's bytes so far
    std::size_t have = 0;
    // Characters past the limit are read and dropped, so they do not turn up
    // later as keys in the form.
    auto store = [&](int c) {
        cr_last = c == '\r' && n < size - 1;
        if (n < size - 1) buf[n++] = static_cast<char>(c);
    };
    for (;;) {
        unsigned char b;
        ssize_t k = read(fd, &b, 1);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0 || b == '\n') {
            if (have > 0) store('?');  // a character broken off by the line end
            if (k > 0) {
                if (cr_last) --n;  // CR LF is one line end
                if (n < size - 1) buf[n++] = '\n';
            }
            any = any || k > 0;
            break;
        }
        any = true;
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
    buf[n] = '\0';
    return any;
}

void luenimi(char* name) {
    FILE* f = fopen(kNimitiedosto, "rb");
    if (f) {
        lue_nimi(f, name);
        fclose(f);
        return;
    }
    do {
        con_print(kKysymys);
        if (!lue_konsolirivi(STDIN_FILENO, name, kNameMax + 1)) {
            con_print("\n");  // input ended: no name, no name file
            exit(0);
        }
    } while (name[0] == '\n' || name[0] == '\0');
    f = fopen(kNimitiedosto, "wb");
    if (!f) {
        con_print(kNimiVirhe);
        exit(0);
    }
    size_t len = strlen(name);
    bool line_end = name[len - 1] == '\n';
    if (line_end) name[--len] = '\0';
    fwrite(name, 1, len, f);
    if (line_end) fputs("\r\n", f);
    fclose(f);
}

// ---- Writing the prediction file --------------------------------------------

namespace {

// Follows symbolic links so that a link stays a link and the file it names
// is the one replaced. False if the chain is too long or broken oddly.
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

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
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

Tallennus write_in_place(const char* path, const char* data, size_t n) {
    int fd = open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kAvausVirhe;
    bool ok = write_all(fd, data, n);
    ok = close(fd) == 0 && ok;
    return ok ? kTallennettu : kKirjoitusVirhe;
}

Tallennus replace_file(const char* path, const char* data, size_t n) {
    // An existing file must really open for writing, as a plain open would.
    struct stat st;
    bool exists = false;
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        exists = fstat(fd, &st) == 0;
        close(fd);
        // A device or pipe is written to, never replaced by a plain file.
        if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, data, n);
    } else if (errno != ENOENT) {
        return kAvausVirhe;
    }

    char tmp[PATH_MAX + 16];
    const char* slash = strrchr(path, '/');
    int dir_len = slash ? static_cast<int>(slash - path) + 1 : 0;
    snprintf(tmp, sizeof tmp, "%.*s.kurvioXXXXXX", dir_len, path);
    int t = mkstemp(tmp);
    if (t < 0) return kAvausVirhe;  // the folder is missing or not ours to write
    mode_t mask = umask(0);
    umask(mask);
    fchmod(t, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    if (exists && fchown(t, st.st_uid, st.st_gid) != 0) {
        // Not ours to give away: the file keeps our ownership.
    }
    bool ok = write_all(t, data, n) && fsync(t) == 0;
    ok = close(t) == 0 && ok;
    ok = ok && rename(tmp, path) == 0;
    if (!ok) {
        unlink(tmp);
        return kKirjoitusVirhe;
    }
    char dir[PATH_MAX + 16];
    snprintf(dir, sizeof dir, "%.*s", dir_len > 0 ? dir_len : 1, dir_len > 0 ? path : ".");
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
    return kTallennettu;
}

}  // namespace

Tallennus kirjoita_veikkaus(const char* file_name, const char* name, const Cell* predictions) {
    char data[512];
    size_t n = format_prediction(data, sizeof data, name, predictions);
    char path[PATH_MAX];
    if (!final_target(file_name, path, sizeof path)) return kAvausVirhe;
    // A signal that ends the program waits until the save is whole, so no
    // temporary file is left behind.
    scr::HoldSignals hold;
    return replace_file(path, data, n);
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
        con_print(kKoko);
        exit(0);
    }
    wm_handle window = nullptr;
    if (wm_init(1024))
        window = wm_create((w - form::kWidth) / 2, (h - form::kHeight) / 2, (w + form::kWidth) / 2,
                           (h + form::kHeight) / 2, 0, 7, 7);
    if (!window) {
        wm_exit();
        con_print(kIkkunaVirhe);
        exit(0);
    }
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

// The file name as typed on the command line, in the form's CP850, so that
// it shows on the screen as it was typed.
void in_cp850(const char* typed, char* out, size_t size) {
    size_t n = 0, len = strlen(typed), used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(typed);
    for (size_t i = 0; i < len && n < size - 1; i += used) {
        int c = charset::from_terminal(p + i, len - i, &used);
        if (c < 0) {  // the name ends inside a character
            c = '?';
            used = len - i;
        }
        out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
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
            char shown[kFileNameMax + 1];
            in_cp850(file_name, shown, sizeof shown);
            snprintf(buf, size, result == kAvausVirhe ? kAvausViesti : kKirjoitusViesti, shown);
            saved = virhe(window, buf);
        }
    }
    return saved;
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
    setlocale(LC_ALL, "");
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

    int row = 0, column = 0, saved = 0;
    for (;;) {
        int k = _read_kbd(0, 1, 0);
        if (k == 0) k = _read_kbd(0, 1, 0);
        kasittele(k, &row, &column, predictions, results);
        if (piirtoavain(k)) uudelleenpiirto(window, predictions, results, row, buf, sizeof buf);
        wm_gotoxy(window, form::kCursorColumn[column], form::place_row(row));
        if (k == key::kEsc) saved = talleta(window, file_name, name, predictions, buf, sizeof buf);
        if ((k == key::kEsc && saved == 1) || k == key::kAltX) break;
    }

    wm_exit();
    v_clear();
    v_attrib(saved_attr);
    v_gotoxy(0, 1);
    if (saved) con_print(kKirjoitettu, file_name);
    else con_print(kEiTalletettu);
    return 0;
}
#endif
