// The whole form, run as main runs it: the bytes a terminal sends go through
// a pipe into the real key read, the real key loop edits, redraws, checks
// and saves, and the layer writes its frames to a file in memory. Checked:
//
//   - before every key, the form window's cells against a small model of the
//     form (the twelve Cells, the cursor's row and column, what each cell text
//     and the totals show, the message rows), written from the form's rules;
//   - the prediction file in a temporary folder: absent (or its old bytes)
//     until the save, then exactly the header and six number lines;
//   - everything sent to the terminal: only the control sequences the layer
//     uses and printable UTF-8 text, never a raw control byte; played on a
//     small terminal, each frame shows the model's form and cursor, and the
//     run ends with the closing line on a clear screen.
//
// The Esc wait never runs out in real time: the whole input is in the pipe
// and its end closed before the loop starts, so the key read always finds
// bytes or the end of input. A lone Esc is an Esc at the end of the input or
// before a byte that cannot go on a sequence (ESC ESC, ESC and a control
// byte other than Tab). With ESCDELAY=0 (chosen by the input) every read's last byte counts
// as the end of what the terminal sent, so a sequence cut by the 64-byte
// reads breaks there. The end of input reads as Alt-X, so every run ends.
//
//   [0]      bit 0: ESCDELAY=0 (else 25); bits 1-2: the prediction file is
//            new, holds old bytes, lies in a missing folder, or is a folder;
//            bit 3: the file name begins with an a-umlaut; bit 4: then
//            come control characters (ESC [ 3 1 m BEL); for a new or an old
//            file, bit 5: the name is a symbolic link to "kohde", and bit 6:
//            the old file has a second name, "toinen"
//   [1] [2]  the screen: 40 + [1] % 64 columns, 20 + [2] % 32 rows
//   [3]      then 1 + [3] % 64 letters 'v' end the file name
//   [4]      the predictor name's length, [4] % 251, then its CP850 bytes
//            (a NUL or line end in them reads as 0xFF)
//   6 bytes  the predictions as read from the file: n % 27, 0 for none
//   when [0] bit 7 is set: [k] then k % 5 resizes of 3 bytes each: before
//            which key (its number), to 20 + [w] % 84 columns and 10 + [h] % 42
//            rows (at times smaller than the form)
//   the rest the bytes the terminal sends
//
// The key loop reads its keys through a key source of this target's, which
// checks the form and then asks the terminal's own key read; the form's
// opening and closing steps are the program's own.
#include "charset.h"
#include "console.h"
#include "fuzz.h"
#include "kurvio.h"
#include "seams.h"
#include "signals.h"
#include "tekstit.h"
#include "work_dir.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define FUZZ_FAIL(what) fuzz_check_failed(what, __FILE__, __LINE__)

