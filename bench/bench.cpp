// Benchmark: kurvio against dialog's --form, both run in a pseudo-terminal
// of 80x25 and read back through libvterm (the e2e harness). Prints one
// table; the targets are shown beside the figures and never fail the run.
//
// Each run gets a fresh temp directory. Timings come from the steady clock
// in this process: a key's latency runs from just before its write to the
// arrival of the last byte of its answer, the answer being over once the
// output has stayed quiet for a few milliseconds (the quiet wait is not
// counted).
#include "harness.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

#ifndef KURVIO_BENCH_BUILD_TYPE
#define KURVIO_BENCH_BUILD_TYPE ""
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kCols = 80, kRows = 25;
constexpr int kStartRuns = 25;        // start-up runs per program
constexpr int kLatencyCycles = 40;    // 4 keys each
constexpr int kEscRunsOurs = 10;      // bare Esc, all in one session
constexpr int kEscRunsDialog = 5;     // bare Esc, one session each (it leaves)
constexpr int kKeysUnderValgrind = 100;
constexpr int kQuietMs = 10;          // output this long quiet: the answer is over
constexpr int kQuietValgrindMs = 60;

// Where our form stands: centred 40x20.
constexpr int kOx = (kCols - 40) / 2, kOy = (kRows - 20) / 2;
constexpr char kOurLastLine[] = "Alt-X  Poistu tallettamatta";
constexpr char kOurMessage[] = "Kaikkia sijoja ei ole veikattu";

// ---- The two programs ----------------------------------------------------------

enum class Key { Digit5, Backspace, Down, Up, Esc, Leave };

struct Subject {
    std::string name;
    std::string program;                  // absolute path
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::pair<std::string, std::string>> files;  // put in the run's directory
    std::string leave;                    // the key that leaves at once
    std::function<bool(const e2e::Term&)> frame_done;
    bool available = true;
};

std::string which(const std::string& prog) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        std::string cand = (d.empty() ? std::string(".") : d) + "/" + prog;
        if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    return {};
}

Subject ours() {
    Subject s;
    s.name = "kurvio";
    s.program = KURVIO_BIN;
    s.env = {"ESCDELAY=25"};
    s.files = {{"kurvio.cfg", "ABC\r\n"}};
    s.leave = "\x1bx";  // Alt-X
    s.frame_done = [](const e2e::Term& t) {
        return t.row(kOy + 16).find(kOurLastLine) != std::string::npos &&
               t.cursor() == std::make_pair(kOx + 12, kOy + 4);
    };
    return s;
}

Subject dialog() {
    Subject s;
    s.name = "dialog";
    s.program = which("dialog");
    s.available = !s.program.empty();
    s.args = {"--form", "Veikkaus", "20", "50", "6"};
    for (int i = 1; i <= 6; ++i) {
        std::string n = std::to_string(i);
        for (const std::string& a : {n, n, std::string("1"), std::string(), n, std::string("5"),
                                     std::string("2"), std::string("2")})
            s.args.push_back(a);
    }
    s.env = {"ESCDELAY"};  // its own default wait for a lone Esc
    s.leave = "\r";        // OK
    // The buttons are drawn last, then the cursor goes to the first field,
    // four columns right of its label "1" inside the inner box.
    s.frame_done = [](const e2e::Term& t) {
        bool buttons = false;
        for (int r = 0; r < t.rows() && !buttons; ++r)
            buttons = t.row(r).find("<Cancel>") != std::string::npos;
        auto [c, r] = t.cursor();
        return buttons && t.cell(c - 4, r) == "1" && t.cell(c - 5, r) == "\u2502";
    };
    return s;
}

// ---- One run -------------------------------------------------------------------

struct Run {
    e2e::Dir dir;                         // before term: outlives it
    std::unique_ptr<e2e::Term> term;
    bool app_cursor = false;              // the program asked for SS3 cursor keys
    e2e::Term& t() { return *term; }
};

