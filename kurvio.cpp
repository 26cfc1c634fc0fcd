// Kurvio: predict the first six places of a race, see each row's forecast
// and, once the race is run, the points scored; Esc saves the prediction.
//
// Every text here is CP850, one byte per character (ä is \x84, ö is \x94),
// as the files hold them; the screen layer converts at the terminal's edge.
#include "kurvio.h"
#include "tekstit.h"

#include "charset.h"
#include "console.h"
#include "signals.h"
#include "textbuf.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A Cell's driver number. A Cell holds only digits: read as written.
int driver(const Cell cell) {
    int n = 0;
    for (int i = 0; i < 2 && cell[i] >= '0' && cell[i] <= '9'; ++i) n = n * 10 + (cell[i] - '0');
    return n;
}

// Whether two Cells hold the same text. Cells are compared in place, in
// the key loop's every redraw: a library call for three bytes was
// measurable there.
bool same_cell(const Cell a, const Cell b) {
    for (std::size_t i = 0; i < sizeof(Cell); ++i) {
        if (a[i] != b[i]) return false;
        if (!a[i]) return true;
    }
    return true;
}

}  // namespace

// ---- Scoring ------------------------------------------------------------------

// Every score is the same double on every machine: each operation rounded
// to a double as it is done. Where the unit works in more bits (32-bit
// x86's x87: FLT_EVAL_METHOD 2) a result goes through memory as a double
// before it is used again; each one here is exact in the x87's 64 bits, so
// that store is its one rounding, as a double unit rounds it.
namespace {

double as_double(double v) {
#if FLT_EVAL_METHOD == 0
    return v;
#else
    volatile double stored = v;
    return stored;
#endif
}

}  // namespace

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
    if (same_cell(p, results[row])) return rivin_ennuste(predictions, row);
    double points = 0.0;
    // No break: when the driver stands in several results, the highest place decides.
    for (int i = 0; i < kPlaces; ++i)
        if (same_cell(results[i], p)) points = vpisteet(i + 1, row + 1);
    return points;
}

// Exact where the form's scores lie, at 0 and from 0.5 up: there a
// double's fraction is a whole number of 2^-53, so it is split off and
// scaled without error and rounded as printf rounds, half to even.
void pisteteksti(char* out, size_t size, int width, double value) {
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
    // Written from the right end: the tenth, the point, the whole part's
    // digits, then blanks; a number wider than the field is as printf has it.
    if (width < 3 || static_cast<size_t>(width) >= size) {
        snprintf(out, size, "%*.1f", width, value);
        return;
    }
    char* p = out + width;
    *p = '\0';
    *--p = static_cast<char>('0' + tenth);
    *--p = '.';
    do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole && p > out);
    if (whole) {
        snprintf(out, size, "%*.1f", width, value);
        return;
    }
    while (p > out) *--p = ' ';
}

// ---- Editing -----------------------------------------------------------------

bool muokkaa(char* cell, int k) {
    size_t len = !cell[0] ? 0 : !cell[1] ? 1 : 2;  // a Cell holds two characters at most
    bool grows = (len == 0 && k >= '1' && k <= '9') ||
                 (len == 1 && cell[0] == '2' && k >= '0' && k <= '6') ||
                 (len == 1 && cell[0] == '1' && k >= '0' && k <= '9');
    if (grows) {
        cell[len] = static_cast<char>(k);
        cell[len + 1] = '\0';
        return true;
    }
    if ((k == key::kDelete || k == key::kBackspace) && len > 0) {
        cell[len - 1] = '\0';
        return true;
    }
    return false;
}

bool piirtoavain(int k) {
    const Nappain* n = nappain(k);
    return n && n->piirtaa;
}

namespace {

// What key k, whose row n is, does to the cursor or the Cell under it; the
// key loop, which has looked the row up already, comes here directly.
void act(const Nappain& n, int k, int* row, int* column, Cell* predictions, Cell* results) {
    switch (n.teko) {
    case kYlos:
        if (*row > 0) --*row;
        break;
    case kAlas:
        if (*row < kPlaces - 1) ++*row;
        break;
    case kOikealle:
        *column = 1;
        break;
    case kVasemmalle:
        *column = 0;
        break;
    case kMuokkaa:
        muokkaa(*column == 0 ? predictions[*row] : results[*row], k);
        break;
    case kTalleta:
    case kPoistu:
        break;  // the key loop's own
    }
}

}  // namespace

