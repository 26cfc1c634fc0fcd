// make bench: kurvio beside a floor (a static program that writes one byte
// and waits for a key) and dialog's --form, all in pseudo-terminals through
// the tests' harness. Start-up and peak memory come from one interleaved
// run; instructions from callgrind; bytes from the raw output beside the
// fewest this screen needs. Prints one table; nothing here fails on a figure.
//
// kurvio_bench [program]: another kurvio binary in place of this build's.
#include "harness.h"
#include "kurvio.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 60;           // interleaved start-ups of each subject
constexpr int kKeysUnderValgrind = 40;
const std::string kLastLine = "Alt-X  Poistu tallettamatta";

// ---- What runs ---------------------------------------------------------------

struct Subject {
    std::string name, program;
    std::vector<std::string> args, env;
    int cols = 80, rows = 25;          // the pty's size; the screen in memory is 80 x 25
    std::string leave;                 // the key that ends it at once
    std::function<bool(const e2e::Term&)> up;  // the first frame is complete
};

// The frame ends when the cursor is shown after the form's last line.
bool kurvio_up(const e2e::Term& t) {
    auto at = t.raw().find(kLastLine);
    return at != std::string::npos && t.raw().find("\x1b[?25h", at) != std::string::npos;
}

Subject kurvio(const std::string& bin, const std::string& name, std::vector<std::string> env,
               int cols = 80, int rows = 25) {
    env.push_back("ESCDELAY=25");
    return {name, bin, {}, env, cols, rows, "\x1bx", kurvio_up};
}

Subject floor_program() {
    return {"floor", KURVIO_BENCH_FLOOR, {}, {}, 80, 25, "\n",
            [](const e2e::Term& t) { return !t.raw().empty(); }};
}

// dialog draws its buttons last, then puts the cursor in the first field,
// four columns right of its label "1".
Subject dialog_form() {
    Subject s{"dialog", "/usr/bin/dialog", {"--form", "Veikkaus", "20", "50", "6"}, {"ESCDELAY"}, 80, 25, "\r",
              [](const e2e::Term& t) {
                  bool buttons = false;
                  for (int r = 0; r < t.rows() && !buttons; ++r) buttons = t.row(r).find("<Cancel>") != std::string::npos;
                  auto [c, r] = t.cursor();
                  return buttons && t.cell(c - 4, r) == "1";
              }};
    for (int i = 1; i <= 6; ++i)
        for (std::string a : {std::to_string(i), std::to_string(i), std::string("1"), std::string(),
                              std::to_string(i), std::string("5"), std::string("2"), std::string("2")})
            s.args.push_back(a);
    return s;
}

struct Run {
    e2e::Dir dir;
    std::unique_ptr<e2e::Term> term;
    e2e::Term& t() { return *term; }
};

// Starts the subject in a fresh directory, under valgrind's tool if one is named.
std::unique_ptr<Run> spawn(const Subject& s, const std::string& tool = {}) {
    auto run = std::make_unique<Run>();
    run->dir.write_file("kurvio.cfg", "ABC\r\n");
    e2e::Options o;
    o.dir = run->dir.path();
    o.env = s.env;
    o.pty_cols = s.cols;
    o.pty_rows = s.rows;
    o.program = s.program;
    o.args = s.args;
    if (!tool.empty()) {
        o.program = "/usr/bin/valgrind";
        o.args = {"--tool=" + tool, "--log-file=" + o.dir + "/log", "--callgrind-out-file=" + o.dir + "/out", s.program};
        o.args.insert(o.args.end(), s.args.begin(), s.args.end());
    }
    run->term = std::make_unique<e2e::Term>(o);
    return run;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// ---- Start-up and peak memory ------------------------------------------------

struct Sample {
    double ms = -1;       // spawn to the complete first frame
    long hwm_kb = -1;     // VmHWM at the exit event
    bool gconv = false;   // a gconv module (a charset converter) was mapped
};

// VmHWM just as the program exits: a ptrace stop at its exit event, so
// nothing it frees or unmaps on the way out is missed.
long hwm_at_exit(e2e::Term& t, const std::string& leave) {
    pid_t pid = t.pid();
    bool traced = ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) == 0;
    t.send(leave);
    long kb = -1;
    int st = 0;
    while (traced && waitpid(pid, &st, __WALL) == pid && WIFSTOPPED(st)) {
        if (st >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmHWM:", 0) == 0) kb = std::stol(line.substr(6));
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            break;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(st))));
    }
    t.wait_exit();
    return kb;
}