std::vector<std::string> valgrind_args(const std::string& tool, const std::string& dir) {
    std::vector<std::string> a = {"--tool=" + tool, "--log-file=" + dir + "/valgrind.log"};
    if (tool == "callgrind") a.push_back("--callgrind-out-file=" + dir + "/callgrind.out");
    return a;
}

// How to start the program in the run's directory: itself, or valgrind with
// the named tool and the program as its client.
e2e::Options options(const Subject& s, const e2e::Dir& dir, const std::string& tool = {}) {
    e2e::Options o;
    o.cols = kCols;
    o.rows = kRows;
    o.dir = dir.path();
    o.env = s.env;
    if (tool.empty()) {
        o.program = s.program;
        o.args = s.args;
    } else {
        o.program = which("valgrind");
        o.args = valgrind_args(tool, dir.path());
        o.args.push_back(s.program);
        o.args.insert(o.args.end(), s.args.begin(), s.args.end());
    }
    return o;
}

// A fresh temp directory holding the program's files; nothing runs yet, so
// a start-up clock can start right before spawn().
std::unique_ptr<Run> prepare(const Subject& s) {
    auto run = std::make_unique<Run>();
    for (const auto& [name, bytes] : s.files) run->dir.write_file(name, bytes);
    return run;
}

void spawn(Run& run, const Subject& s, const std::string& tool = {}) {
    run.term = std::make_unique<e2e::Term>(options(s, run.dir, tool));
}

// Which cursor keys the terminal sends now: DECCKM set by the last ?1h/?1l.
bool application_cursor(const std::string& raw) {
    auto set = raw.rfind("\x1b[?1h"), reset = raw.rfind("\x1b[?1l");
    if (set == std::string::npos) return false;
    return reset == std::string::npos || reset < set;
}

bool wait_frame(Run& run, const Subject& s, int timeout_ms) {
    e2e::Term& t = run.t();
    bool up = t.wait_for([&] { return s.frame_done(t); }, timeout_ms);
    run.app_cursor = application_cursor(t.raw());
    return up;
}

std::string bytes_of(const Run& run, const Subject& s, Key k) {
    switch (k) {
    case Key::Digit5: return "5";
    case Key::Backspace: return "\x7f";
    case Key::Down: return run.app_cursor ? "\x1bOB" : "\x1b[B";
    case Key::Up: return run.app_cursor ? "\x1bOA" : "\x1b[A";
    case Key::Esc: return "\x1b";
    case Key::Leave: return s.leave;
    }
    return {};
}

// Sends a key and waits for its answer: some output, then quiet_ms without
// any. Returns the time from just before the write to the answer's last
// byte, or nothing when no answer came.
std::optional<double> key_latency(Run& run, const Subject& s, Key k, int quiet_ms, int timeout_ms) {
    e2e::Term& t = run.t();
    std::size_t seen = t.raw().size();
    std::optional<Clock::time_point> last;
    auto t0 = Clock::now();
    t.send(bytes_of(run, s, k));
    t.wait_for(
        [&] {
            auto now = Clock::now();
            if (t.raw().size() != seen) {
                seen = t.raw().size();
                last = now;
            }
            return last && now - *last >= std::chrono::milliseconds(quiet_ms);
        },
        timeout_ms);
    if (!last) return std::nullopt;
    return Ms(*last - t0).count();
}

void leave(Run& run, const Subject& s, int timeout_ms = 5000) {
    run.t().send(bytes_of(run, s, Key::Leave));
    run.t().wait_exit(timeout_ms);
}

// The keys of a longer session: type, erase, down, up; each has an answer
// on both programs.
std::vector<Key> session_keys(int n) {
    static const Key cycle[] = {Key::Digit5, Key::Backspace, Key::Down, Key::Up};
    std::vector<Key> keys;
    for (int i = 0; i < n; ++i) keys.push_back(cycle[i % 4]);
    return keys;
}

