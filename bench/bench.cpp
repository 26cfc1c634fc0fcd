// make bench: kurvio beside two floors (a static program that writes one
// byte and waits for a line, and the same three system calls with no C
// library) and dialog's --form, all in pseudo-terminals through the tests'
// harness, all in one small fixed environment. Start-up and peak memory
// come from one interleaved run; instructions from callgrind, per kind of
// key from a dump at every wait for input; bytes from the raw output beside
// a lower bound made without the program's own costs (bound.h); system
// calls from strace. Prints tables; nothing here fails on a figure.
//
// kurvio_bench [program]: another kurvio binary in place of this build's.
#include "bound.h"
#include "harness.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
using bench::Screen;

constexpr int kRounds = 60;           // interleaved start-ups of each subject
constexpr int kKeyRounds = 4;         // rounds of the key script under callgrind
constexpr int kMixedKeys = 40;        // the whole-run figure: 5, Backspace, Down, Up in turn
constexpr int kResizes = 1000;        // a burst, back to back
constexpr int kSingleResizes = 21;    // one at a time, 48 ms after the last repaint
constexpr int kDragResizes = 60, kDragPaceMs = 16;  // a window dragged: a resize a frame
// System calls to the first frame as this bench counts them, on the
// program whose wake pipe took a pipe2 and seven fcntl.
constexpr int kCallsBefore = 98;
const std::string kLastLine = "Alt-X  Poistu tallettamatta";
// What every run gets besides the harness's TERM and LANG: the C library's
// start-up walks the environment, so a caller's own would move the figures.
const char* const kEnvironment[] = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};

// ---- What runs ---------------------------------------------------------------

struct Subject {
    std::string name, program;
    std::vector<std::string> args, env;
    int cols = 80, rows = 25;          // the pty's size; the screen in memory is 80 x 25
    std::string leave;                 // the key that ends it at once
    std::function<bool(const e2e::Term&)> up;  // the first frame is complete
};

// The frame, one write, ends with the cursor's move to the first field
// after the form's last line: a control sequence, ending in a letter.
bool frame_ends(const std::string& raw, std::size_t from) {
    auto at = raw.find(kLastLine, from);
    return at != std::string::npos && raw.size() > at + kLastLine.size() &&
           std::isalpha(static_cast<unsigned char>(raw.back()));
}

bool kurvio_up(const e2e::Term& t) { return frame_ends(t.raw(), 0); }

Subject kurvio(const std::string& bin, const std::string& name, std::vector<std::string> env,
               int cols = 80, int rows = 25) {
    env.push_back("ESCDELAY=25");
    return {name, bin, {}, env, cols, rows, "\x1bx", kurvio_up};
}

