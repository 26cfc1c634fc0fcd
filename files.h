// The two files the program keeps: kurvio.cfg, the predictor's name, and
// the prediction file, a header line and the six predicted drivers.
#pragma once
#include <cstddef>
#include <cstdio>

// One field of the form: at most two digits and the terminating NUL; empty
// means not filled.
typedef char Cell[3];

constexpr int kPlaces = 6;

// The message buffer's size: file lines are read and form texts formatted in it.
constexpr int kMessageBuffer = 256;
// The predictor name: at most 253 characters, in a buffer of 256.
constexpr int kNameMax = 253, kNameBuffer = 256;
// The prediction file's name as given on the command line.
constexpr std::size_t kFileNameMax = 255;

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

