// Kurvio: predict the first six places of a race, see each row's forecast
// and, once the race is run, the points scored; Esc saves the prediction.
//
// Every text here is CP850, one byte per character (ä is \x84, ö is \x94),
// as the files hold them; the screen layer converts at the terminal's edge.
#include "kurvio.h"

#include "charset.h"
#include "console.h"
#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kKoko[] = "Vaadittu n\x84yt\x94n minimikoko on 40*20 merkki\x84";
const char kIkkunaVirhe[] = "Ikkunan luominen ep\x84onnistui.\n";
const char kKaikkia[] = "Kaikkia sijoja ei ole veikattu";
const char kSama[] = "Sama kuljettaja useammilla sijoilla";
const char kAvausViesti[] = "Tiedoston '%s' avaaminen ep\x84onnistui";
const char kKirjoitusViesti[] = "Tiedoston '%s' kirjoittaminen ep\x84onnistui";


// A Cell's driver number: its one or two digits read in place, anything
// else the library's way.
int driver(const char* cell) {
    auto tens = static_cast<unsigned>(cell[0] - '0'), ones = static_cast<unsigned>(cell[1] - '0');
    if (tens < 10 && !cell[1]) return static_cast<int>(tens);
    if (tens < 10 && ones < 10 && !cell[2]) return static_cast<int>(tens * 10 + ones);
    return atoi(cell);
}

// Whether two Cells hold the same text; what follows the end does not count.
bool same_cell(const char* a, const char* b) {
    return a[0] == b[0] && (!a[0] || (a[1] == b[1] && (!a[1] || a[2] == b[2])));
}

}  // namespace

// ---- Scoring ------------------------------------------------------------------

// Every score is the same double on every machine: each operation rounded
// to a double as it is done. Where the unit works in more bits (32-bit
// x86's x87: FLT_EVAL_METHOD 2) a result goes through memory as a double
// before it is used again; each one here is exact in the x87's 64 bits, so
// that store is its one rounding, as a double unit rounds it.
inline double as_double(double v) {
#if FLT_EVAL_METHOD == 0
    return v;
#else
    volatile double stored = v;
    return stored;
#endif
}

// Repeated multiplication on purpose: the scores are defined by it, and for
// large n it differs in the last bit from a library power function.
double dpow(double x, int n) {
    if (n <= 0) return 1.0;
    double r = x;
    for (int i = 1; i < n; ++i) r = as_double(r * x);
    return r;
}