namespace {

// ---- The input ------------------------------------------------------------

enum FileMode { kNew, kOld, kMissingFolder, kFolder };

const char kOldBytes[] = "** vanha\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n";
const std::string kTarget = "kohde", kSecondName = "toinen";

// The terminal resized before the key numbered `before` is read.
struct Resize {
    size_t before;
    int width, height;
};

struct Input {
    bool esc_delay_zero;
    FileMode mode;
    int width, height;
    std::string file_name;  // as typed on the command line: UTF-8
    std::string shown_name;  // in the form's CP850
    std::string name;        // the predictor name, CP850
    bool symlink, hardlink;
    int initial[kPlaces];
    std::vector<Resize> resizes;
    const uint8_t* keys;
    size_t nkeys;
};

bool parse(const uint8_t* d, size_t n, Input* in) {
    if (n < 5) return false;
    size_t name_len = d[4] % 251;
    if (n < 5 + name_len + kPlaces) return false;
    in->esc_delay_zero = d[0] & 1;
    in->mode = static_cast<FileMode>((d[0] >> 1) & 3);
    in->width = 40 + d[1] % 64;
    in->height = 20 + d[2] % 32;
    std::string letters(1 + d[3] % 64, 'v');
    bool umlaut = d[0] & 8;
    std::string controls = d[0] & 16 ? "\x1b[31m\a" : "";
    std::string dir = in->mode == kMissingFolder ? "puuttuu/" : "";
    in->file_name = dir + (umlaut ? "\xc3\xa4" : "") + controls + letters;
    in->shown_name = dir + (umlaut ? "\x84" : "") + controls + letters;
    in->symlink = (d[0] & 32) && (in->mode == kNew || in->mode == kOld);
    in->hardlink = (d[0] & 64) && in->mode == kOld;
    in->name.clear();
    for (size_t i = 0; i < name_len; ++i) {
        unsigned char c = d[5 + i];
        in->name += static_cast<char>(c == 0 || c == '\n' ? 0xFF : c);
    }
    for (int i = 0; i < kPlaces; ++i) in->initial[i] = d[5 + name_len + i] % 27;
    size_t at = 5 + name_len + kPlaces;
    in->resizes.clear();
    if (d[0] & 128) {
        if (n < at + 1) return false;
        size_t k = d[at++] % 5;
        if (n < at + 3 * k) return false;
        for (size_t i = 0; i < k; ++i, at += 3)
            in->resizes.push_back({d[at], 20 + d[at + 1] % 84, 10 + d[at + 2] % 42});
    }
    in->keys = d + at;
    in->nkeys = n - at;
    return true;
}

// ---- The model of the form ---------------------------------------------------

// Where the form puts things, written out here rather than taken from the
// program's layout table, so that a column or row moved there by mistake
// shows as a difference. The form is 40 x 20 in a window one larger each way.
constexpr int kW = 41, kH = 21;  // the form window
namespace layout {
constexpr int kTitleRow = 1, kHeaderRow = 3, kFirstPlaceRow = 4, kTotalsRow = 10;
constexpr int kNameLabelRow = 12, kNameRow = 13, kEscHelpRow = 15, kAltXHelpRow = 16, kMessageRow = 18;
// Each number field by its last column: the place number ends in column 4,
// the prediction in 11, the forecast in 21, the result in 26, the points in 35.
enum Field { kPlace, kPrediction, kForecast, kResult, kPoints };
constexpr int kFieldEnd[] = {4, 11, 21, 26, 35};
// The totals ("%8.1f") end under the forecasts and the points.
constexpr int kForecastTotalEnd = 21, kPointsTotalEnd = 35;
// The cursor stands right after a Cell's two digits.
constexpr int kCursorColumn[2] = {12, 27};
}  // namespace layout
using Grid = std::array<std::array<unsigned char, kW>, kH>;

// A text broken into rows of at most `width`: at the last blank that
// leaves a row no wider (a word wider than a row is cut), the blanks at the
// break dropped; no more than `rows` rows.
std::vector<std::string> wrapped(const std::string& text, int width, int rows) {
    std::vector<std::string> out;
    std::string rest = text;
    while (!rest.empty() && static_cast<int>(out.size()) < rows) {
        size_t n = std::min(rest.size(), static_cast<size_t>(width));
        if (n < rest.size() && rest[n] != ' ') {
            size_t blank = rest.rfind(' ', n);
            if (blank != std::string::npos && blank > 0) n = blank;
        }
        out.push_back(rest.substr(0, n));
        rest.erase(0, rest.find_first_not_of(' ', n) == std::string::npos ? rest.size() : rest.find_first_not_of(' ', n));
    }
    return out;
}

void blank(Grid& g) {
    for (auto& row : g) row.fill(' ');
}

// Characters into consecutive cells of row y from column x, within the window.
void put(Grid& g, int x, int y, const std::string& text) {
    for (char c : text) {
        if (x >= kW) break;
        g[y][x++] = static_cast<unsigned char>(c);
    }
}

// A text on row y, centred on the form's 40 columns. A longer one is broken
// at the last blank that leaves at most 40 characters (at 40 if there is
// none), the rest centred on the next row and cut to 40.
void centre(Grid& g, const std::string& text, int y) {
    if (text.size() <= 40) {
        put(g, static_cast<int>(40 - text.size()) / 2, y, text);
        return;
    }
    size_t cut = 40;
    while (cut > 0 && text[cut] != ' ') --cut;
    centre(g, text.substr(0, cut > 0 ? cut : 40), y);
    centre(g, text.substr(cut > 0 ? cut + 1 : 40, 40), y + 1);
}

double forecast(int place, int driver) {
    double power = 1.0;
    for (int i = 0; i < std::abs(place - driver); ++i) power *= 1.25;
    return 3 * power + (place - 1) / 2.0;
}

// A predicted driver who finished at another place: behind it, the place
// predicted counts; ahead of it, the place reached counts twice.
double displaced(int finish, int predicted) {
    return finish > predicted ? (predicted + 6) / 4.0 : (2 * finish - predicted + 6) / 4.0;
}

std::string format(const char* fmt, const char* cell, double value) {
    char b[64];
    if (cell) snprintf(b, sizeof b, fmt, cell, value);
    else snprintf(b, sizeof b, fmt, value);
    return b;
}

struct Model {
    std::string pred[kPlaces], res[kPlaces];
    int row = 0, column = 0;
    bool redrawn = false;  // the result cells and the points total are drawn
    int saved = 0;
    bool ended = false;
    Grid messages;  // rows 18 and 19 as the messages left them