// ---- Small helpers ---------------------------------------------------------------

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

std::string grouped(long long n) {
    std::string s = std::to_string(n), out;
    int k = 0;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        if (k && k % 3 == 0 && *it != '-') out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
        ++k;
    }
    return out;
}

std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x1b) out += "\\e";
        else if (c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
        else out += static_cast<char>(c);
    }
    return out;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The number after `label` on the first line holding it, commas dropped;
// -1 if there is none.
long long number_after(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    if (at == std::string::npos) return -1;
    std::string digits;
    for (std::size_t i = at + label.size(); i < text.size() && text[i] != '\n'; ++i) {
        if (text[i] >= '0' && text[i] <= '9') digits += text[i];
        else if (text[i] == ',' || ((text[i] == ' ' || text[i] == '\t') && digits.empty())) continue;
        else break;
    }
    return digits.empty() ? -1 : std::stoll(digits);
}


// ---- 1. Start-up ---------------------------------------------------------------

struct Spread {
    double median = 0, min = 0;
    int runs = 0;
};

// One start-up: spawn to the first complete frame, then leave. Nothing if
// the frame never came.
std::optional<double> startup_once(const Subject& s) {
    auto run = prepare(s);
    auto t0 = Clock::now();
    spawn(*run, s);
    bool up = wait_frame(*run, s, 5000);
    auto t1 = Clock::now();
    leave(*run, s);
    if (!up) return std::nullopt;
    return Ms(t1 - t0).count();
}

// /bin/true spawned the same way, to its exit. The exit is seen through a
// pidfd, which leaves the reaping to the harness; a pid already gone (the
// harness's session leader reaped it) has exited by now, so now is the time.
std::optional<double> floor_once() {
    e2e::Dir dir;
    e2e::Options o;
    o.cols = kCols;
    o.rows = kRows;
    o.dir = dir.path();
    o.program = "/bin/true";
    auto t0 = Clock::now();
    e2e::Term t(o);
    std::optional<double> ms;
    int pfd = static_cast<int>(syscall(SYS_pidfd_open, t.pid(), 0));
    if (pfd >= 0) {
        pollfd p{pfd, POLLIN, 0};
        if (poll(&p, 1, 5000) == 1) ms = Ms(Clock::now() - t0).count();
        close(pfd);
    } else if (errno == ESRCH) {
        ms = Ms(Clock::now() - t0).count();
    }
    t.wait_exit();
    return ms;
}

// The same without the harness: forkpty, execve and waitpid only, to show
// what the harness's own spawn adds to the floor.
std::optional<double> bare_floor_once() {
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    int fd = -1;
    auto t0 = Clock::now();
    pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        execve("/bin/true", argv, environ);
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    auto t1 = Clock::now();
    close(fd);
    return Ms(t1 - t0).count();
}

Spread spread(const std::vector<double>& ms) {
    return {median(ms), minimum(ms), static_cast<int>(ms.size())};
}

struct StartUp {
    Spread ours, theirs, floor, bare;
};

// The three take turns, so a change in the machine's load falls on all.
StartUp measure_startup(const Subject& k, const Subject& d) {
    std::vector<double> ours, theirs, fl, bare;
    for (int i = 0; i < kStartRuns; ++i) {
        if (auto ms = startup_once(k)) ours.push_back(*ms);
        if (d.available)
            if (auto ms = startup_once(d)) theirs.push_back(*ms);
        if (auto ms = floor_once()) fl.push_back(*ms);
        if (auto ms = bare_floor_once()) bare.push_back(*ms);
    }
    return {spread(ours), spread(theirs), spread(fl), spread(bare)};
}

// ---- 2 and 6. Bytes for one key, and the fewest for the digit's change ----------

struct Snapshot {
    std::vector<std::string> cells;
    std::vector<e2e::CellAttrs> attrs;
    std::pair<int, int> cursor;
};

