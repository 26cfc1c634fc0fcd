// The two files the program keeps: kurvio.cfg, the predictor's name, and
// the prediction file, a header line and the six predicted drivers.
#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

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

// A file open for reading, read a byte at a time through a buffer of its
// own, or bytes already in hand; the file is closed with it.
class Lukija {
public:
    explicit Lukija(int fd) : fd_(fd) {}
    Lukija(const char* bytes, std::size_t n) : buf_(bytes, n) {}
    ~Lukija();
    Lukija(const Lukija&) = delete;
    Lukija& operator=(const Lukija&) = delete;

    // The next byte; EOF at the end, and for this call on a failed read.
    int get() { return pos_ < buf_.size() || fill() ? static_cast<unsigned char>(buf_[pos_++]) : EOF; }
    // The next byte, left to be read.
    int peek() { return pos_ < buf_.size() || fill() ? static_cast<unsigned char>(buf_[pos_]) : EOF; }

private:
    bool fill();

    int fd_ = -1;  // -1: every byte is in buf_
    bool ended_ = false;
    std::string buf_;
    std::size_t pos_ = 0;
};

// Opens a file for reading if it is a regular file, or a FIFO when `pipes`
// (never a device or folder); null otherwise. Links are followed as the
// save follows them. The open never waits for a FIFO's writer: without one
// the FIFO reads as an empty file, and a live writer's lines are read as
// they come. A regular file that a save left unfinished is finished first,
// or read as the save meant it to be.
std::unique_ptr<Lukija> avaa_luettavaksi(const char* name, bool pipes);

// Reads one line piece as the files are read: at most size - 1 characters,
// CR LF and LF ending a line as one '\n', a Ctrl-Z that is the file's very
// last byte ignored. False when nothing was left to read.
bool lue_rivi(Lukija& f, char* buf, int size);

// The number on a prediction file line: optional blanks and sign, then a
// hexadecimal (0x), octal (leading 0) or decimal number; 0 without digits.
int lue_luku(const char* line);

// Fills predictions from the file (or FIFO) if it opens. False on bad content.
bool lue_veikkaus(const char* file_name, Cell* predictions, char* message_buffer, std::size_t size);

// The predictor name from the name file opened by the caller: line 1
// without its line end.
void lue_nimirivi(Lukija& f, char* name);

// The predictor name from kurvio.cfg, when it opens; false when there is
// none to read, and the name is to be asked.
bool lue_nimitiedosto(char* name);
// How a save ended. kKirjoitusVirhe: the file holds its old content (or,
// where it had none, is not there), or, when neither the cut of a save in
// place nor putting the old content back could be done, reads as the new
// content to this program only; kTallennettu: it holds the new one.
enum Tallennus { kTallennettu = 0, kAvausVirhe = 1, kKirjoitusVirhe = 2 };
// Writes data (less than 1 KiB) as the whole content of the file named, so
// that a kill at any moment or a failed write leaves the old content or the
// new one, never a mix, and a save keeps the file's identity (inode, links,
// owner, group, mode, extended attributes and ACL):
// - a missing file is created (mode 0666 less the umask) only once whole;
// - a regular file with one link is replaced by a new one renamed over it,
//   when the new one can be given its owner, group, mode and every extended
//   attribute and the folder lets it be renamed;
// - otherwise it is written over in place: the new content and a mark of
//   where it ends go down in one write of less than a page, which a kill
//   does not split, and the file is then cut to the new content; a file
//   left with the mark reads as the new content and is cut when next read.
// The new file of a replace has a name of its own beside the target only
// from its link to its rename (and from the start where the system makes
// no unnamed file): a name nobody can foresee, which a kill may leave and
// the next run that reads or saves the file removes.
// Symbolic links are followed as the kernel's protected_symlinks would: not
// another user's link in a sticky world-writable folder that is not theirs.
// A device or pipe is written to when `devices`, else refused. kAvausVirhe
// when the file cannot be opened for writing (nothing changed).
Tallennus kirjoita_tiedosto(const char* file_name, const char* data, std::size_t n, bool devices);
// For tests: the save's calls that can fail (opens, reads, writes, syncs,
// the owner, mode and attribute copy, links, renames and the cut) are
// counted from 1 by each save as it makes them, and the one numbered `call`
// fails as a full disk, a refused permission or a file system without the
// feature would; 0: none does.
void save_fault_at(int call);
// The prediction file: its header line and six number lines.
Tallennus kirjoita_veikkaus(const char* file_name, const char* name, const Cell* predictions);

// Keeps the name as it was typed (`len` bytes as the console read them,
// NUL bytes and all, ending in '\n' when the line ended) as kurvio.cfg's
// line, CR LF for its line end, written whole or not at all.
Tallennus kirjoita_nimitiedosto(const char* typed, int len);