    std::string& cell() { return column == 0 ? pred[row] : res[row]; }

    double points(int i) const {
        if (pred[i].empty()) return 0.0;
        if (pred[i] == res[i]) return forecast(i + 1, std::stoi(pred[i]));
        double p = 0.0;
        for (int f = 0; f < kPlaces; ++f)
            if (res[f] == pred[i]) p = displaced(f + 1, i + 1);
        return p;
    }

    void edit(int k) {
        std::string& c = cell();
        if ((c.empty() && k >= '1' && k <= '9') || (c == "2" && k >= '0' && k <= '6') ||
            (c == "1" && k >= '0' && k <= '9'))
            c += static_cast<char>(k);
        else if ((k == key::kDelete || k == key::kBackspace) && !c.empty())
            c.pop_back();
    }

    // "Tiedoston '" and the name with its quote fill at most the message
    // row, so the verdict fits on the row below: a longer name keeps its
    // start and its end around "...". The model counts the room itself.
    static std::string shortened(const std::string& name) {
        if (name.size() <= 28) return name;
        return name.substr(0, 12) + "..." + name.substr(name.size() - 13);
    }

    void esc(const Input& in) {
        saved = 1;
        for (int i = 0; i < kPlaces; ++i)
            if (pred[i].empty()) saved = 0, centre(messages, teksti::kSijojaPuuttuu, layout::kMessageRow);
        for (int i = 0; saved && i < kPlaces; ++i)
            for (int j = i + 1; j < kPlaces; ++j)
                if (pred[i] == pred[j]) saved = 0, centre(messages, teksti::kKuljettajaToistuu, layout::kMessageRow);
        if (saved && (in.mode == kMissingFolder || in.mode == kFolder)) {
            saved = 0;
            char message[kMessageBuffer];
            snprintf(message, sizeof message, teksti::kAvausEpaonnistui, shortened(in.shown_name).c_str());
            centre(messages, message, layout::kMessageRow);
        }
    }

    void key(int k, const Input& in) {
        if (k == key::kUp && row > 0) --row;
        else if ((k == key::kDown || k == key::kEnter) && row < kPlaces - 1) ++row;
        else if (k == key::kRight && column == 0) column = 1;
        else if (k == key::kLeft && column == 1) column = 0;
        else edit(k);
        if ((k >= '0' && k <= '9') || k == key::kDelete || k == key::kBackspace || k == key::kEnter) {
            redrawn = true;
            messages[layout::kMessageRow].fill(' ');
            messages[layout::kMessageRow + 1].fill(' ');
        }
        if (k == key::kEsc) esc(in);
        if ((k == key::kEsc && saved == 1) || k == key::kAltX) ended = true;
    }

    void draw(Grid& g, const std::string& name) const {
        using namespace layout;
        blank(g);
        centre(g, teksti::kOtsikko, kTitleRow);
        centre(g, "Sija Veikkaus Ennuste Tulos Pisteet", kHeaderRow);
        centre(g, teksti::kVeikkaaja, kNameLabelRow);
        centre(g, name, kNameRow);
        centre(g, teksti::kEscOhje, kEscHelpRow);
        centre(g, teksti::kAltXOhje, kAltXHelpRow);
        // Each field right-aligned in its column's width; the gaps between stay blank.
        auto field = [&](Field f, int i, const std::string& text) {
            put(g, kFieldEnd[f] + 1 - static_cast<int>(text.size()), kFirstPlaceRow + i, text);
        };
        auto score = [](double v) { return format("%.1f", nullptr, v); };
        double forecasts = 0.0, total = 0.0;
        for (int i = 0; i < kPlaces; ++i) {
            field(kPlace, i, std::to_string(i + 1));
            if (pred[i].empty()) continue;
            double f = forecast(i + 1, std::stoi(pred[i]));
            forecasts += f;
            field(kPrediction, i, pred[i]);
            field(kForecast, i, score(f));
        }
        if (forecasts > 0) put(g, kForecastTotalEnd - 7, kTotalsRow, format("%8.1f", nullptr, forecasts));
        if (redrawn) {
            for (int i = 0; i < kPlaces; ++i) {
                double p = points(i);
                total += p;
                field(kResult, i, res[i]);
                if (!pred[i].empty()) field(kPoints, i, score(p));
            }
            if (total > 0) put(g, kPointsTotalEnd - 7, kTotalsRow, format("%8.1f", nullptr, total));
        }
        g[kMessageRow] = messages[kMessageRow];
        g[kMessageRow + 1] = messages[kMessageRow + 1];
    }