Snapshot snapshot(const e2e::Term& t) {
    Snapshot s;
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c < t.cols(); ++c) {
            s.cells.push_back(t.cell(c, r));
            s.attrs.push_back(t.attrs(c, r));
        }
    s.cursor = t.cursor();
    return s;
}

bool same(const e2e::CellAttrs& a, const e2e::CellAttrs& b) {
    return a.bold == b.bold && a.underline == b.underline && a.italic == b.italic &&
           a.blink == b.blink && a.reverse == b.reverse && a.strike == b.strike && a.fg == b.fg &&
           a.bg == b.bg;
}

std::size_t cup_bytes(int col, int row) {  // ESC [ row ; col H, 1-based
    return 4 + std::to_string(row + 1).size() + std::to_string(col + 1).size();
}

// For each run of changed cells on a row, one cursor address and the cells'
// UTF-8 bytes; then the move to where the cursor ends, unless it is there.
std::size_t fewest_bytes(const Snapshot& before, const Snapshot& after) {
    std::size_t total = 0;
    std::pair<int, int> at{-1, -1};
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols;) {
            auto i = static_cast<std::size_t>(r * kCols + c);
            if (before.cells[i] == after.cells[i] && same(before.attrs[i], after.attrs[i])) {
                ++c;
                continue;
            }
            total += cup_bytes(c, r);
            for (; c < kCols; ++c) {
                auto j = static_cast<std::size_t>(r * kCols + c);
                if (before.cells[j] == after.cells[j] && same(before.attrs[j], after.attrs[j]))
                    break;
                total += after.cells[j].size();
            }
            at = {c, r};
        }
    }
    if (at != after.cursor) total += cup_bytes(after.cursor.first, after.cursor.second);
    return total;
}

struct KeyBytes {
    std::size_t digit = 0, down = 0, fewest = 0;
    std::string digit_raw, down_raw;
};

KeyBytes measure_key_bytes(const Subject& s) {
    KeyBytes kb;
    auto run = prepare(s);
    spawn(*run, s);
    wait_frame(*run, s, 5000);
    e2e::Term& t = run->t();
    t.wait_quiet(100);
    Snapshot before = snapshot(t);
    t.clear_raw();
    key_latency(*run, s, Key::Digit5, 100, 3000);
    kb.digit_raw = t.raw();
    kb.digit = kb.digit_raw.size();
    kb.fewest = fewest_bytes(before, snapshot(t));
    t.clear_raw();
    key_latency(*run, s, Key::Down, 100, 3000);
    kb.down_raw = t.raw();
    kb.down = kb.down_raw.size();
    leave(*run, s);
    return kb;
}

// ---- 3. Latency --------------------------------------------------------------------

struct Latency {
    double all = 0, digits = 0;
    int keys = 0, answered = 0;
};

Latency measure_latency(const Subject& s) {
    auto run = prepare(s);
    spawn(*run, s);
    wait_frame(*run, s, 5000);
    run->t().wait_quiet(100);
    std::vector<double> all, digits;
    Latency l;
    for (Key k : session_keys(4 * kLatencyCycles)) {
        ++l.keys;
        auto ms = key_latency(*run, s, k, kQuietMs, 3000);
        if (!ms) continue;
        all.push_back(*ms);
        if (k == Key::Digit5) digits.push_back(*ms);
    }
    leave(*run, s);
    l.all = median(all);
    l.digits = median(digits);
    l.answered = static_cast<int>(all.size());
    return l;
}

