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
constexpr int kPlaceNumberColumn = 4;
constexpr int kPredictionColumn = 10;           // the prediction's number, then its forecast
constexpr int kForecastColumn = 16;
constexpr int kResultColumn = 25;               // the result's number, then the row's points
constexpr int kTotalsRow = 10;
constexpr int kForecastTotalColumn = 14, kPointsTotalColumn = 28;
constexpr int kRowClear = 28;                   // a redraw blanks columns 10-37 of a row
constexpr int kResultClear = 13;                // and 25-37 of each result cell
constexpr int kMessageRow = 18;
// The cursor stands right after the two digits of the current cell.
constexpr int kCursorColumn[2] = {12, 27};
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

// ---- Editing and the key loop's dispatch ------------------------------------

void muokkaa(char* cell, int key);
bool piirtoavain(int key);  // keys after which the number columns are drawn again
// Moves the cursor or edits the Cell under it, as `key` says.
void kasittele(int key, int* row, int* column, Cell* predictions, Cell* results);

// ---- The form ---------------------------------------------------------------------

wm_handle init_window(const char* name);
void keskiteksti(wm_handle window, const char* text, int row);
int virhe(wm_handle window, const char* text);
void ensimmainen_naytto(wm_handle window, const Cell* predictions, char* buf, std::size_t size);
void uudelleenpiirto(wm_handle window, const Cell* predictions, const Cell* results, int row,
                     char* buf, std::size_t size);
// The Esc key: checks the prediction and writes it; the saved flag.
int talleta(wm_handle window, const char* file_name, const char* name, const Cell* predictions,
            char* buf, std::size_t size);
// The key loop, from the first key to a successful save or Alt-X: reads
// keys, edits and redraws the form, saves on Esc. Returns the saved flag.
int avainsilmukka(wm_handle window, Cell* predictions, Cell* results, const char* file_name,
                  const char* name, char* buf, std::size_t size);