    int cursor_x() const { return layout::kCursorColumn[column]; }
    int cursor_y() const { return layout::kFirstPlaceRow + row; }
};

// ---- The terminal the frames are played on ------------------------------------

constexpr char32_t kUnknown = 0xFFFFFFFF;  // nothing known was drawn there

// Plays what the layer sends. Anything but the sequences the layer uses,
// printable UTF-8 and CR, LF and BS for moves is a failed check, as is a
// move that leaves the screen or relies on the cursor's place once it is
// unknown or waits to wrap after the last column.
class Screen {
public:
    // Each run takes over a terminal given back at the end of the last one,
    // which may have been used since: its colours and cursor are unknown.
    Screen(int w, int h) : w_(w), h_(h), cells_(static_cast<size_t>(w * h), {kUnknown, false}) {}
    // The terminal took a new size: what it shows and where its cursor is
    // are unknown until the layer draws again; its modes stay, and a saved
    // cursor is kept within the screen.
    void resize(int w, int h) {
        w_ = w, h_ = h;
        cells_.assign(static_cast<size_t>(w * h), {kUnknown, false});
        known_ = wrap_ = false;
        saved_.x = std::min(saved_.x, w - 1), saved_.y = std::min(saved_.y, h - 1);
    }

    void feed(const std::string& bytes) {
        pending_ += bytes;
        size_t i = 0;
        for (size_t used; i < pending_.size() && (used = step(i)) > 0;) i += used;
        pending_.erase(0, i);
    }
    bool idle() const { return pending_.empty(); }
    // Called once, at the next clear of the whole screen; from there on
    // comes console text, whose lines may wrap at the screen's edge.
    void at_console(std::function<void()> f) { at_console_ = std::move(f); }

    char32_t at(int x, int y) const { return cells_[static_cast<size_t>(y * w_ + x)].ch; }
    bool normal_at(int x, int y) const { return cells_[static_cast<size_t>(y * w_ + x)].normal; }
    bool cursor_at(int x, int y) const { return known_ && !wrap_ && cx_ == x && cy_ == y; }
    bool cursor_visible() const { return visible_; }
    bool paste_mode() const { return paste_; }

private:
    struct Cell {
        char32_t ch;
        bool normal;  // drawn in the terminal's own colours
    };
    struct Saved {
        bool set = false, known = false, wrap = false, normal = true;
        int x = 0, y = 0;
    };

    Cell& cell(int x, int y) { return cells_[static_cast<size_t>(y * w_ + x)]; }
    void need_cursor() const { FUZZ_CHECK(known_ && !wrap_); }
    void go(int x, int y) {
        FUZZ_CHECK(x >= 0 && x < w_ && y >= 0 && y < h_);
        cx_ = x, cy_ = y, known_ = true, wrap_ = false;
    }
    void erase(int x0, int y0, int x1, int y1) {  // [x0, x1) of rows y0..y1, in the pen
        for (int y = y0; y <= y1; ++y)
            for (int x = (y == y0 ? x0 : 0); x < (y == y1 ? x1 : w_); ++x) cell(x, y) = {U' ', pen_normal_};
    }

    void print(char32_t c) {
        if (wrap_ && console_) go(0, cy_ + 1);
        need_cursor();
        cell(cx_, cy_) = {c, pen_normal_};
        if (cx_ + 1 < w_) ++cx_;
        else wrap_ = true;
    }

    // One item at pending_[i]: its length, 0 when it is not all there yet.
    size_t step(size_t i) {
        const auto* s = reinterpret_cast<const unsigned char*>(pending_.data()) + i;
        size_t n = pending_.size() - i;
        unsigned char b = s[0];
        if (b == 0x1B) return escape(s, n);
        if (b == '\r') {
            FUZZ_CHECK(known_);
            cx_ = 0, wrap_ = false;
        } else if (b == '\n') {
            if (!console_) need_cursor();  // a console line may just have filled its row
            FUZZ_CHECK(known_);
            go(cx_, cy_ + 1);  // never to scroll
        } else if (b == '\b') {
            need_cursor();
            go(cx_ - 1, cy_);
        } else if (b < 0x20 || b == 0x7F) {
            FUZZ_FAIL("a raw control byte reached the terminal");
        } else if (b < 0x80) {
            print(b);
        } else {
            return utf8(s, n);
        }
        return 1;
    }