// Time from a lone Esc's write until the program has acted on it. Ours
// shows its message (and Backspace clears it again for the next round);
// dialog leaves, so it starts afresh for each round and its first output
// after the Esc is the reaction.
Spread measure_bare_esc(const Subject& s, bool is_ours) {
    std::vector<double> ms;
    if (is_ours) {
        auto run = prepare(s);
        spawn(*run, s);
        wait_frame(*run, s, 5000);
        e2e::Term& t = run->t();
        t.wait_quiet(100);
        for (int i = 0; i < kEscRunsOurs; ++i) {
            auto t0 = Clock::now();
            t.send(bytes_of(*run, s, Key::Esc));
            if (t.wait_text(kOy + 18, kOurMessage, 3000)) ms.push_back(Ms(Clock::now() - t0).count());
            t.wait_quiet(50);
            t.send(bytes_of(*run, s, Key::Backspace));
            t.wait_for([&] { return t.row(kOy + 18).find(kOurMessage) == std::string::npos; });
            t.wait_quiet(50);
        }
        leave(*run, s);
    } else {
        for (int i = 0; i < kEscRunsDialog; ++i) {
            auto run = prepare(s);
            spawn(*run, s);
            wait_frame(*run, s, 5000);
            e2e::Term& t = run->t();
            t.wait_quiet(100);
            t.clear_raw();
            auto t0 = Clock::now();
            t.send(bytes_of(*run, s, Key::Esc));
            if (t.wait_for([&] { return !t.raw().empty(); }, 5000))
                ms.push_back(Ms(Clock::now() - t0).count());
            t.wait_exit(3000);
        }
    }
    return {median(ms), minimum(ms), static_cast<int>(ms.size())};
}

// ---- 4. Peak memory ------------------------------------------------------------------

// VmHWM, with what the resident set holds at that moment: the program's
// own memory (RssAnon) and pages of its files and libraries (RssFile).
struct Memory {
    long long hwm = -1, anon = -1, file = -1;
};

Memory measure_peak_memory(const Subject& s) {
    auto run = prepare(s);
    spawn(*run, s);
    wait_frame(*run, s, 5000);
    run->t().wait_quiet(50);
    key_latency(*run, s, Key::Digit5, 50, 3000);
    std::string status = read_text("/proc/" + std::to_string(run->t().pid()) + "/status");
    leave(*run, s);
    return {number_after(status, "VmHWM:"), number_after(status, "RssAnon:"),
            number_after(status, "RssFile:")};
}

// ---- 5 and 7. Under valgrind ------------------------------------------------------------

// One run under a valgrind tool: start, the first frame, `keys` keys (each
// waited for), then the key that leaves. Keeps the tool's log and, for
// callgrind, its output file, both read after the exit.
struct ToolRun {
    std::string log, out;
    bool frame = false, exited = false;
    int answered = 0;
};

ToolRun under_valgrind(const Subject& s, const std::string& tool, int keys) {
    ToolRun tr;
    auto run = prepare(s);
    spawn(*run, s, tool);
    tr.frame = wait_frame(*run, s, 60000);
    run->t().wait_quiet(200, 20000);
    for (Key k : session_keys(keys))
        if (key_latency(*run, s, k, kQuietValgrindMs, 20000)) ++tr.answered;
    run->t().send(bytes_of(*run, s, Key::Leave));
    tr.exited = run->t().wait_exit(60000) != e2e::kTimedOut;
    tr.log = read_text(run->dir.path() + "/valgrind.log");
    tr.out = read_text(run->dir.path() + "/callgrind.out");
    return tr;
}

long long instructions(const ToolRun& tr) {
    long long n = number_after(tr.log, "Collected :");
    if (n < 0) n = number_after(tr.out, "\ntotals:");
    if (n < 0) n = number_after(tr.out, "\nsummary:");
    return n;
}

// A valgrind figure read at the first frame and after the keys.
struct Counts {
    long long start = -1, keys = -1;
    int answered = 0;
};

template <class Read>
Counts measure_with(const Subject& s, const char* tool, Read read) {
    Counts c;
    c.start = read(under_valgrind(s, tool, 0));
    ToolRun tr = under_valgrind(s, tool, kKeysUnderValgrind);
    c.keys = read(tr);
    c.answered = tr.answered;
    return c;
}