double pisteet(int place, int driver_number) {
    return as_double(as_double(3 * dpow(1.25, abs(place - driver_number))) + (place - 1) / 2.0);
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
        if (predictions[i][0]) total = as_double(total + rivin_ennuste(predictions, i));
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

// Exact where the form's scores lie, at 0 and from 0.5 up: there a
// double's fraction is a whole number of 2^-53, so it is split off and
// scaled without error and rounded as printf rounds, half to even.
void score_text(char* out, size_t size, int width, double value) {
    constexpr double kTwo53 = 9007199254740992.0;
    if (!(value == 0 || (value >= 0.5 && value < 1e15))) {
        snprintf(out, size, "%*.1f", width, value);
        return;
    }
    auto whole = static_cast<uint64_t>(value);
    auto fraction = static_cast<uint64_t>((value - static_cast<double>(whole)) * kTwo53);
    uint64_t tenths = fraction * 10, rest = tenths & ((uint64_t{1} << 53) - 1);
    uint64_t tenth = tenths >> 53, half = uint64_t{1} << 52;
    if (rest > half || (rest == half && (tenth & 1))) ++tenth;
    if (tenth == 10) {
        tenth = 0;
        ++whole;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole);
    int pad = std::max(width - (n + 2), 0);
    if (static_cast<size_t>(pad + n + 2) >= size) {
        snprintf(out, size, "%*.1f", width, value);
        return;
    }
    char* p = out;
    for (int i = 0; i < pad; ++i) *p++ = ' ';
    while (n > 0) *p++ = digits[--n];
    *p++ = '.';
    *p++ = static_cast<char>('0' + tenth);
    *p = '\0';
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

// ---- The form ------------------------------------------------------------------

void keskiteksti(wm_handle window, const char* text, int row) {
    size_t len = strlen(text);
    if (len <= form::kWidth) {
        wm_puts_at(window, static_cast<int>(form::kWidth - len) / 2, row, text);
        return;
    }
    // Too long for one row: broken where the screen breaks rows, the rest
    // centred on the row below; what is left is cut.
    size_t rest = 0;
    size_t first = wm_row_length(text, len, form::kWidth, &rest);
    char piece[form::kWidth + 1];
    memcpy(piece, text, first);
    piece[first] = '\0';
    keskiteksti(window, piece, row);
    snprintf(piece, sizeof piece, "%s", text + rest);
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
    for (const form::Column& c : form::kColumns) wm_puts_at(window, c.header_at, form::kHeaderRow, c.header);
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

namespace {

using form::ColumnId;

// A score with one decimal, right-aligned in `width` columns, or blanks.
void write_score(wm_handle window, int x, int y, int width, double value, char* buf, size_t size) {
    if (value != kBlank) {
        score_text(buf, size, width, value);
    } else if (static_cast<size_t>(width) < size) {
        memset(buf, ' ', static_cast<size_t>(width));
        buf[width] = '\0';
    }
    wm_puts_at(window, x, y, buf);
}

// The field of column c on place row `row`, if it does not show `value` yet.
void score_field(wm_handle window, ColumnId c, int row, double value, double* shown, char* buf, size_t size) {
    if (*shown == value) return;
    *shown = value;
    write_score(window, form::kColumns[c].at, form::place_row(row), form::kColumns[c].width, value, buf, size);
}

// A Cell right-aligned in its field, which is at least as wide; whether it changed.
bool driver_field(wm_handle window, ColumnId c, int row, const char* cell, Cell* shown, char* buf, size_t size) {
    if (same_cell(*shown, cell)) return false;
    memcpy(*shown, cell, sizeof(Cell));
    auto width = static_cast<size_t>(form::kColumns[c].width), len = strlen(cell);
    if (width >= size) return true;
    // A field is a few columns wide: filled in place.
    for (size_t i = 0; i < width - len; ++i) buf[i] = ' ';
    for (size_t i = 0; i <= len; ++i) buf[width - len + i] = cell[i];
    wm_puts_at(window, form::kColumns[c].at, form::place_row(row), buf);
    return true;
}

// Row `row`'s points, figured again only when its prediction or the results
// changed since they were shown; the points.
double points_field(wm_handle window, const Cell* predictions, const Cell* results, int row, bool results_changed,
                    Naytto* shown, char* buf, size_t size) {
    double* points = &shown->scores[1][row];
    if (results_changed || memcmp(predictions[row], shown->scored[row], sizeof(Cell)) != 0) {
        memcpy(shown->scored[row], predictions[row], sizeof(Cell));
        double value = predictions[row][0] ? rivin_pisteet(predictions, results, row) : kBlank;
        score_field(window, form::kPoints, row, value, points, buf, size);
    }
    return *points == kBlank ? 0.0 : *points;
}

// A total, shown only while it is greater than 0.
void total_field(wm_handle window, ColumnId c, double value, double* shown, char* buf, size_t size) {
    if (!(value > 0)) value = kBlank;
    if (*shown == value) return;
    *shown = value;
    write_score(window, form::total_at(c), form::kTotalsRow, form::kTotalWidth, value, buf, size);
}

// Row `row`'s prediction and its forecast.
void prediction_fields(wm_handle window, const Cell* predictions, int row, Naytto* shown, char* buf, size_t size) {
    driver_field(window, form::kPrediction, row, predictions[row], &shown->cells[0][row], buf, size);
    double forecast = predictions[row][0] ? rivin_ennuste(predictions, row) : kBlank;
    score_field(window, form::kForecast, row, forecast, &shown->scores[0][row], buf, size);
}

}  // namespace

void ensimmainen_naytto(wm_handle window, const Cell* predictions, Naytto* shown, char* buf, size_t size) {
    for (int i = 0; i < kPlaces; ++i)
        if (predictions[i][0]) prediction_fields(window, predictions, i, shown, buf, size);
    total_field(window, form::kForecast, ennuste_yhteensa(predictions), &shown->totals[0], buf, size);
}

namespace {

// Blanks what the messages shown since the last redraw used: only their
// columns while they kept to the message line, so that no more is drawn.
void poista_viesti(wm_handle window, Naytto* shown) {
    // Where the message stood is not known, too: both rows go whole.
    if (shown->message_wide || shown->message_from >= shown->message_to) {
        wm_del_char(window, 0, form::kMessageRow, form::kWidth);
        wm_del_char(window, 0, form::kMessageRow + 1, form::kWidth);
    } else {
        wm_del_char(window, shown->message_from, form::kMessageRow, form::kWidth - shown->message_from);
    }
    shown->message = shown->message_wide = false;
    shown->message_from = shown->message_to = 0;
}

// Shows `text` as the message and notes where it stands.
int viesti(wm_handle window, const char* text, Naytto* shown) {
    if (shown) {
        auto len = static_cast<int>(strlen(text));
        int from = (form::kWidth - len) / 2;
        if (len > form::kWidth) {
            shown->message_wide = true;
        } else if (!shown->message || shown->message_from >= shown->message_to) {
            shown->message_from = from;
            shown->message_to = from + len;
        } else {
            shown->message_from = std::min(shown->message_from, from);
            shown->message_to = std::max(shown->message_to, from + len);
        }
        shown->message = true;
    }
    return virhe(window, text);
}

}  // namespace

// Writes only the fields whose text changes: the current row's prediction,
// every row's result and points, the totals; then the message line goes.
void uudelleenpiirto(wm_handle window, const Cell* predictions, const Cell* results, int row,
                     Naytto* shown, char* buf, size_t size) {
    prediction_fields(window, predictions, row, shown, buf, size);
    total_field(window, form::kForecast, ennuste_yhteensa(predictions), &shown->totals[0], buf, size);
    bool results_changed = !shown->redrawn;
    for (int i = 0; i < kPlaces; ++i)
        results_changed = driver_field(window, form::kResult, i, results[i], &shown->cells[1][i], buf, size) ||
                          results_changed;
    double points_total = 0.0;
    for (int i = 0; i < kPlaces; ++i)
        points_total = as_double(points_total + points_field(window, predictions, results, i, results_changed, shown,
                                                             buf, size));
    total_field(window, form::kPoints, points_total, &shown->totals[1], buf, size);
    shown->redrawn = true;
    if (shown->message) poista_viesti(window, shown);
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
            char* buf, size_t size, Naytto* shown) {
    int saved = 1;
    for (int i = 0; i < kPlaces && saved; ++i)
        if (!predictions[i][0]) saved = viesti(window, kKaikkia, shown);
    if (saved)
        for (int i = 0; i < kPlaces - 1 && saved; ++i)
            for (int j = i + 1; j < kPlaces && saved; ++j)
                if (strcmp(predictions[i], predictions[j]) == 0) saved = viesti(window, kSama, shown);
    if (saved) {
        Tallennus result = kirjoita_veikkaus(file_name, name, predictions);
        if (result != kTallennettu) {
            std::string named = shown_name(file_name);
            snprintf(buf, size, result == kAvausVirhe ? kAvausViesti : kKirjoitusViesti, named.c_str());
            saved = viesti(window, buf, shown);
        }
    }
    return saved;
}

// ---- The key loop ----------------------------------------------------------------

int avainsilmukka(wm_handle window, Cell* predictions, Cell* results, Naytto* shown,
                  const char* file_name, const char* name, char* buf, size_t size) {
    int row = 0, column = 0, saved = 0;
    for (;;) {
        int k = _read_kbd(0, 1, 0);
        if (k == scr::kStop) k = key::kAltX;  // Ctrl-C, or nobody left to type: leave unsaved
        else if (k == 0) k = _read_kbd(0, 1, 0);
        char* cell = column == 0 ? predictions[row] : results[row];
        Cell was;
        memcpy(was, cell, sizeof was);
        kasittele(k, &row, &column, predictions, results);
        // A key that changed no Cell changes nothing a redraw would show,
        // once the results column is up and no message stands.
        bool changed = !same_cell(was, cell) || !shown->redrawn || shown->message;
        if (piirtoavain(k) && changed) uudelleenpiirto(window, predictions, results, row, shown, buf, size);
        wm_gotoxy(window, form::kCursorColumn[column], form::place_row(row));
        if (k == key::kEsc) {
            saved = talleta(window, file_name, name, predictions, buf, size, shown);
            shown->message = shown->message || !saved;
        }
        if ((k == key::kEsc && saved == 1) || k == key::kAltX) return saved;
    }
}

// ---- The run -------------------------------------------------------------------

bool ota_naytto(int* saved_attr) {
    static const char kEiPaatetta[] = "Kurvio tarvitsee p\x84\x84tteen.\n";
    static const char kEiKohdistinta[] = "P\x84\x84te ei osaa siirt\x84\x84 kohdistinta.\n";
    int ready = v_init();
    if (ready != 1) {
        con_print(ready == scr::kNoTerminal ? kEiPaatetta : kEiKohdistinta);
        return false;
    }
    *saved_attr = v_getattr();
    v_clear();
    return true;
}

void palauta_naytto(int saved_attr, int saved, const char* file_name) {
    wm_exit();
    v_clear();
    v_attrib(saved_attr);
    v_gotoxy(0, 1);
    con_begin();
    if (saved) con_print("Veikkaus kirjoitettu tiedostoon '%s'.\n", file_name);
    else con_print("Veikkausta ei talletettu\n");
}

bool luenimi(char* name) {
    static const char kKysymys[] = "Veikkaajan etu- ja sukunimi: ";
    static const char kNimiVirhe[] = "Nimitiedoston kurvio.cfg avaaminen ep\x84onnistui.\n";
    if (lue_nimitiedosto(name)) return true;
    int len;
    do {
        con_print(kKysymys);
        len = con_read_line(STDIN_FILENO, name, kNameMax + 1);
        if (len == 0) {
            con_print("\n");  // input ended: no name, no name file
            return false;
        }
    } while (len == 1 && name[0] == '\n');  // nothing before the line end: ask again
    if (kirjoita_nimitiedosto(name, len) != kTallennettu) {
        con_print(kNimiVirhe);
        return false;
    }
    if (name[len - 1] == '\n') name[len - 1] = '\0';
    return true;
}

#ifndef KURVIO_NO_MAIN
int main(int argc, char** argv) {
    // Before anything is asked or printed: a signal that ends the run ends
    // it with status 0, and a closed output is a failed write.
    scr::install_handlers();
    static const char kOletustiedosto[] = "veikkaus.txt";
    static const char kKaytto[] = "K\x84ytt\x94: kurvio <veikkaustiedosto>\n";
    // What --help prints after the usage line.
    static const char kOhje[] =
        "Veikkaa kilpailun kuusi ensimm\x84ist\x84 sijaa (kuljettajat 1-26) ja n\x84" "e pisteet.\n"
        "Veikkaustiedosto on valinnainen; ilman sit\x84 se on veikkaus.txt.\n"
        "\n"
        "N\x84pp\x84imet:\n"
        "  numerot             kuljettajan numero kentt\x84\x84n\n"
        "  nuolet, Enter       kent\x84st\x84 toiseen\n"
        "  askelpalautin, Del  viimeinen numero pois\n"
        "  Esc                 tarkista, talleta ja poistu\n"
        "  Alt-X               poistu tallettamatta\n"
        "\n"
        "Tiedostot nykyisess\x84 hakemistossa:\n"
        "  kurvio.cfg          veikkaajan nimi\n"
        "  veikkaus.txt        veikkaus, ellei muuta tiedostoa anneta\n"
        "\n"
        "Viivalla alkava nimi on tiedosto: kurvio -h avaa tiedoston -h, kuten ./-h.\n"
        "Tiedosto nimelt\x84 --help tai --version polun kanssa: kurvio ./--help\n"
        "\n"
        "  kurvio --version    ohjelman versio\n"
        "  man kurvio          koko ohje\n"
        "\n"
        "Paluuarvo on aina 0, my\x94s virheen j\x84lkeen.\n";
    static const char kLukuvirhe[] =
        "Virhe veikkaustiedoston luvussa, tarkista tai poista tiedosto '%s'.\n";
    // Only the terminal's charset is taken from the locale: numbers keep
    // their decimal point, as the form and the files are written.
    charset::init();
    // These two words answer and end, as everywhere; a file of either name
    // is reached as ./--help.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0)) {
        if (argv[1][2] == 'h') {
            con_print(kKaytto);
            con_print(kOhje);
        } else {
            con_print("kurvio " KURVIO_VERSION "\n");
        }
        return 0;
    }
    if (argc > 2 || (argc == 2 && strlen(argv[1]) > kFileNameMax)) {
        con_print(kKaytto);
        return 0;
    }
    // A locale without a charset: the terminal is asked before the name
    // question, where the console is that terminal.
    scr::ask_charset();
    char name[kNameBuffer];
    if (!luenimi(name)) return 0;
    char file_name[kFileNameMax + 1];
    snprintf(file_name, sizeof file_name, "%s", argc == 2 ? argv[1] : kOletustiedosto);
    Cell predictions[kPlaces] = {};
    Cell results[kPlaces] = {};
    char buf[kMessageBuffer];
    if (!lue_veikkaus(file_name, predictions, buf, sizeof buf)) {
        con_print(kLukuvirhe, file_name);
        return 0;
    }

    scr::set_alt_letters(kAltLetters);
    int saved_attr;
    if (!ota_naytto(&saved_attr)) return 0;
    wm_handle window = init_window(name);
    Naytto shown;
    ensimmainen_naytto(window, predictions, &shown, buf, sizeof buf);

    int saved = avainsilmukka(window, predictions, results, &shown, file_name, name, buf, sizeof buf);

    palauta_naytto(saved_attr, saved, file_name);
    return 0;
}
#endif