    size_t utf8(const unsigned char* s, size_t n) {
        size_t len = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : 2;
        FUZZ_CHECK(s[0] >= 0xC2 && s[0] <= 0xF4);
        if (n < len) return 0;
        char32_t c = s[0] & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) {
            FUZZ_CHECK((s[k] & 0xC0) == 0x80);
            c = (c << 6) | (s[k] & 0x3F);
        }
        FUZZ_CHECK(c >= (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u) && c <= 0x10FFFF);
        FUZZ_CHECK(c < 0xD800 || c > 0xDFFF);
        FUZZ_CHECK(c >= 0xA0);  // C1 controls are controls in UTF-8 too
        print(c);
        return len;
    }

    size_t escape(const unsigned char* s, size_t n) {
        if (n < 2) return 0;
        switch (s[1]) {
        case '[': return csi(s, n);
        case '7':
            saved_ = {true, known_, wrap_, pen_normal_, cx_, cy_};
            return 2;
        case '8':
            FUZZ_CHECK(saved_.set);
            known_ = saved_.known, wrap_ = saved_.wrap, pen_normal_ = saved_.normal;
            cx_ = saved_.x, cy_ = saved_.y;
            return 2;
        case 'M':  // reverse index, never to scroll
            need_cursor();
            go(cx_, cy_ - 1);
            return 2;
        default:
            FUZZ_FAIL("an escape sequence the layer does not use");
            return 2;
        }
    }

    size_t csi(const unsigned char* s, size_t n) {
        size_t j = 2;
        unsigned char marker = 0;
        if (j < n && s[j] == '?') marker = s[j++];
        std::vector<int> p(1, -1);  // -1: left out
        for (; j < n && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
            if (s[j] == ';') p.push_back(-1);
            else p.back() = std::min(100000, (p.back() < 0 ? 0 : p.back() * 10) + (s[j] - '0'));
        }
        if (j >= n) return 0;
        unsigned char f = s[j];
        auto arg = [&](size_t k, int def) { return k < p.size() && p[k] > 0 ? p[k] : def; };
        if (marker) {
            bool keep = p.size() == 1 && p[0] == 2004 && (f == 's' || f == 'r');  // saved, restored
            FUZZ_CHECK(p.size() == 1 && (f == 'h' || f == 'l' || keep));
            if (p[0] == 25) visible_ = f == 'h';
            else if (keep && f == 's') saved_paste_ = paste_;
            else if (keep) paste_ = saved_paste_;
            else if (p[0] == 2004) paste_ = f == 'h';
            else FUZZ_FAIL("a mode the layer does not use");
            return j + 1;
        }
        int a = arg(0, 1);
        switch (f) {
        case 'H': case 'f': go(arg(1, 1) - 1, a - 1); break;
        case 'A': need_cursor(); go(cx_, cy_ - a); break;
        case 'B': need_cursor(); go(cx_, cy_ + a); break;
        case 'C': need_cursor(); go(cx_ + a, cy_); break;
        case 'D': need_cursor(); go(cx_ - a, cy_); break;
        case 'G': FUZZ_CHECK(known_); go(a - 1, cy_); break;
        case 'd': FUZZ_CHECK(known_); go(cx_, a - 1); break;
        case 'J':
            if (p[0] != 2) need_cursor();
            if (p[0] == 2 && at_console_) {
                at_console_();
                at_console_ = nullptr;
                console_ = true;
            }
            if (p[0] == 2) erase(0, 0, w_, h_ - 1);
            else if (p[0] == 1) erase(0, 0, cx_ + 1, cy_);
            else erase(cx_, cy_, w_, h_ - 1);
            break;
        case 'K':
            need_cursor();
            erase(p[0] == 1 || p[0] == 2 ? 0 : cx_, cy_, p[0] == 1 ? cx_ + 1 : w_, cy_);
            break;
        case 'X': need_cursor(); erase(cx_, cy_, std::min(w_, cx_ + a), cy_); break;
        case 'm': sgr(p); break;
        default: FUZZ_FAIL("a control sequence the layer does not use");
        }
        return j + 1;
    }

    void sgr(const std::vector<int>& p) {
        bool normal = true;
        for (int v : p) {
            bool known = v <= 1 || v == 7 || v == 22 || v == 27 || (v >= 30 && v <= 49) ||
                         (v >= 90 && v <= 107 && v != 98 && v != 99);
            FUZZ_CHECK(known && v != 38 && v != 48);
            normal = v <= 0;  // each set of attributes starts from the default
        }
        pen_normal_ = normal;
    }

    int w_, h_;
    std::vector<Cell> cells_;
    std::string pending_;
    int cx_ = 0, cy_ = 0;
    bool known_ = false;  // the cursor's place is known
    bool wrap_ = false;   // it waits to wrap after the last column
    bool visible_ = true, paste_ = false, saved_paste_ = false, pen_normal_ = false, console_ = false;
    Saved saved_;
    std::function<void()> at_console_;
};