Counts measure_instructions(const Subject& s) { return measure_with(s, "callgrind", instructions); }

Counts measure_allocations(const Subject& s) {
    return measure_with(s, "memcheck", [](const ToolRun& tr) { return number_after(tr.log, "total heap usage:"); });
}

// ---- The table ---------------------------------------------------------------------

struct Row {
    std::string measure, ours, theirs, ratio, target;
};

std::string ratio(double a, double b) { return b > 0 ? fmt("%.2f", a / b) : "-"; }

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

void print_table(const std::vector<Row>& rows) {
    Row head{"measure", "kurvio", "dialog / ref", "ratio", "target"};
    std::size_t w[4] = {head.measure.size(), head.ours.size(), head.theirs.size(), head.ratio.size()};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.measure.size());
        w[1] = std::max(w[1], r.ours.size());
        w[2] = std::max(w[2], r.theirs.size());
        w[3] = std::max(w[3], r.ratio.size());
    }
    auto line = [&](const Row& r) {
        std::printf("%-*s | %*s | %*s | %*s | %s\n", static_cast<int>(w[0]), r.measure.c_str(),
                    static_cast<int>(w[1]), r.ours.c_str(), static_cast<int>(w[2]), r.theirs.c_str(),
                    static_cast<int>(w[3]), r.ratio.c_str(), r.target.c_str());
    };
    line(head);
    std::printf("%s\n", std::string(w[0] + w[1] + w[2] + w[3] + 12 + 30, '-').c_str());
    for (const Row& r : rows) line(r);
}

std::string command_line(const Subject& s, const std::string& tool) {
    std::string c = "valgrind";
    for (const std::string& a : valgrind_args(tool, "$DIR")) c += " " + a;
    c += " " + s.program;
    for (const std::string& a : s.args) c += " " + (a.empty() ? std::string("\"\"") : a);
    return c;
}

void say(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
}

}  // namespace