Sample start_and_leave(const Subject& s) {
    Sample m;
    auto t0 = Clock::now();
    auto run = spawn(s);
    if (!run->t().wait_for([&] { return s.up(run->t()); }, 5000)) return m;
    m.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::istringstream maps(read_text("/proc/" + std::to_string(run->t().pid()) + "/maps"));
    for (std::string line; std::getline(maps, line);)
        m.gconv = m.gconv || (line.find("/gconv/") != std::string::npos && line.ends_with(".so"));
    m.hwm_kb = hwm_at_exit(run->t(), s.leave);
    return m;
}

// ---- Instructions ----------------------------------------------------------------

// Instructions of a whole run under callgrind: the first frame, `keys` keys
// (5, Backspace, Down, Up in turn, each answered), the leave key.
long long instructions(const Subject& s, int keys) {
    auto run = spawn(s, "callgrind");
    e2e::Term& t = run->t();
    t.wait_for([&] { return s.up(t); }, 60000);
    const char* cycle[] = {"5", "\x7f", "\x1b[B", "\x1b[A"};
    for (int i = 0; i < keys; ++i) {
        std::size_t seen = t.raw().size();
        t.send(cycle[i % 4]);
        t.wait_for([&] { return t.raw().size() > seen; }, 20000);  // one write per answer
        t.wait_quiet(30, 20000);
    }
    t.send(s.leave);
    t.wait_exit(60000);
    std::string log = read_text(run->dir.path() + "/log");
    auto at = log.find("Collected :");
    if (at == std::string::npos) return -1;
    std::string n;
    for (char c : log.substr(at + 11, 40))
        if (isdigit(static_cast<unsigned char>(c))) n += c;
        else if (c == '\n') break;
    return n.empty() ? -1 : std::stoll(n);
}

// ---- Bytes ------------------------------------------------------------------------

// A screen as the terminal shows it.
struct Screen {
    std::vector<std::string> cells;    // w x h, row by row
    std::pair<int, int> cursor;
};

Screen snap(const e2e::Term& t) {
    Screen s;
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c < t.cols(); ++c) s.cells.push_back(t.cell(c, r));
    s.cursor = t.cursor();
    return s;
}

std::size_t digits(int n) { return std::to_string(n).size(); }
std::size_t counted(int n) { return 3 + (n > 1 ? digits(n) : 0); }  // ESC [ n X

// The fewest bytes that move the cursor from (fx, fy) to (tx, ty) on screen
// s (80 x 25): a cursor address; or a row move (line feeds, reverse
// indexes, CUD/CUU, VPA) and a column move (backspaces, CR, writing the
// cells in between again, CUF/CUB, CHA) in either order. fx < 0: unknown.
std::size_t move_cost(const Screen& s, int fx, int fy, int tx, int ty) {
    if (fx == tx && fy == ty) return 0;
    std::size_t cup = 3 + (ty ? digits(ty + 1) : 0) + (tx ? 1 + digits(tx + 1) : 0);
    if (fx < 0) return cup;
    auto rewrite = [&](int row, int a, int b) {
        std::size_t n = 0;
        for (int x = a; x < b; ++x) n += s.cells[static_cast<std::size_t>(row * 80 + x)].size();
        return n;
    };
    auto col = [&](int row, int a, int b) -> std::size_t {
        if (a == b) return 0;
        std::size_t cha = 3 + digits(b + 1);
        if (b > a) return std::min({counted(b - a), cha, rewrite(row, a, b)});
        std::size_t cr = 1 + (b == 0 ? 0 : std::min(rewrite(row, 0, b), counted(b)));
        return std::min({static_cast<std::size_t>(a - b), counted(a - b), cha, cr});
    };
    std::size_t vpa = 3 + digits(ty + 1);
    std::size_t row = fy == ty ? 0
                      : ty > fy ? std::min({static_cast<std::size_t>(ty - fy), counted(ty - fy), vpa})
                                : std::min({2 * static_cast<std::size_t>(fy - ty), counted(fy - ty), vpa});
    return std::min({cup, row + col(ty, fx, tx), col(fy, fx, tx) + row});
}

// Drawing `after` over `before` in row order, the cursor hidden meanwhile
// and left where `after` has it. Only the default colours occur here.
std::size_t fewest_drawing(const Screen& before, const Screen& after, std::pair<int, int> from) {
    std::size_t n = 0;
    int cx = from.first, cy = from.second;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) {
            auto i = static_cast<std::size_t>(y * 80 + x);
            if (before.cells[i] == after.cells[i]) continue;
            if (n == 0) n = 6;  // CSI ?25l
            n += move_cost(after, cx, cy, x, y) + after.cells[i].size();
            cx = x + 1 < 80 ? x + 1 : -1;
            cy = y;
        }
    std::size_t show = n > 0 ? 6 : 0;  // CSI ?25h
    return n + move_cost(after, cx, cy, after.cursor.first, after.cursor.second) + show;
}

struct Bytes {
    std::string event;
    std::size_t ours, fewest;
};