// ---- One run of the form -----------------------------------------------------

std::string read_all(int fd, off_t* at) {
    std::string out;
    char b[4096];
    for (ssize_t k; (k = pread(fd, b, sizeof b, *at)) > 0; *at += k) out.append(b, static_cast<size_t>(k));
    return out;
}

bool read_file(const std::string& path, std::string* bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    off_t at = 0;
    *bytes = read_all(fd, &at);
    close(fd);
    return true;
}

struct Run {
    const Input& in;
    Model model;
    Screen screen;
    wm_handle window = nullptr;
    int out_fd;
    off_t out_at = 0;
    bool scan_due = false;  // a 0 came: the loop reads the scan code next
    bool esc_done = false;  // an Esc was handled: look at the folder
    size_t keys = 0;
    bool plain;             // printable ASCII and CR alone: each byte is its own key

    int width, height;      // the terminal's size now
    size_t resized = 0;     // the resizes done

    Run(const Input& i, int fd) : in(i), screen(i.width, i.height), out_fd(fd), width(i.width), height(i.height) {
        plain = true;
        for (size_t k = 0; k < in.nkeys; ++k)
            if ((in.keys[k] < 0x20 || in.keys[k] > 0x7E) && in.keys[k] != '\r') plain = false;
    }

    int x0() const { return (width - 40) / 2; }
    int y0() const { return (height - 20) / 2; }
    // The screen is smaller than the form: the size notice shows instead.
    bool squeezed() const { return width < 40 || height < 20; }

    // What the layer sent since the last look; true when it sent anything.
    bool take_output() {
        std::string bytes = read_all(out_fd, &out_at);
        screen.feed(bytes);
        return !bytes.empty();
    }