int main() {
    Subject k = ours(), d = dialog();
    std::string na = "n/a";
    std::vector<Row> rows;
    std::vector<std::string> notes;

    std::printf("kurvio %s (%s build), dialog %s, terminal %dx%d, TERM=xterm-256color\n\n",
                k.program.c_str(), *KURVIO_BENCH_BUILD_TYPE ? KURVIO_BENCH_BUILD_TYPE : "default",
                d.available ? d.program.c_str() : "(not found)", kCols, kRows);

    say("1. start-up");
    StartUp su = measure_startup(k, d);
    const Spread &k1 = su.ours, &d1 = su.theirs, &fl = su.floor;
    rows.push_back({fmt("1. start-up to first frame, median of %.0f", kStartRuns),
                    fmt("%.2f ms", k1.median), d.available ? fmt("%.2f ms", d1.median) : na,
                    ratio(k1.median, d1.median),
                    "<= 0.25 x dialog: " + verdict(d1.median > 0 && k1.median <= 0.25 * d1.median)});
    rows.push_back({fmt("   start-up to first frame, minimum of %.0f", kStartRuns),
                    fmt("%.2f ms", k1.min), d.available ? fmt("%.2f ms", d1.min) : na,
                    ratio(k1.min, d1.min), ""});
    rows.push_back({"   floor: /bin/true spawn to exit, median (min)",
                    fmt("%.2f ms", fl.median) + fmt(" (%.2f)", fl.min), "-", "-", ""});
    rows.push_back({"   floor without the harness (bare forkpty)",
                    fmt("%.2f ms", su.bare.median) + fmt(" (%.2f)", su.bare.min), "-", "-", ""});
    rows.push_back({"   start-up less the floor, medians",
                    fmt("%.2f ms", k1.median - fl.median),
                    d.available ? fmt("%.2f ms", d1.median - fl.median) : na,
                    ratio(k1.median - fl.median, d1.median - fl.median), ""});
    if (k1.runs < kStartRuns || (d.available && d1.runs < kStartRuns))
        notes.push_back(fmt("start-up: some runs never showed the frame (%.0f kurvio", k1.runs) +
                        fmt(", %.0f dialog of each)", d1.runs));

    say("2, 6. bytes per key");
    KeyBytes k2 = measure_key_bytes(k);
    KeyBytes d2 = d.available ? measure_key_bytes(d) : KeyBytes{};
    rows.push_back({"2. bytes written for digit 5 in the first field",
                    std::to_string(k2.digit) + " B", d.available ? std::to_string(d2.digit) + " B" : na,
                    ratio(static_cast<double>(k2.digit), static_cast<double>(d2.digit)), ""});
    rows.push_back({"   bytes written for Down", std::to_string(k2.down) + " B",
                    d.available ? std::to_string(d2.down) + " B" : na,
                    ratio(static_cast<double>(k2.down), static_cast<double>(d2.down)), ""});

    say("3. latency");
    Latency k3 = measure_latency(k);
    Latency d3 = d.available ? measure_latency(d) : Latency{};
    rows.push_back({fmt("3. key to last byte of answer, median of %.0f keys", k3.keys),
                    fmt("%.3f ms", k3.all), d.available ? fmt("%.3f ms", d3.all) : na,
                    ratio(k3.all, d3.all), ""});
    rows.push_back({fmt("   the same, digit keys only (%.0f)", kLatencyCycles),
                    fmt("%.3f ms", k3.digits), d.available ? fmt("%.3f ms", d3.digits) : na,
                    ratio(k3.digits, d3.digits), ""});
    if (k3.answered < k3.keys || (d.available && d3.answered < d3.keys))
        notes.push_back(fmt("latency: keys without an answer: %.0f kurvio", k3.keys - k3.answered) +
                        fmt(", %.0f dialog", d3.keys - d3.answered));
    Spread ke = measure_bare_esc(k, true);
    Spread de = d.available ? measure_bare_esc(d, false) : Spread{};
    rows.push_back({fmt("   bare Esc acted on, median of %.0f", kEscRunsOurs) +
                        fmt(" / %.0f runs", kEscRunsDialog),
                    fmt("%.1f ms", ke.median), d.available ? fmt("%.1f ms", de.median) : na,
                    ratio(ke.median, de.median),
                    "kurvio <= 50 ms: " + verdict(ke.runs > 0 && ke.median <= 50)});

    say("4. peak memory");
    Memory km = measure_peak_memory(k);
    Memory dm = d.available ? measure_peak_memory(d) : Memory{};
    long long k4 = km.hwm, d4 = dm.hwm;
    notes.push_back("memory before leaving: kurvio RssAnon " + grouped(km.anon) + " KiB, RssFile " +
                    grouped(km.file) + " KiB; dialog RssAnon " + grouped(dm.anon) +
                    " KiB, RssFile " + grouped(dm.file) + " KiB");
    rows.push_back({"4. peak resident memory (VmHWM) before leaving", grouped(k4) + " KiB",
                    d.available ? grouped(d4) + " KiB" : na,
                    ratio(static_cast<double>(k4), static_cast<double>(d4)),
                    "<= 0.5 x dialog: " + verdict(d4 > 0 && k4 > 0 && 2 * k4 <= d4)});

    say("5. instructions (callgrind)");
    Counts k5 = measure_instructions(k);
    Counts d5 = d.available ? measure_instructions(d) : Counts{};
    rows.push_back({"5. instructions: start-up, first frame, leave", grouped(k5.start) + " Ir",
                    d.available ? grouped(d5.start) + " Ir" : na,
                    ratio(static_cast<double>(k5.start), static_cast<double>(d5.start)), ""});
    rows.push_back({fmt("   instructions: start-up + %.0f keys, leave", kKeysUnderValgrind),
                    grouped(k5.keys) + " Ir", d.available ? grouped(d5.keys) + " Ir" : na,
                    ratio(static_cast<double>(k5.keys), static_cast<double>(d5.keys)), ""});
    long long kper = (k5.keys - k5.start) / kKeysUnderValgrind;
    long long dper = (d5.keys - d5.start) / kKeysUnderValgrind;
    rows.push_back({"   instructions per key (difference / keys)", grouped(kper) + " Ir",
                    d.available ? grouped(dper) + " Ir" : na,
                    ratio(static_cast<double>(kper), static_cast<double>(dper)), ""});
    if (k5.answered < kKeysUnderValgrind || (d.available && d5.answered < kKeysUnderValgrind))
        notes.push_back(fmt("callgrind: keys answered %.0f kurvio", k5.answered) +
                        fmt(", %.0f dialog", d5.answered));

    double r6 = k2.fewest ? static_cast<double>(k2.digit) / static_cast<double>(k2.fewest) : 0;
    rows.push_back({"6. digit key: our bytes, fewest possible", std::to_string(k2.digit) + " B",
                    "fewest " + std::to_string(k2.fewest) + " B", fmt("%.2f", r6),
                    "<= 1.25 x fewest: " + verdict(r6 > 0 && r6 <= 1.25)});

    say("7. heap allocations (memcheck)");
    Subject shared = k;  // valgrind cannot count a static binary's mallocs
    shared.program = KURVIO_SHARED_BIN;
    Counts k7 = measure_allocations(shared);
    rows.push_back({fmt("7. heap allocations: leave at first frame / after %.0f keys",
                        kKeysUnderValgrind),
                    grouped(k7.start) + " / " + grouped(k7.keys) + " allocs", "-", "-",
                    "equal: " + verdict(k7.start > 0 && k7.start == k7.keys)});
    if (k7.answered < kKeysUnderValgrind)
        notes.push_back(fmt("memcheck: keys answered %.0f", k7.answered));

    print_table(rows);

    std::printf("\nratio is kurvio / dialog (row 6: kurvio / fewest). Targets are for reading; "
                "nothing here fails.\n");
    std::printf("latency: last byte read before %d ms of quiet (the quiet is not counted); "
                "keys: 5, Backspace, Down, Up in turn.\n", kQuietMs);
    std::printf("bare Esc: kurvio (ESCDELAY=25) until \"%s\" shows; dialog (ESCDELAY unset) "
                "until its first output after the Esc (it leaves).\n", kOurMessage);
    std::printf("fewest bytes: per run of changed cells one ESC [ row ; col H plus the cells' "
                "UTF-8, then the final cursor address.\n");
    std::printf("floor: /bin/true through the same harness spawn, exit seen by a pidfd; the bare "
                "floor is forkpty + execve + waitpid alone.\n");
    std::printf("kurvio digit 5 sent: %s\n", escaped(k2.digit_raw).c_str());
    std::printf("kurvio Down sent:    %s\n", escaped(k2.down_raw).c_str());
    if (d.available) {
        std::printf("dialog digit 5 sent: %s\n", escaped(d2.digit_raw).c_str());
        std::printf("dialog Down sent:    %s\n", escaped(d2.down_raw).c_str());
    }
    std::printf("valgrind (row 5): %s\n", command_line(k, "callgrind").c_str());
    if (d.available) std::printf("valgrind (row 5): %s\n", command_line(d, "callgrind").c_str());
    std::printf("valgrind (row 7, the program linked dynamically): %s\n",
                command_line(shared, "memcheck").c_str());
    std::printf("  ($DIR is the run's fresh temp directory; instructions from the \"Collected\" "
                "line, allocations from \"total heap usage\")\n");
    for (const std::string& n : notes) std::printf("note: %s\n", n.c_str());
    return 0;
}
