// The prediction game's plain pieces: scoring, cell editing, the key loop's
// dispatch and the form. main() in kurvio.cpp ties them to the screen and
// to the two files (files.h).
#pragma once
#include <cstddef>
#include <cstdio>

#include "files.h"
#include "screen.h"

// Where things stand on the form, in window columns and rows from 0. The
// form is 40 x 20; its window is one larger each way, the last column and
// row blank, and centring is reckoned on the 40 x 20.
namespace form {
constexpr int kWidth = 40, kHeight = 20;
constexpr int kTitleRow = 1, kHeaderRow = 3, kNameLabelRow = 12, kNameRow = 13;
constexpr int kEscHelpRow = 15, kAltXHelpRow = 16;
constexpr int kFirstPlaceRow = 4;               // place p on row p + 3
constexpr int kTotalsRow = 10;
constexpr int kMessageRow = 18;

// How a field's value is written, right-aligned in the field's width: the
// place number ("%d"), a driver's Cell ("%2s"), a score with one decimal
// ("%6.1f").
enum Kind { kNumber, kDriver, kScore };
// The number columns, left to right: the header word and where it starts,
// the field below it on every place row and how that is written. Moving a
// column is one line here: the cursor, the totals and the header follow.
struct Column {
    const char* header;
    int header_at;
    int at, width;
    Kind kind;
};
enum ColumnId { kPlace, kPrediction, kForecast, kResult, kPoints, kColumnCount };
inline constexpr Column kColumns[kColumnCount] = {
    {"Sija", 2, 4, 1, kNumber},
    {"Veikkaus", 7, 10, 2, kDriver},
    {"Ennuste", 16, 16, 6, kScore},
    {"Tulos", 24, 25, 2, kDriver},
    {"Pisteet", 30, 30, 6, kScore},
};
// The totals line: a score in 8 columns ("%8.1f") ending where its column ends.
constexpr int kTotalWidth = 8;
constexpr int end_of(ColumnId c) { return kColumns[c].at + kColumns[c].width; }
constexpr int total_at(ColumnId c) { return end_of(c) - kTotalWidth; }

constexpr int kPlaceNumberColumn = kColumns[kPlace].at;
constexpr int kPredictionColumn = kColumns[kPrediction].at;
constexpr int kResultColumn = kColumns[kResult].at;
constexpr int kForecastTotalColumn = total_at(kForecast), kPointsTotalColumn = total_at(kPoints);
// The cursor stands right after the two digits of the current cell.
constexpr int kCursorColumn[2] = {end_of(kPrediction), end_of(kResult)};
constexpr int place_row(int row_index) { return kFirstPlaceRow + row_index; }
}  // namespace form

// ---- Scoring ------------------------------------------------------------------

double dpow(double x, int n);
double pisteet(int place, int driver);               // a row's forecast
double vpisteet(int finish_place, int predicted_place);  // a displaced hit
// The points of row `row` (0 to 5) against the results.
double rivin_pisteet(const Cell* predictions, const Cell* results, int row);
// The forecast of row `row`, which must be filled.
double rivin_ennuste(const Cell* predictions, int row);
double ennuste_yhteensa(const Cell* predictions);
// `value` with one decimal, right-aligned in `width` columns: the text
// "%*.1f" gives, made without printf for the values the form shows.
void pisteteksti(char* out, std::size_t size, int width, double value);

// ---- Editing and the key loop's dispatch ------------------------------------

// The keys are the PC's key codes (key_codes.h), where a character and a scan
// code with the same number are the same key: 'H', 'P', 'M' and 'K' move as
// Up, Down, Right and Left do, 'S' deletes as Delete does, '-' leaves as
// Alt-X does, and Alt-B, Alt-N and Alt-M type '0', '1' and '2'.

// What a key does on the form.
enum Teko {
    kYlos, kAlas, kOikealle, kVasemmalle,  // the cursor: a row up or down, the other column
    kMuokkaa,                              // the Cell under the cursor (muokkaa)
    kTalleta,                              // check and save; the run ends once saved
    kPoistu,                               // leave without saving
};
// Every key the form answers to, one row each; every other code does
// nothing. `piirtaa`: the number columns are drawn again after it.
struct Nappain {
    int koodi;
    Teko teko;
    bool piirtaa;
};
inline constexpr Nappain kNappaimet[] = {
    {key::kUp, kYlos, false},
    {key::kDown, kAlas, false},
    {key::kEnter, kAlas, true},
    {key::kRight, kOikealle, false},
    {key::kLeft, kVasemmalle, false},
    {'0', kMuokkaa, true}, {'1', kMuokkaa, true}, {'2', kMuokkaa, true}, {'3', kMuokkaa, true},
    {'4', kMuokkaa, true}, {'5', kMuokkaa, true}, {'6', kMuokkaa, true}, {'7', kMuokkaa, true},
    {'8', kMuokkaa, true}, {'9', kMuokkaa, true},
    {key::kDelete, kMuokkaa, true},
    {key::kBackspace, kMuokkaa, true},
    {key::kEsc, kTalleta, false},
    {key::kAltX, kPoistu, false},
};
// Every key code is below 256: a character's CP850 byte or a scan code.
constexpr int kKoodeja = 256;
// For each key code, its row's index in kNappaimet plus one; 0 for none.
// Looked up on every key, so made once rather than searched each time.
struct NappainHakemisto {
    unsigned char rivi[kKoodeja] = {};
};
constexpr NappainHakemisto nappainhakemisto() {
    NappainHakemisto h;
    for (unsigned char i = 0; i < sizeof kNappaimet / sizeof kNappaimet[0]; ++i)
        if (!h.rivi[kNappaimet[i].koodi]) h.rivi[kNappaimet[i].koodi] = static_cast<unsigned char>(i + 1);
    return h;
}
inline constexpr NappainHakemisto kNappainHakemisto = nappainhakemisto();
// The row of key code k; null for a key the form does not answer to.
constexpr const Nappain* nappain(int k) {
    if (k < 0 || k >= kKoodeja || !kNappainHakemisto.rivi[k]) return nullptr;
    return &kNappaimet[kNappainHakemisto.rivi[k] - 1];
}