    void check_window() const {
        Grid g;
        model.draw(g, in.name);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                scr::ScreenCell c = scr::window_cell(window, x, y);
                if (c.ch == g[y][x] && c.attr == scr::kNormal) continue;
                std::string want, got;
                for (int i = 0; i < kW; ++i) {
                    want += static_cast<char>(g[y][i]);
                    got += static_cast<char>(scr::window_cell(window, i, y).ch);
                }
                fprintf(stderr, "window row %d, column %d:\n  model  |%s|\n  window |%s|\n", y, x,
                        want.c_str(), got.c_str());
                FUZZ_FAIL("the window differs from the model of the form");
            }
    }

    // What should show at screen cell (x, y): the model's form in the
    // window, blanks around; on a screen too small, the size notice from the
    // top-left, broken at blanks into the screen's width, on the rows there are.
    char32_t wanted(const Grid& g, const std::vector<std::string>& notice, int x, int y) const {
        if (squeezed()) {
            bool in_notice = y < static_cast<int>(notice.size()) && x < static_cast<int>(notice[y].size());
            return in_notice ? charset::unicode(static_cast<unsigned char>(notice[y][x])) : U' ';
        }
        int wx = x - x0(), wy = y - y0();
        bool inside = wx >= 0 && wx < kW && wy >= 0 && wy < kH;
        return inside ? charset::unicode(g[wy][wx]) : U' ';
    }

    void check_screen() const {
        Grid g;
        model.draw(g, in.name);
        std::vector<std::string> notice = wrapped(teksti::kLiianPieni, width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                char32_t want = wanted(g, notice, x, y);
                if (screen.at(x, y) == want && screen.normal_at(x, y)) continue;
                fprintf(stderr, "screen %dx%d at column %d, row %d: U+%04X%s, the form has U+%04X\n", width,
                        height, x, y, static_cast<unsigned>(screen.at(x, y)),
                        screen.normal_at(x, y) ? "" : " in other colours", static_cast<unsigned>(want));
                FUZZ_FAIL("the terminal does not show the form");
            }
    }

    void check_frame() const {
        FUZZ_CHECK(screen.idle());
        check_screen();
        // While the form is not shown, neither is its cursor.
        FUZZ_CHECK(screen.cursor_visible() == !squeezed());
        if (!squeezed()) FUZZ_CHECK(screen.cursor_at(x0() + model.cursor_x(), y0() + model.cursor_y()));
    }

    // The resizes due before this key: each told as the terminal tells it,
    // once a frame has passed since the last drawing, so that it is drawn
    // before the key is read.
    void resize_if_due() {
        bool any = false;
        for (; resized < in.resizes.size() && in.resizes[resized].before <= keys; ++resized) {
            const Resize& r = in.resizes[resized];
            width = r.width, height = r.height;
            setenv("COLUMNS", std::to_string(width).c_str(), 1);
            setenv("LINES", std::to_string(height).c_str(), 1);
            any = true;
        }
        if (!any) return;
        // In full, whatever signal (the fuzzer's timer) cuts a sleep short.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(17);
        while (std::chrono::steady_clock::now() < until) usleep(1000);
        screen.resize(width, height);
        scr::signal_events.resized = 1;
    }

    std::string expected_file() const {
        std::string s = "** " + in.name + "\r\n";
        for (const auto& p : model.pred) s += p + "\r\n";
        return s;
    }

    void check_file() const {
        std::string bytes;
        bool exists = read_file(in.file_name, &bytes);
        bool done = model.ended && model.saved;
        if (in.symlink) {  // still a link to where it pointed
            char to[64];
            ssize_t n = readlink(in.file_name.c_str(), to, sizeof to);
            FUZZ_CHECK(n >= 0 && std::string(to, static_cast<size_t>(n)) == kTarget);
        }
        if (in.hardlink) {  // the other name is the same file
            struct stat a, b;
            std::string other;
            FUZZ_CHECK(stat(in.file_name.c_str(), &a) == 0 && stat(kSecondName.c_str(), &b) == 0);
            FUZZ_CHECK(a.st_ino == b.st_ino && a.st_nlink == 2);
            FUZZ_CHECK(read_file(kSecondName, &other) && other == bytes);
        }
        switch (in.mode) {
        case kNew: FUZZ_CHECK(exists == done && (!done || bytes == expected_file())); break;
        case kOld: FUZZ_CHECK(exists && bytes == (done ? expected_file() : std::string(kOldBytes))); break;
        case kMissingFolder: FUZZ_CHECK(!exists); break;
        case kFolder: {
            struct stat st;
            FUZZ_CHECK(stat(in.file_name.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
            break;
        }
        }
    }

    // Nothing in the folder but the prediction file (or the folder of its
    // name), and nothing inside that folder.
    void check_folder() const {
        for (const char* dir : {".", in.mode == kFolder ? in.file_name.c_str() : nullptr}) {
            if (!dir) continue;
            DIR* d = opendir(dir);
            FUZZ_CHECK(d != nullptr);
            for (dirent* e; (e = readdir(d));) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                bool done = model.ended && model.saved;
                bool named = in.mode == kOld || in.mode == kFolder || done || in.symlink;
                bool target = in.symlink && (in.mode == kOld || done);
                bool ours = dir[0] == '.' && ((n == in.file_name && named) || (n == kTarget && target) ||
                                              (n == kSecondName && in.hardlink));
                FUZZ_CHECK(ours);
            }
            closedir(d);
        }
    }

    // The key loop asks for a key: the last one is done.
    void before_read() {
        if (scan_due) return;
        FUZZ_CHECK(!model.ended);
        check_window();
        check_file();
        if (esc_done) check_folder();
        esc_done = false;
        resize_if_due();
    }

    void after_read(int k) {
        // A frame sent while waiting shows the form as the last key left it.
        if (take_output()) check_frame();
        bool extended = scan_due;
        scan_due = !scan_due && k == 0;
        if (scan_due) return;
        // The end of input asks to stop, which the program takes for Alt-X.
        bool stop = k == scr::kStop;
        FUZZ_CHECK((stop && !extended) || (k >= 1 && k <= 255));
        if (plain && keys < in.nkeys) {
            unsigned char b = in.keys[keys];
            FUZZ_CHECK(!extended && k == (b == '\r' ? int{key::kEnter} : int{b}));
        }
        FUZZ_CHECK(keys < in.nkeys || stop);
        ++keys;
        if (stop) k = key::kAltX;
        // While the size notice stands instead of the form, only leaving acts.
        if (squeezed() && k != key::kAltX) return;
        model.key(k, in);
        esc_done = k == key::kEsc;
    }
};

// The key loop's keys: the form is looked at before each, and each is
// checked against the input and fed to the model.
class CheckedKeys : public scr::KeySource {
public:
    explicit CheckedKeys(Run& run) : run_(run) {}
    int key() override {
        run_.before_read();
        int k = scr::terminal_keys().key();
        run_.after_read(k);
        return k;
    }

private:
    Run& run_;
};

// The layer installs its own handlers at the first take-over; the fuzzer's
// (a crash, a timeout, an interrupt) are put back, so it still sees them.
class KeepHandlers {
public:
    KeepHandlers() {
        for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &old_[s]);
    }
    ~KeepHandlers() {
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP) sigaction(s, &old_[s], nullptr);
    }