void kasittele(int k, int* row, int* column, Cell* predictions, Cell* results) {
    if (const Nappain* n = nappain(k)) act(*n, k, row, column, predictions, results);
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
    scr::TextBuf(piece, sizeof piece).add(text, first);
    keskiteksti(window, piece, row);
    scr::TextBuf(piece, sizeof piece).add(text + rest);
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
        con_print(teksti::kLiianPieni);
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
        con_print(teksti::kIkkunaVirhe);
        exit(0);
    }
    // On a resize, too; on a screen too small for it the size text shows instead.
    wm_keep_centred(window, form::kWidth, form::kHeight, teksti::kLiianPieni);
    wm_clear(window);
    wm_cursor(window);
    wm_open(window);
    keskiteksti(window, teksti::kOtsikko, form::kTitleRow);
    for (const form::Column& c : form::kColumns) wm_puts_at(window, c.header_at, form::kHeaderRow, c.header);
    keskiteksti(window, teksti::kVeikkaaja, form::kNameLabelRow);
    keskiteksti(window, name, form::kNameRow);
    keskiteksti(window, teksti::kEscOhje, form::kEscHelpRow);
    keskiteksti(window, teksti::kAltXOhje, form::kAltXHelpRow);
    static_assert(kPlaces <= 9, "a place's number is one digit");
    for (int i = 0; i < kPlaces; ++i) {
        const char number[] = {static_cast<char>('1' + i), '\0'};  // not by printf, ten times its cost
        wm_puts_at(window, form::kPlaceNumberColumn, form::place_row(i), number);
    }
    wm_gotoxy(window, form::kCursorColumn[0], form::place_row(0));
    return window;
}

namespace {

using form::ColumnId;

// `value` with one decimal, right-aligned in `width` columns, or blanks.
void score_text(char* out, size_t size, int width, double value) {
    if (value != kBlank) {
        pisteteksti(out, size, width, value);
    } else if (static_cast<size_t>(width) < size) {
        memset(out, ' ', static_cast<size_t>(width));
        out[width] = '\0';
    }
}

// The field of column c on place row `row`, if it does not show `value` yet.
// Whether it changed.
bool score_field(wm_handle window, ColumnId c, int row, double value, double* shown, char* buf, size_t size) {
    if (*shown == value) return false;
    *shown = value;
    score_text(buf, size, form::kColumns[c].width, value);
    wm_puts_at(window, form::kColumns[c].at, form::place_row(row), buf);
    return true;
}

// A Cell right-aligned in `width` columns, without an end mark; filled from
// its right end (a library fill and copy cost more than the field).
void cell_text(char* out, size_t width, const char* cell) {
    size_t len = strlen(cell);
    for (size_t i = width; i-- > 0;) out[i] = len > 0 ? cell[--len] : ' ';
}

// A result's field.
void result_field(wm_handle window, int row, const char* cell, char* buf, size_t size) {
    auto width = static_cast<size_t>(form::kColumns[form::kResult].width);
    if (width >= size) return;
    cell_text(buf, width, cell);
    buf[width] = '\0';
    wm_puts_at(window, form::kResultColumn, form::place_row(row), buf);
}

// Row `row`'s points, figured from its prediction and the results; whether
// they changed.
bool points_field(wm_handle window, const Cell* predictions, const Cell* results, int row, Naytto* shown,
                  char* buf, size_t size) {
    double value = predictions[row][0] ? rivin_pisteet(predictions, results, row) : kBlank;
    return score_field(window, form::kPoints, row, value, &shown->scores[1][row], buf, size);
}

// The sum of the scores shown in a column, in row order, a blank counting
// as nothing: the same sum as from the Cells, since each shows its row's
// score as it stands.
double column_total(const double* scores) {
    double total = 0.0;
    for (int i = 0; i < kPlaces; ++i)
        if (scores[i] != kBlank) total = as_double(total + scores[i]);
    return total;
}

// A total, shown only while it is greater than 0.
void total_field(wm_handle window, ColumnId c, double value, double* shown, char* buf, size_t size) {
    if (!(value > 0)) value = kBlank;
    if (*shown == value) return;
    *shown = value;
    score_text(buf, size, form::kTotalWidth, value);
    wm_puts_at(window, form::total_at(c), form::kTotalsRow, buf);
}

// Row `row`'s prediction and its forecast, which changes with it, as one
// text from the prediction's column to the forecast's end.
void prediction_fields(wm_handle window, const Cell* predictions, int row, Naytto* shown, char* buf, size_t size) {
    using form::kColumns;
    constexpr auto width = static_cast<size_t>(kColumns[form::kPrediction].width);
    constexpr auto score_at = static_cast<size_t>(kColumns[form::kForecast].at - form::kPredictionColumn);
    if (score_at + static_cast<size_t>(kColumns[form::kForecast].width) >= size) return;
    double forecast = predictions[row][0] ? rivin_ennuste(predictions, row) : kBlank;
    shown->scores[0][row] = forecast;
    cell_text(buf, width, predictions[row]);
    for (size_t i = width; i < score_at; ++i) buf[i] = ' ';
    score_text(buf + score_at, size - score_at, kColumns[form::kForecast].width, forecast);
    wm_puts_at(window, form::kPredictionColumn, form::place_row(row), buf);
}

}  // namespace