// Ours and the fewest for the first frame and a few keys at 80 x 25. Beside
// the drawing, the first frame must ask for pastes bracketed (CSI ?2004h),
// keep the cursor for the end (ESC 7) and clear the screen in the default
// colours (CSI 0m CSI 2J); the exit must take the cursor back (ESC 8),
// clear again in the default colours (after ESC 8 the colours are again
// those of ESC 7), go to row 2, undo the paste request, show the cursor and
// print its line.
std::vector<Bytes> measure_bytes(const Subject& s) {
    std::vector<Bytes> out;
    auto run = spawn(s);
    e2e::Term& t = run->t();
    Screen blank = snap(t);
    t.wait_for([&] { return s.up(t); }, 5000);
    t.wait_quiet(50);
    out.push_back({"first frame", t.raw().size(), 8 + 2 + 8 + fewest_drawing(blank, snap(t), {-1, 0})});
    struct { const char* event; std::string key; } keys[] = {
        {"digit 5", "5"}, {"Backspace", "\x7f"}, {"Down", "\x1b[B"}, {"Up", "\x1b[A"},
        {"Esc: a message", "\x1b"}, {"digit 5 after the message", "5"},
    };
    for (auto& k : keys) {
        Screen before = snap(t);
        t.clear_raw();
        t.send(k.key);
        t.wait_for([&] { return !t.raw().empty(); }, 3000);
        t.wait_quiet(100);
        out.push_back({k.event, t.raw().size(), fewest_drawing(before, snap(t), before.cursor)});
    }
    t.clear_raw();
    t.send(s.leave);
    t.wait_exit();
    const std::string line = "Veikkausta ei talletettu\r\n";
    out.push_back({"exit", t.raw().size(), 2 + 8 + 4 + 8 + 6 + line.size()});
    return out;
}

// ---- The table --------------------------------------------------------------------

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void row(const std::string& what, const std::string& ours, const std::string& peer, double ratio,
         const std::string& goal = {}) {
    char r[16] = "-";
    if (ratio >= 0) std::snprintf(r, sizeof r, "%.3f", ratio);
    std::printf("%-50s %14s %14s %7s  %s\n", what.c_str(), ours.c_str(), peer.c_str(), r, goal.c_str());
}

std::string num(double v, const char* unit) {
    char b[48];
    std::snprintf(b, sizeof b, v >= 1000 || v == static_cast<long long>(v) ? "%.0f %s" : "%.3f %s", v, unit);
    return b;
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

// A locale under LOCPATH, made with localedef when the system lacks it.
std::string locale_env(const e2e::Dir& dir, const std::string& name, const std::string& charmap) {
    if (!setlocale(LC_ALL, name.c_str())) {
        std::string cmd = "localedef -i fi_FI -f " + charmap + " " + dir.path() + "/" + name + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench: localedef %s failed\n", name.c_str());
        return "LOCPATH=" + dir.path();
    }
    setlocale(LC_ALL, "C");
    return "LOCPATH";
}

}  // namespace

