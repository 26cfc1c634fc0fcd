// The prediction game's plain pieces: scoring, cell editing, the key loop's
// dispatch, and reading and writing the two files. main() in kurvio.cpp
// ties them to the screen.
#pragma once
#include <cstddef>
#include <cstdio>

#include "screen.h"

// One field of the form: at most two digits and the terminating NUL; empty
// means not filled.
typedef char Cell[3];

constexpr int kPlaces = 6;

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

// The message buffer's size: file lines are read and form texts formatted in it.
constexpr int kMessageBuffer = 256;
// The predictor name: at most 253 characters, in a buffer of 256.
constexpr int kNameMax = 253, kNameBuffer = 256;
// The prediction file's name as given on the command line.
constexpr std::size_t kFileNameMax = 255;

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

// ---- Files ----------------------------------------------------------------------

// Opens a file for reading if it is a regular file (not a FIFO, device or
// folder), without waiting on it; null otherwise.
FILE* avaa_luettavaksi(const char* name);

// Reads one line piece as the files are read: at most size - 1 characters,
// CR LF and LF ending a line as one '\n', a Ctrl-Z that is the file's very
// last byte ignored. False when nothing was left to read.
bool lue_rivi(FILE* f, char* buf, int size);

// The number on a prediction file line: optional blanks and sign, then a
// hexadecimal (0x), octal (leading 0) or decimal number; 0 without digits.
int lue_luku(const char* line);

// Fills predictions from the file if it opens. False on bad content.
bool lue_veikkaus(const char* file_name, Cell* predictions, char* message_buffer, std::size_t size);

// The predictor name from the open name file: line 1 without its line end.
void lue_nimi(FILE* f, char* name);

void luenimi(char* name);

enum Tallennus { kTallennettu = 0, kAvausVirhe = 1, kKirjoitusVirhe = 2 };
// Writes data as the whole content of the file named, through symbolic
// links, so that a failed write keeps the old content and a save keeps the
// file's identity (inode, links, owner, group, mode):
// - a missing file is created (mode 0666 less the umask) only once whole;
// - a regular file with one link is replaced by a new one renamed over it,
//   when the new one can be given its owner and group and the folder lets
//   it be renamed;
// - otherwise it is written over in place, its old content kept in memory
//   and written back if a step fails.
// A device or pipe is written to when `devices`, else refused. kAvausVirhe
// when the file cannot be opened for writing (nothing changed).
Tallennus kirjoita_tiedosto(const char* file_name, const char* data, std::size_t n, bool devices);
// The prediction file: its header line and six number lines.
Tallennus kirjoita_veikkaus(const char* file_name, const char* name, const Cell* predictions);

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