void ensimmainen_naytto(wm_handle window, const Cell* predictions, Naytto* shown, char* buf, size_t size) {
    for (int i = 0; i < kPlaces; ++i)
        if (predictions[i][0]) prediction_fields(window, predictions, i, shown, buf, size);
    total_field(window, form::kForecast, column_total(shown->scores[0]), &shown->totals[0], buf, size);
}

namespace {

// Blanks what the messages shown since the last redraw used: only their
// columns while they kept to the message line, so that no more is drawn.
void clear_message(wm_handle window, Naytto* shown) {
    // Where the message stood is not known, too: both rows go whole.
    if (shown->message_wide || shown->message_from >= shown->message_to) {
        wm_del_char(window, 0, form::kMessageRow, form::kWidth);
        wm_del_char(window, 0, form::kMessageRow + 1, form::kWidth);
    } else {
        wm_del_char(window, shown->message_from, form::kMessageRow, form::kWidth - shown->message_from);
    }
    shown->message = shown->message_wide = false;
    shown->message_from = form::kWidth;
    shown->message_to = 0;
}

// Shows `text` as the message and notes where it stands.
int show_message(wm_handle window, const char* text, Naytto* shown) {
    if (shown) {
        auto len = static_cast<int>(strlen(text));
        int from = (form::kWidth - len) / 2;
        if (len > form::kWidth) {
            shown->message_wide = true;
        } else {
            shown->message_from = std::min(shown->message_from, from);
            shown->message_to = std::max(shown->message_to, from + len);
        }
        shown->message = true;
    }
    return virhe(window, text);
}

}  // namespace

// Everything the form shows follows from the Cells, and only the Cell the
// key edited has changed since the last redraw: so only what depends on it
// is figured and written. A prediction scores on its own row only; a result
// can score on any row; the points total changes only with a row's points.
// The first redraw brings up the points column.
void uudelleenpiirto(wm_handle window, const Cell* predictions, const Cell* results, int row, int edited,
                     Naytto* shown, char* buf, size_t size) {
    if (edited == 0) {
        prediction_fields(window, predictions, row, shown, buf, size);
        total_field(window, form::kForecast, column_total(shown->scores[0]), &shown->totals[0], buf, size);
    } else if (edited == 1) {
        result_field(window, row, results[row], buf, size);
    }
    bool points = false;
    if (!shown->redrawn || edited == 1) {
        for (int i = 0; i < kPlaces; ++i)
            points = points_field(window, predictions, results, i, shown, buf, size) || points;
    } else if (edited == 0) {
        points = points_field(window, predictions, results, row, shown, buf, size);
    }
    if (points) total_field(window, form::kPoints, column_total(shown->scores[1]), &shown->totals[1], buf, size);
    shown->redrawn = true;
    if (shown->message) clear_message(window, shown);
}

namespace {

// The characters of a file name that fit on the message row in `message`
// beside what stands before its "%s" and the quote after it, so that the
// verdict always fits on the row below.
constexpr size_t name_room(const char* message) {
    size_t before = 0;
    while (message[before] != '%') ++before;
    return form::kWidth - before - 1;
}

// The file name as the save's `message` shows it: as typed, in the form's
// CP850; a name longer than its room keeps its start and its end around "...".
std::string shown_name(const char* file_name, const char* message) {
    const size_t room = name_room(message), head = (room - 3) / 2, tail = room - 3 - head;
    std::string s = charset::from_terminal(file_name, strlen(file_name));
    if (s.size() <= room) return s;
    return s.substr(0, head) + "..." + s.substr(s.size() - tail);
}

}  // namespace