// The letters whose Alt keys share a code with a row of kNappaimet, as the
// key reader is told: a terminal that sends Alt with the eighth bit set
// gives these letters' Alt keys, and every other accented letter stays a
// letter.
struct AltLetterSet {
    char letters[27] = {};
};
constexpr AltLetterSet alt_letters_of_keys() {
    AltLetterSet set;
    int n = 0;
    // By codes, not by nappain(): a sanitizer's build takes no pointer test
    // as a constant.
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        bool listed = false;
        for (const Nappain& k : kNappaimet) listed = listed || k.koodi == key::alt_letter(c);
        if (listed) set.letters[n++] = static_cast<char>(c);
    }
    return set;
}
inline constexpr AltLetterSet kAltLetterSet = alt_letters_of_keys();
inline constexpr const char* kAltLetters = kAltLetterSet.letters;

bool muokkaa(char* cell, int key);  // whether the Cell changed
bool piirtoavain(int key);  // keys after which the number columns are drawn again
// Moves the cursor or edits the Cell under it, as `key` says.
void kasittele(int key, int* row, int* column, Cell* predictions, Cell* results);

// ---- The form ---------------------------------------------------------------------

wm_handle init_window(const char* name);
void keskiteksti(wm_handle window, const char* text, int row);
int virhe(wm_handle window, const char* text);
// What the number columns show, so that a redraw writes only what changed:
// each place row's two scores, and the two totals. A score of kBlank shows
// as blanks. Made by main, blank, before the first display.
constexpr double kBlank = -1.0;
struct Naytto {
    double scores[2][kPlaces] = {{kBlank, kBlank, kBlank, kBlank, kBlank, kBlank},
                                 {kBlank, kBlank, kBlank, kBlank, kBlank, kBlank}};  // forecasts, points
    double totals[2] = {kBlank, kBlank};
    bool redrawn = false;               // the results column has been drawn once
    bool message = false;               // a message may stand on the message line
    // The columns [from, to) of the message line that messages have used,
    // none to begin with; wide: a message ran onto the row below, and both
    // rows go whole.
    int message_from = form::kWidth, message_to = 0;
    bool message_wide = false;
};
void ensimmainen_naytto(wm_handle window, const Cell* predictions, Naytto* shown, char* buf,
                        std::size_t size);
// The redraw after a key that edited the Cell at `row` of column `edited`
// (0 the predictions, 1 the results), or -1 after one that edited none.
void uudelleenpiirto(wm_handle window, const Cell* predictions, const Cell* results, int row, int edited,
                     Naytto* shown, char* buf, std::size_t size);
// The Esc key: checks the prediction and writes it; the saved flag.
// A message shown is noted in `shown`, when given, for the redraw to clear.
int talleta(wm_handle window, const char* file_name, const char* name, const Cell* predictions,
            char* buf, std::size_t size, Naytto* shown = nullptr);
// The key loop, from the first key to a successful save or Alt-X: reads
// keys, edits and redraws the form, saves on Esc, as kNappaimet says. While
// the screen is too small for the form, only Alt-X acts. Returns the saved
// flag.
int avainsilmukka(wm_handle window, Cell* predictions, Cell* results, Naytto* shown,
                  const char* file_name, const char* name, char* buf, std::size_t size);

// ---- The name question -----------------------------------------------------------

// The predictor's name from kurvio.cfg or, without one, asked on the
// console until a line with something in it comes, and kept in kurvio.cfg.
// False when the run ends here: the input ended, or kurvio.cfg could not
// be opened for writing.
bool luenimi(char* name);

// ---- Taking the screen and giving it back -----------------------------------------

// Takes the screen over and clears it, keeping the output attribute found
// for palauta_naytto. Without a terminal the form can use, prints the line
// that says so and returns false.
bool ota_naytto(int* saved_attr);
// Lets the form go, clears the screen, puts the attribute found back and
// prints the closing line from the second row: that the prediction was
// written to `file_name` when `saved`, else that it was not.
void palauta_naytto(int saved_attr, int saved, const char* file_name);