private:
    struct sigaction old_[NSIG];
};

void clean(const Input& in) {
    unlink(in.file_name.c_str());
    rmdir(in.file_name.c_str());
    unlink(kTarget.c_str());
    unlink(kSecondName.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in;
    // The whole input must fit in the pipe, which is not read until the loop runs.
    if (!parse(data, size, &in) || in.nkeys > 32768) return 0;

    InWorkDir work_dir_for_this_input;
    setenv("COLUMNS", std::to_string(in.width).c_str(), 1);
    setenv("LINES", std::to_string(in.height).c_str(), 1);
    setenv("ESCDELAY", in.esc_delay_zero ? "0" : "25", 1);
    const std::string& target = in.symlink ? kTarget : in.file_name;
    if (in.mode == kOld) {
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        FUZZ_CHECK(fd >= 0 && write(fd, kOldBytes, sizeof kOldBytes - 1) == sizeof kOldBytes - 1);
        close(fd);
    }
    if (in.hardlink) FUZZ_CHECK(link(target.c_str(), kSecondName.c_str()) == 0);
    if (in.symlink) FUZZ_CHECK(symlink(kTarget.c_str(), in.file_name.c_str()) == 0);
    if (in.mode == kFolder) FUZZ_CHECK(mkdir(in.file_name.c_str(), 0755) == 0);

    int keys[2];
    FUZZ_CHECK(pipe2(keys, O_CLOEXEC) == 0);
    if (in.nkeys > 0) FUZZ_CHECK(write(keys[1], in.keys, in.nkeys) == static_cast<ssize_t>(in.nkeys));
    close(keys[1]);
    int out = memfd_create("kurvio-terminal", MFD_CLOEXEC);
    FUZZ_CHECK(out >= 0);
    scr::use_fds(keys[0], out);

    Run run(in, out);
    Cell predictions[kPlaces] = {}, results[kPlaces] = {};
    for (int i = 0; i < kPlaces; ++i) {
        if (in.initial[i]) snprintf(predictions[i], sizeof(Cell), "%d", in.initial[i]);
        run.model.pred[i] = predictions[i];
    }
    blank(run.model.messages);
    char buf[kMessageBuffer];

    // As main runs the form, in a UTF-8 terminal (what the model here reads),
    // whatever locale the caller runs in.
    static bool charset_set = (charset::init("UTF-8"), true);
    (void)charset_set;
    scr::set_alt_letters(kAltLetters);
    int saved_attr;
    {
        KeepHandlers keep;
        FUZZ_CHECK(ota_naytto(&saved_attr));
    }
    run.window = init_window(in.name.c_str());
    Naytto shown;
    ensimmainen_naytto(run.window, predictions, &shown, buf, sizeof buf);
    CheckedKeys checked(run);
    scr::use_keys(&checked);
    int saved = avainsilmukka(run.window, predictions, results, &shown, in.file_name.c_str(), in.name.c_str(),
                              buf, sizeof buf);
    scr::use_keys(nullptr);
    FUZZ_CHECK(run.model.ended && saved == run.model.saved);
    run.check_window();
    run.check_file();
    run.check_folder();
    // A resize after the last frame is drawn with the closing steps: its
    // clear goes out first, so that the clear watched below is theirs.
    scr::flush_screen();
    run.take_output();
    // The form's last state reaches the screen before the closing steps
    // clear it; then comes the closing line from the second row of a clear
    // screen, the terminal as it was found.
    bool form_shown = false;
    run.screen.at_console([&] {
        run.check_screen();
        form_shown = true;
    });
    palauta_naytto(saved_attr, saved, in.file_name.c_str());
    run.take_output();
    FUZZ_CHECK(form_shown);
    FUZZ_CHECK(run.screen.idle() && run.screen.cursor_visible() && !run.screen.paste_mode());
    std::string line = saved ? "Veikkaus kirjoitettu tiedostoon '" + in.file_name + "'." : "Veikkausta ei talletettu";
    std::u32string want;
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == 0xC3) want += charset::unicode(0x84), ++i;  // the a-umlaut
        else if (c < 0x20) want += U'?';  // no control of the name reaches the terminal
        else want += c;
    }
    for (int y = 0; y < run.height; ++y)
        for (int x = 0; x < run.width; ++x) {
            size_t at = static_cast<size_t>((y - 1) * run.width + x);
            FUZZ_CHECK(run.screen.at(x, y) == (y >= 1 && at < want.size() ? want[at] : U' '));
        }

    close(keys[0]);
    close(out);
    clean(in);
    return 0;
}