Subject floor_program(const std::string& name, const std::string& program) {
    return {name, program, {}, {}, 80, 25, "\n", [](const e2e::Term& t) { return !t.raw().empty(); }};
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

// Starts the subject in a fresh directory, under `wrapper` (a program and
// its arguments, which get the subject's after them) if one is given.
std::unique_ptr<Run> spawn(const Subject& s, const std::vector<std::string>& wrapper = {}) {
    auto run = std::make_unique<Run>();
    run->dir.write_file("kurvio.cfg", "ABC\r\n");
    e2e::Options o;
    o.dir = run->dir.path();
    o.env = s.env;
    o.pty_cols = s.cols;
    o.pty_rows = s.rows;
    o.program = s.program;
    o.args = s.args;
    if (!wrapper.empty()) {
        o.program = wrapper[0];
        o.args.assign(wrapper.begin() + 1, wrapper.end());
        o.args.push_back(s.program);
        o.args.insert(o.args.end(), s.args.begin(), s.args.end());
    }
    run->term = std::make_unique<e2e::Term>(o);
    return run;
}

std::vector<std::string> callgrind(const std::string& dir, const std::string& extra = {}) {
    std::vector<std::string> w = {"/usr/bin/valgrind", "--tool=callgrind", "--log-file=" + dir + "/log",
                                  "--callgrind-out-file=" + dir + "/out"};
    if (!extra.empty()) w.push_back(extra);
    return w;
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

long long number_after(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    if (at == std::string::npos) return -1;
    std::string n;
    for (char c : text.substr(at + label.size(), 40))
        if (isdigit(static_cast<unsigned char>(c))) n += c;
        else if (c == '\n') break;
    return n.empty() ? -1 : std::stoll(n);
}

// Instructions of a whole run under callgrind: the first frame, `keys` keys
// (5, Backspace, Down, Up in turn, each answered), the leave key.
long long instructions(const Subject& s, int keys) {
    e2e::Dir out;
    auto run = spawn(s, callgrind(out.path()));
    e2e::Term& t = run->t();
    t.wait_for([&] { return s.up(t); }, 60000);
    const char* cycle[] = {"5", "\x7f", "\x1b[B", "\x1b[A"};
    for (int i = 0; i < keys; ++i) {
        t.send(cycle[i % 4]);
        t.wait_idle(60000);
    }
    t.send(s.leave);
    t.wait_exit(60000);
    return number_after(read_text(out.path() + "/log"), "Collected :");
}

// One key of the script and the kind it is counted as.
struct Press {
    const char* kind;
    std::string bytes;
};

const char* const kKinds[] = {
    "digit", "rejected digit", "Backspace", "Delete", "Enter", "Up", "Down", "Left", "Right",
    "Esc with its message", "Up on the top row", "Left in the first column", "a letter the form ignores",
};

// From the empty form and back to it: every kind of key in the places it
// is pressed, each digit, deletion and move taking effect.
std::vector<Press> key_script(int rounds) {
    const std::string up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D";
    std::vector<Press> round = {
        {"Up on the top row", up}, {"Left in the first column", left}, {"a letter the form ignores", "a"},
        {"digit", "1"}, {"digit", "2"}, {"rejected digit", "7"},          // 12, full
        {"Backspace", "\x7f"}, {"Delete", "\x1b[3~"},                       // empty again
        {"digit", "5"}, {"Right", right}, {"digit", "5"}, {"Left", left},  // a hit in the results
        {"Down", down}, {"digit", "3"}, {"Enter", "\r"}, {"Up", up}, {"Up", up},
        {"Esc with its message", "\x1b"},                                   // not every place filled
        {"Down", down}, {"Backspace", "\x7f"}, {"Up", up},
        {"Right", right}, {"Backspace", "\x7f"}, {"Left", left}, {"Backspace", "\x7f"},
    };
    std::vector<Press> all;
    for (int r = 0; r < rounds; ++r) all.insert(all.end(), round.begin(), round.end());
    return all;
}

struct PerKind {
    std::map<std::string, std::vector<long long>> ir;
    long long first_frame = -1;   // start to the first wait for a key
    long long script_total = 0;   // every key of the script
};

// Callgrind dumps its counts each time the program is about to wait for
// input, so one dump holds one key's whole way: its bytes read and decoded,
// the form changed, the frame sent. A key that waits on its way (a lone
// Esc, for the rest of a sequence) leaves two dumps; both are its own.
PerKind per_kind(const Subject& s, const std::vector<Press>& script) {
    PerKind k;
    e2e::Dir out;
    auto run = spawn(s, callgrind(out.path(), "--dump-before=*poll"));
    e2e::Term& t = run->t();
    t.wait_for([&] { return s.up(t); }, 60000);
    t.wait_idle(60000);
    int dumps = 0;
    auto take = [&] {
        long long sum = 0;
        for (;; ++dumps) {
            std::string text = read_text(out.path() + "/out." + std::to_string(dumps + 1));
            if (text.empty()) return sum;
            sum += number_after(text, "summary:");
        }
    };
    k.first_frame = take();
    for (const Press& p : script) {
        t.send(p.bytes);
        t.wait_idle(60000);
        long long n = take();
        k.ir[p.kind].push_back(n);
        k.script_total += n;
    }
    t.send(s.leave);
    t.wait_exit(60000);
    return k;
}

double mean(const std::vector<long long>& v) {
    return v.empty() ? -1 : static_cast<double>(std::accumulate(v.begin(), v.end(), 0LL)) / static_cast<double>(v.size());
}

long long most(const std::vector<long long>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// ---- Bytes ------------------------------------------------------------------------

Screen snap(const e2e::Term& t) {
    Screen s;
    s.w = t.cols();
    s.h = t.rows();
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c < t.cols(); ++c) s.cells.push_back(t.cell(c, r));
    s.cursor = t.cursor();
    return s;
}

Screen blank(int w, int h) {
    Screen s;
    s.w = w;
    s.h = h;
    s.cells.assign(static_cast<std::size_t>(w * h), " ");
    return s;
}

// Taking the screen over saves the paste mode and asks for pastes
// bracketed (CSI ?2004s, CSI ?2004h) and clears it in the default colours
// (CSI m, CSI 2J); giving it back clears it the same way, undoes the paste
// request and restores the mode saved. Only the default colours occur.
constexpr std::size_t kTakeOver = 8 + 8 + 3 + 4, kGiveBack = 3 + 4 + 8 + 8;
const std::string kClosingLine = "Veikkausta ei talletettu\r\n";

struct Bytes {
    std::string event;
    std::size_t ours, fewest;
};

struct KeyBytes {
    std::map<std::string, std::vector<Bytes>> by_kind;
    std::size_t idle_keys = 0, idle_bytes = 0;  // keys that changed nothing, and what they wrote
    Bytes first{}, exit{};
};

KeyBytes measure_bytes(const Subject& s, const std::vector<Press>& script) {
    KeyBytes kb;
    auto run = spawn(s);
    e2e::Term& t = run->t();
    Screen start = snap(t);
    t.wait_for([&] { return s.up(t); }, 5000);
    t.wait_idle();
    kb.first = {"first frame", t.raw().size(), kTakeOver + bench::fewest_bytes(start, snap(t), false)};
    for (const Press& p : script) {
        Screen before = snap(t);
        t.clear_raw();
        t.send(p.bytes);
        t.wait_idle();
        Screen after = snap(t);
        kb.by_kind[p.kind].push_back({p.kind, t.raw().size(), bench::fewest_bytes(before, after, true)});
        if (before == after) {
            ++kb.idle_keys;
            kb.idle_bytes += t.raw().size();
        }
    }
    // Given back, the screen is blank and the cursor where the form left
    // it; the closing line is printed on the second row, from its start.
    Screen cleared = blank(t.cols(), t.rows());
    cleared.cursor = t.cursor();
    Screen line_start = cleared;
    line_start.cursor = {0, 1};
    t.clear_raw();
    t.send(s.leave);
    t.wait_exit();
    kb.exit = {"exit", t.raw().size(), kGiveBack + bench::fewest_bytes(cleared, line_start, true) + kClosingLine.size()};
    return kb;
}

// ---- Resizes ------------------------------------------------------------------------

int clears_in(const std::string& raw, std::size_t from = 0) {
    int n = 0;
    for (auto at = raw.find("\x1b[2J", from); at != std::string::npos; at = raw.find("\x1b[2J", at + 1)) ++n;
    return n;
}

// A repaint is complete once its clear is followed by a whole frame.
bool repainted(const std::string& raw) {
    auto clear = raw.rfind("\x1b[2J");
    return clear != std::string::npos && frame_ends(raw, clear);
}

struct Resizes {
    double single_ms = -1;                 // median: a resize to its complete repaint
    int drag_repaints = 0;                 // repaints while the drag went on
    double drag_gap_ms = -1;               // the longest time without one during it
    std::size_t bytes = 0, one_frame = 0;  // the burst: written; the least one repaint needs
    int clears = 0;                        // the burst's repaints
    double burst_ms = 0;                   // the burst's resizes, first to last
    bool right = false;                    // the form stands centred on the size the burst ends at
};

Resizes resizes(const Subject& s) {
    Resizes z;
    auto run = spawn(s);
    e2e::Term& t = run->t();
    t.wait_for([&] { return s.up(t); }, 5000);
    t.wait_idle();
    // One at a time, none in the frames before it: from the resize to the
    // end of its repaint.
    std::vector<double> single;
    for (int i = 0; i < kSingleResizes; ++i) {
        t.pump(3 * kDragPaceMs);
        t.clear_raw();
        auto t0 = Clock::now();
        t.resize(i % 2 ? 80 : 90, i % 2 ? 25 : 28);
        if (t.wait_for([&] { return repainted(t.raw()); }, 5000))
            single.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t.wait_idle();
    }
    std::sort(single.begin(), single.end());
    if (!single.empty()) z.single_ms = single[single.size() / 2];
    // A drag: a resize every frame, each a column wider; the times repaints
    // were seen, read as the output comes.
    t.clear_raw();
    std::vector<Clock::time_point> seen;
    int counted = 0;
    auto note = [&] {
        for (int n = clears_in(t.raw()); counted < n; ++counted) seen.push_back(Clock::now());
        return false;
    };
    auto began = Clock::now();
    for (int i = 1; i <= kDragResizes; ++i) {
        t.resize(80 + i, 30);
        t.wait_for(note, kDragPaceMs);
    }
    auto ended = Clock::now();
    z.drag_repaints = static_cast<int>(seen.size());
    auto last = began;
    z.drag_gap_ms = 0;
    for (auto at : seen) {
        z.drag_gap_ms = std::max(z.drag_gap_ms, std::chrono::duration<double, std::milli>(at - last).count());
        last = at;
    }
    z.drag_gap_ms = std::max(z.drag_gap_ms, std::chrono::duration<double, std::milli>(ended - last).count());
    t.wait_idle();
    // A burst: kResizes back to back, alternating two sizes and ending on
    // 100 x 30.
    t.clear_raw();
    auto burst = Clock::now();
    for (int i = 1; i <= kResizes; ++i) {
        bool big = i % 2 == 0;
        t.resize(big ? 100 : 90, big ? 30 : 28);
    }
    z.burst_ms = std::chrono::duration<double, std::milli>(Clock::now() - burst).count();
    t.wait_idle();
    z.bytes = t.raw().size();
    z.clears = clears_in(t.raw());
    z.right = t.text_at(30 + 15, 5 + 1, 10) == "Kurvio '96" && t.row(5 + 16).find(kLastLine) != std::string::npos;
    z.one_frame = 3 + 4 + bench::fewest_bytes(blank(100, 30), snap(t), false);
    t.send(s.leave);
    t.wait_exit();
    return z;
}

// ---- System calls to the first frame --------------------------------------------------

struct Calls {
    int total = -1;
    std::map<std::string, int> by_name;
};

// Every system call from the exec to the first wait for a key, which comes
// once the first frame is sent.
Calls startup_calls(const Subject& s) {
    Calls c;
    if (access("/usr/bin/strace", X_OK) != 0) return c;
    e2e::Dir out;
    auto run = spawn(s, {"/usr/bin/strace", "-qq", "-o", out.path() + "/trace"});
    e2e::Term& t = run->t();
    t.wait_for([&] { return s.up(t); }, 20000);
    t.wait_idle(20000);
    t.send(s.leave);
    t.wait_exit(20000);
    std::istringstream trace(read_text(out.path() + "/trace"));
    c.total = 0;
    for (std::string line; std::getline(trace, line);) {
        auto paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++")) continue;
        std::string name = line.substr(0, paren);
        if (name == "poll" || name == "ppoll" || name == "pselect6" || name == "select") break;
        ++c.total;
        ++c.by_name[name];
    }
    return c;
}

// ---- The tables --------------------------------------------------------------------

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void head(const std::string& title, const std::vector<std::string>& cols) {
    std::printf("\n%-44s", title.c_str());
    for (const auto& c : cols) std::printf(" %13s", c.c_str());
    std::printf("\n");
}

void row(const std::string& what, const std::vector<std::string>& cells, const std::string& goal = {}) {
    std::printf("%-44s", what.c_str());
    for (const auto& c : cells) std::printf(" %13s", c.c_str());
    std::printf("  %s\n", goal.c_str());
}

std::string num(double v, const char* unit = "") {
    if (v < 0 && v > -1e-9) v = 0;
    char b[48];
    const char* f = std::abs(v) >= 1000 || v == static_cast<double>(static_cast<long long>(v)) ? "%.0f%s%s" : "%.3f%s%s";
    std::snprintf(b, sizeof b, f, v, *unit ? " " : "", unit);
    return b;
}

std::string ratio(double a, double b) { return b > 0 ? num(a / b) : "-"; }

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

void fixed_environment() {
    clearenv();
    for (const char* e : kEnvironment) putenv(const_cast<char*>(e));
}

// What the bench is doing now, on standard error, after the table so far:
// the two streams share a terminal, so the table goes out first.
void progress(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench: %s\n", what);
}

}  // namespace

int main(int argc, char** argv) {
    // Absolute: each run starts in a folder of its own.
    std::string bin = std::filesystem::absolute(argc > 1 ? argv[1] : KURVIO_BIN).string();
    // This build's program linked the other way, from the same sources.
    const std::string other_link = KURVIO_BENCH_OTHER_LINK;
    fixed_environment();
    e2e::Dir locales;
    const std::string bare_path = KURVIO_BENCH_BARE;
    bool bare = !bare_path.empty() && access(bare_path.c_str(), X_OK) == 0;
    std::vector<Subject> subjects = {
        floor_program("floor", KURVIO_BENCH_FLOOR),
        floor_program("bare floor", bare ? bare_path : KURVIO_BENCH_FLOOR),
        kurvio(bin, "kurvio C.UTF-8", {"LANG=C.UTF-8"}),
        kurvio(bin, "kurvio fi_FI.UTF-8", {"LANG=fi_FI.UTF-8", locale_env(locales, "fi_FI.UTF-8", "UTF-8")}),
        kurvio(bin, "kurvio fi_FI.ISO-8859-1", {"LANG=fi_FI.ISO-8859-1", locale_env(locales, "fi_FI.ISO-8859-1", "ISO-8859-1")}),
        kurvio(bin, "kurvio 1000x300", {"LANG=C.UTF-8"}, 1000, 300),
        kurvio(bin, "kurvio 10000x10000", {"LANG=C.UTF-8"}, 10000, 10000),
        kurvio(other_link, KURVIO_BENCH_STATIC ? "kurvio linked dynamically" : "kurvio linked statically",
               {"LANG=C.UTF-8"}),
        dialog_form(),
    };
    if (!bare) subjects.erase(subjects.begin() + 1);
    const std::size_t kFloor = 0, kBare = bare ? 1 : 0, kFirst = bare ? 2 : 1;
    const std::size_t kC = kFirst, k1000 = kFirst + 3, k10000 = kFirst + 4, kOther = kFirst + 5;
    bool have_dialog = access(subjects.back().program.c_str(), X_OK) == 0;
    if (!have_dialog) subjects.pop_back();
    const std::size_t kDialog = subjects.size() - 1;
    std::printf("kurvio %s; pty 80x25 unless named; %d interleaved rounds\n", bin.c_str(), kRounds);
    std::printf("environment: %s %s TERM=xterm-256color LANG (and ESCDELAY=25 for kurvio)\n", kEnvironment[0],
                kEnvironment[1]);
    if (!bare) std::printf("bare floor: not built for this machine; its columns repeat the floor\n");

    progress("start-up and memory");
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
    std::vector<double> up(subjects.size()), mem(subjects.size());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        up[i] = median(ms[i]);
        mem[i] = median(kb[i]);
    }
    double dialog_up = have_dialog ? up[kDialog] - up[kFloor] : -1;
    head("start-up to the first frame (median)", {"ms", "above floor", "above bare", "/ dialog"});
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        bool locale_row = i >= kFirst && i < kFirst + 3;
        double above = up[i] - up[kFloor];
        std::string goal = locale_row ? "<= 0.25 ms and <= 0.05 x dialog above floor: " +
                                            verdict(above <= 0.25 && (!have_dialog || above <= 0.05 * dialog_up))
                                      : "";
        row(subjects[i].name, {num(up[i]), num(above), num(up[i] - up[kBare]),
                               i >= kFirst && have_dialog ? ratio(above, dialog_up) : "-"}, goal);
    }
    row("10000x10000 / 80x25", {ratio(up[k10000], up[kC]), "", "", ""}, "<= 1.1: " + verdict(up[k10000] <= 1.1 * up[kC]));
    head("peak memory (VmHWM at exit, median)", {"kB", "above floor", "above bare", "gconv"});
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        bool locale_row = i >= kFirst && i < kFirst + 3;
        double above = mem[i] - mem[kFloor];
        std::string goal = locale_row ? "<= 250 kB above floor, no gconv: " + verdict(above <= 250 && !gconv[i]) : "";
        row(subjects[i].name, {num(mem[i]), num(above), num(mem[i] - mem[kBare]), gconv[i] ? "mapped" : "none"}, goal);
    }
    row("10000x10000 / 80x25", {ratio(mem[k10000], mem[kC]), "", "", ""},
        "<= 1.1: " + verdict(mem[k10000] <= 1.1 * mem[kC]));

    progress("instructions (callgrind)");
    long long floor_ir = instructions(subjects[kFloor], 0), bare_ir = bare ? instructions(subjects[kBare], 0) : floor_ir;
    head("instructions: start, first frame, leave", {"Ir", "above floor", "above bare", ""});
    row("floor", {num(static_cast<double>(floor_ir)), "-", num(static_cast<double>(floor_ir - bare_ir)), ""});
    if (bare) row("bare floor", {num(static_cast<double>(bare_ir)), "-", "-", ""});
    long long base = 0;
    for (std::size_t i = kFirst; i < kFirst + 3; ++i) {
        long long n = instructions(subjects[i], 0);
        if (i == kC) base = n;
        row(subjects[i].name, {num(static_cast<double>(n)), num(static_cast<double>(n - floor_ir)),
                               num(static_cast<double>(n - bare_ir)), ""});
    }
    long long other_ir = instructions(subjects[kOther], 0);
    row(subjects[kOther].name, {num(static_cast<double>(other_ir)), num(static_cast<double>(other_ir - floor_ir)),
                                num(static_cast<double>(other_ir - bare_ir)), ""},
        "against this build: " + num(static_cast<double>(other_ir - base)));

    progress("instructions per kind of key (callgrind)");
    std::vector<Press> script = key_script(kKeyRounds);
    PerKind small = per_kind(subjects[kC], script), big = per_kind(subjects[k1000], script);
    head("instructions per key (mean of each kind)", {"80x25", "max", "1000x300", "1000/80"});
    for (const char* kind : kKinds) {
        const auto &a = small.ir[kind], &b = big.ir[kind];
        bool met = most(a) <= 10000 && most(b) <= 10000 && mean(b) <= 1.1 * mean(a);
        row(kind + (" (" + std::to_string(a.size()) + ")"), {num(mean(a)), num(static_cast<double>(std::max(most(a), most(b)))),
                                                             num(mean(b)), ratio(mean(b), mean(a))},
            "every one <= 10,000, 1000x300 within 10 %: " + verdict(met));
    }
    row("start to the first wait for a key", {num(static_cast<double>(small.first_frame)), "",
                                               num(static_cast<double>(big.first_frame)),
                                               ratio(static_cast<double>(big.first_frame), static_cast<double>(small.first_frame))});
    // The same counts the other way: whole runs with and without keys.
    double whole = static_cast<double>(instructions(subjects[kC], kMixedKeys) - base) / kMixedKeys;
    PerKind mixed = per_kind(subjects[kC], {{"5", "5"}, {"BS", "\x7f"}, {"Down", "\x1b[B"}, {"Up", "\x1b[A"}});
    row("5, BS, Down, Up: (run with " + std::to_string(kMixedKeys) + " - none) / " + std::to_string(kMixedKeys),
        {num(whole), "", "", ""}, "dumps of the same 4 keys: " + num(static_cast<double>(mixed.script_total) / 4));

    progress("bytes");
    KeyBytes bytes = measure_bytes(subjects[kC], key_script(1));
    head("bytes written, 80x25 (mean of each kind)", {"ours", "fewest bound", "ours/bound", ""});
    row(bytes.first.event, {num(static_cast<double>(bytes.first.ours)), num(static_cast<double>(bytes.first.fewest)),
                            ratio(static_cast<double>(bytes.first.ours), static_cast<double>(bytes.first.fewest)), ""});
    for (const char* kind : kKinds) {
        double o = 0, f = 0;
        const auto& v = bytes.by_kind[kind];
        for (const Bytes& b : v) {
            o += static_cast<double>(b.ours) / static_cast<double>(v.size());
            f += static_cast<double>(b.fewest) / static_cast<double>(v.size());
        }
        row(kind, {num(o), num(f), f > 0 ? ratio(o, f) : o == 0 ? "-" : "inf", ""});
    }
    row(bytes.exit.event, {num(static_cast<double>(bytes.exit.ours)), num(static_cast<double>(bytes.exit.fewest)),
                           ratio(static_cast<double>(bytes.exit.ours), static_cast<double>(bytes.exit.fewest)), ""});
    row("keys that changed nothing: " + std::to_string(bytes.idle_keys) + ", bytes they wrote",
        {num(static_cast<double>(bytes.idle_bytes)), "0", "", ""}, "nothing: " + verdict(bytes.idle_bytes == 0));

    progress("resizes");
    Resizes rz = resizes(subjects[kC]);
    head("resizes", {"ms", "repaints", "longest gap", "bytes"});
    row("one resize to its repaint (median of " + std::to_string(kSingleResizes) + ")", {num(rz.single_ms), "", "", ""},
        "<= 1 ms: " + verdict(rz.single_ms >= 0 && rz.single_ms <= 1));
    row("a drag: " + std::to_string(kDragResizes) + " resizes " + std::to_string(kDragPaceMs) + " ms apart",
        {"", std::to_string(rz.drag_repaints), num(rz.drag_gap_ms), ""},
        "a repaint at least every 50 ms: " + verdict(rz.drag_repaints > 0 && rz.drag_gap_ms <= 50));
    bool bounded = rz.clears >= 1 && rz.clears <= static_cast<int>(rz.burst_ms / 16) + 2;
    row(std::to_string(kResizes) + " resizes back to back (" + num(rz.burst_ms) + " ms)",
        {"", std::to_string(rz.clears), "", num(static_cast<double>(rz.bytes))},
        "at most one repaint a 16 ms frame and one more, at the last size (" +
            num(static_cast<double>(rz.one_frame)) + " bytes at least): " + verdict(bounded && rz.right));

    progress("system calls (strace)");
    Calls calls = startup_calls(subjects[kC]);
    head("system calls, exec to the first wait for a key", {"calls", "", "", ""});
    std::string parts;
    std::vector<std::pair<int, std::string>> named;
    for (const auto& [name, n] : calls.by_name) named.push_back({-n, name});
    std::sort(named.begin(), named.end());
    for (const auto& [n, name] : named) parts += (parts.empty() ? "" : ", ") + name + " " + std::to_string(-n);
    row("kurvio C.UTF-8", {calls.total < 0 ? "-" : std::to_string(calls.total), "", "", ""}, "fewer than " + std::to_string(kCallsBefore) + ": " + verdict(calls.total >= 0 && calls.total < kCallsBefore));
    std::printf("  %s\n", parts.c_str());

    std::printf("\nstart-up: spawn in a pty to the complete first frame (floors: their one byte), median; "
                "VmHWM: read at a ptrace stop on the exit event, median.\n"
                "instructions: valgrind --tool=callgrind, \"Collected\"; per key: callgrind dumps before every "
                "poll, one key's dumps summed (%d rounds of the key script, from the empty form and back).\n"
                "fewest bound: every changed cell's bytes, or 3 for a stretch of like cells (a repeat or an erase); "
                "each move the fewest bytes a move of its shape takes (1: BS, CR, HT, LF; 2: ESC M, ESC E; else 3), 3 from an unknown cursor, "
                "one jump of each frame 2 (ESC 8 to a place saved before it); "
                "taking over %zu bytes (CSI ?2004s, CSI ?2004h, CSI m, CSI 2J), giving back %zu and the closing line; "
                "cursor hiding not counted.\n"
                "resizes: from the pty's resize to the repaint's clear, the form's last line and the move after it, "
                "read through the harness; a drag's repaints are the clears seen while it went on.\n",
                kKeyRounds, kTakeOver, kGiveBack);
    return 0;
}