int talleta(wm_handle window, const char* file_name, const char* name, const Cell* predictions,
            char* buf, size_t size, Naytto* shown) {
    int saved = 1;
    for (int i = 0; i < kPlaces && saved; ++i)
        if (!predictions[i][0]) saved = show_message(window, teksti::kSijojaPuuttuu, shown);
    if (saved)
        for (int i = 0; i < kPlaces - 1 && saved; ++i)
            for (int j = i + 1; j < kPlaces && saved; ++j)
                if (same_cell(predictions[i], predictions[j]))
                    saved = show_message(window, teksti::kKuljettajaToistuu, shown);
    if (saved) {
        Tallennus result = kirjoita_veikkaus(file_name, name, predictions);
        if (result != kTallennettu) {
            const char* message = result == kAvausVirhe ? teksti::kAvausEpaonnistui : teksti::kKirjoitusEpaonnistui;
            scr::TextBuf(buf, size).fill(message, shown_name(file_name, message).c_str());
            saved = show_message(window, buf, shown);
        }
    }
    return saved;
}

// ---- The key loop ----------------------------------------------------------------

int avainsilmukka(wm_handle window, Cell* predictions, Cell* results, Naytto* shown,
                  const char* file_name, const char* name, char* buf, size_t size) {
    int row = 0, column = 0;
    for (;;) {
        int k = _read_kbd(0, 1, 0);
        if (k == scr::kStop) k = key::kAltX;  // Ctrl-C, or nobody left to type: leave unsaved
        else if (k == 0) k = _read_kbd(0, 1, 0);
        const Nappain* n = nappain(k);
        if (!n) continue;
        if (n->teko == kPoistu) return 0;
        // While the size text stands instead of the form, only leaving acts:
        // nothing is edited or saved unseen.
        if (!wm_shown(window)) continue;
        if (n->teko == kTalleta) {
            // A refused save has noted its message in shown, for the redraw to clear.
            if (talleta(window, file_name, name, predictions, buf, size, shown)) return 1;
            continue;
        }
        int edited = -1;  // the column whose Cell the key changed
        if (n->teko == kMuokkaa) {
            if (muokkaa(column == 0 ? predictions[row] : results[row], k)) edited = column;
        } else {
            act(*n, k, &row, &column, predictions, results);
        }
        // A key that changed no Cell changes nothing a redraw would show,
        // once the results column is up and no message stands.
        if (n->piirtaa && (edited >= 0 || !shown->redrawn || shown->message))
            uudelleenpiirto(window, predictions, results, row, edited, shown, buf, size);
        wm_gotoxy(window, form::kCursorColumn[column], form::place_row(row));
    }
}

// ---- The run -------------------------------------------------------------------

bool ota_naytto(int* saved_attr) {
    int ready = v_init();
    if (ready != 1) {
        con_print(ready == scr::kNoTerminal ? teksti::kEiPaatetta : teksti::kEiKohdistinta);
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
    if (saved) con_print(teksti::kTalletettu, file_name);
    else con_print(teksti::kEiTalletettu);
}

bool luenimi(char* name) {
    if (lue_nimitiedosto(name)) return true;
    int len;
    do {
        con_print(teksti::kNimiKysymys);
        len = con_read_line(STDIN_FILENO, name, kNameMax + 1);
        if (len == 0) {
            con_print("\n");  // input ended: no name, no name file
            return false;
        }
    } while (len == 1 && name[0] == '\n');  // nothing before the line end: ask again
    // Only a name file that cannot be opened ends the run. One that opened
    // but took no name (a full disk, a size limit) is left as it was, and
    // the name serves this run; the next run asks again.
    if (kirjoita_nimitiedosto(name, len) == kAvausVirhe) {
        con_print(teksti::kNimitiedostoVirhe);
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
    // Only the terminal's charset is taken from the locale: numbers keep
    // their decimal point, as the form and the files are written.
    charset::init();
    // These two words answer and end, as everywhere; a file of either name
    // is reached as ./--help.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0)) {
        if (argv[1][2] == 'h') {
            con_print(teksti::kKaytto);
            con_print(teksti::kOhje);
        } else {
            con_print("kurvio " KURVIO_VERSION "\n");
        }
        return 0;
    }
    if (argc > 2 || (argc == 2 && strlen(argv[1]) > kFileNameMax)) {
        con_print(teksti::kKaytto);
        return 0;
    }
    // A locale without a charset: the terminal is asked before the name
    // question, where the console is that terminal.
    scr::ask_charset();
    char name[kNameBuffer];
    if (!luenimi(name)) return 0;
    char file_name[kFileNameMax + 1];
    scr::TextBuf(file_name, sizeof file_name).add(argc == 2 ? argv[1] : teksti::kOletustiedosto);
    Cell predictions[kPlaces] = {};
    Cell results[kPlaces] = {};
    char buf[kMessageBuffer];
    if (!lue_veikkaus(file_name, predictions, buf, sizeof buf)) {
        con_print(teksti::kLukuvirhe, file_name);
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