int main(int argc, char** argv) {
    // Absolute: each run starts in a folder of its own.
    std::string bin = std::filesystem::absolute(argc > 1 ? argv[1] : KURVIO_BIN).string();
    e2e::Dir locales;
    std::vector<Subject> subjects = {
        floor_program(),
        kurvio(bin, "kurvio C.UTF-8", {"LANG=C.UTF-8"}),
        kurvio(bin, "kurvio fi_FI.UTF-8", {"LANG=fi_FI.UTF-8", locale_env(locales, "fi_FI.UTF-8", "UTF-8")}),
        kurvio(bin, "kurvio fi_FI.ISO-8859-1", {"LANG=fi_FI.ISO-8859-1", locale_env(locales, "fi_FI.ISO-8859-1", "ISO-8859-1")}),
        kurvio(bin, "kurvio 1000x300", {"LANG=C.UTF-8"}, 1000, 300),
        kurvio(bin, "kurvio 10000x10000", {"LANG=C.UTF-8"}, 10000, 10000),
        dialog_form(),
    };
    bool have_dialog = access(subjects.back().program.c_str(), X_OK) == 0;
    if (!have_dialog) subjects.pop_back();
    std::printf("kurvio %s; pty 80x25 unless named; %d interleaved rounds\n\n", bin.c_str(), kRounds);

    std::fprintf(stderr, "bench: start-up and memory\n");
    std::vector<std::vector<double>> ms(subjects.size()), kb(subjects.size());
    std::vector<bool> gconv(subjects.size());
    // Each round starts with another subject, so whatever the previous run
    // leaves behind falls on all alike.
    for (int r = 0; r < kRounds; ++r)
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            std::size_t i = (k + static_cast<std::size_t>(r)) % subjects.size();
            Sample m = start_and_leave(subjects[i]);
            if (m.ms >= 0) ms[i].push_back(m.ms);
            if (m.hwm_kb >= 0) kb[i].push_back(static_cast<double>(m.hwm_kb));
            gconv[i] = gconv[i] || m.gconv;
        }
    double floor_ms = median(ms[0]), floor_kb = median(kb[0]);
    double dialog_ms = have_dialog ? median(ms.back()) - floor_ms : -1;
    double dialog_kb = have_dialog ? median(kb.back()) - floor_kb : -1;
    std::printf("%-50s %14s %14s %7s  %s\n", "figure", "ours", "floor/peer", "ratio", "goal");
    row("start-up to first frame, floor", num(floor_ms, "ms"), "-", -1);
    row("peak memory (VmHWM at exit), floor", num(floor_kb, "kB"), "-", -1);
    for (std::size_t i = 1; i < subjects.size(); ++i) {
        double up = median(ms[i]) - floor_ms, mem = median(kb[i]) - floor_kb;
        bool locale_row = i <= 3;
        row(subjects[i].name + ": start-up above floor", num(up, "ms"),
            have_dialog ? num(dialog_ms, "ms") : "-", have_dialog ? up / dialog_ms : -1,
            locale_row ? "<= 0.25 ms and <= 0.05 x dialog: " + verdict(up <= 0.25 && (!have_dialog || up <= 0.05 * dialog_ms)) : "");
        row(subjects[i].name + ": VmHWM above floor", num(mem, "kB"),
            have_dialog ? num(dialog_kb, "kB") : "-", have_dialog ? mem / dialog_kb : -1,
            locale_row ? "<= 250 kB: " + verdict(mem <= 250) : "");
        if (i <= 3)
            row(subjects[i].name + ": gconv module mapped", gconv[i] ? "yes" : "no", "-", -1,
                "none: " + verdict(!gconv[i]));
    }
    double up80 = median(ms[1]), up10k = median(ms[5]), kb80 = median(kb[1]), kb10k = median(kb[5]);
    row("10000x10000 / 80x25: start-up", num(up10k, "ms"), num(up80, "ms"), up10k / up80,
        "<= 1.1: " + verdict(up10k <= 1.1 * up80));
    row("10000x10000 / 80x25: VmHWM", num(kb10k, "kB"), num(kb80, "kB"), kb10k / kb80,
        "<= 1.1: " + verdict(kb10k <= 1.1 * kb80));

    std::fprintf(stderr, "bench: instructions (callgrind)\n");
    long long base = instructions(subjects[1], 0);
    row("instructions: start, first frame, leave, C.UTF-8", num(static_cast<double>(base), "Ir"), "-", -1);
    for (std::size_t i : {2, 3}) {
        long long n = instructions(subjects[i], 0);
        row("instructions: the same, " + subjects[i].name.substr(7), num(static_cast<double>(n), "Ir"),
            num(static_cast<double>(base), "Ir"), static_cast<double>(n) / static_cast<double>(base));
    }
    double per80 = static_cast<double>(instructions(subjects[1], kKeysUnderValgrind) - base) / kKeysUnderValgrind;
    double per1000 = static_cast<double>(instructions(subjects[4], kKeysUnderValgrind) - instructions(subjects[4], 0)) /
                     kKeysUnderValgrind;
    row("instructions per key, 80x25", num(per80, "Ir"), "-", -1, "<= 10,000: " + verdict(per80 <= 10000));
    row("instructions per key, 1000x300", num(per1000, "Ir"), num(per80, "Ir"), per1000 / per80,
        "<= 2 x 80x25: " + verdict(per1000 <= 2 * per80));

    std::fprintf(stderr, "bench: bytes\n");
    for (const Bytes& b : measure_bytes(subjects[1]))
        row("bytes: " + b.event, num(static_cast<double>(b.ours), "B"), num(static_cast<double>(b.fewest), "B"),
            static_cast<double>(b.ours) / static_cast<double>(b.fewest), "fewest: " + verdict(b.ours <= b.fewest));

    std::printf("\nstart-up: spawn in a pty to the complete first frame (floor: its one byte), median; "
                "VmHWM: read at a ptrace stop on the exit event, median.\n"
                "instructions: valgrind --tool=callgrind %s, \"Collected\"; per key: (run with %d keys - run "
                "without) / %d, keys 5, Backspace, Down, Up in turn.\n"
                "fewest bytes: row order, the shortest of CUP, CUU/CUD/CUF/CUB, VPA, CHA, LF, RI, BS, CR and "
                "writing cells again for each move; cursor hidden while drawing.\n",
                bin.c_str(), kKeysUnderValgrind, kKeysUnderValgrind);
    return 0;
}
