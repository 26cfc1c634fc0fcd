// Shared pieces of the end-to-end tests: a run of the real program in a
// directory prepared beforehand, and the form's places on the screen.
#pragma once
#include "harness.h"
#include "kurvio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

constexpr char kName[] = "kurvio.cfg";
constexpr char kPrediction[] = "veikkaus.txt";
// What a run on plain pipes (no terminal) prints once its console phase is
// through: it has read both files and would take the screen over now.
constexpr char kNoTerminalLine[] = "Kurvio tarvitsee p\xc3\xa4\xc3\xa4tteen.\n";

// The keys as an xterm sends them.
constexpr char kUp[] = "\x1b[A", kDown[] = "\x1b[B", kRight[] = "\x1b[C", kLeft[] = "\x1b[D";
constexpr char kEsc[] = "\x1b", kAltX[] = "\x1bx", kDelete[] = "\x1b[3~";

using Files = std::vector<std::pair<std::string, std::string>>;

// Characters, not bytes, of a UTF-8 text: the cells it fills.
inline int cells_of(std::string_view utf8) {
    return static_cast<int>(std::count_if(utf8.begin(), utf8.end(),
                                          [](char c) { return (c & 0xC0) != 0x80; }));
}

struct Session {
    Dir dir;
    std::unique_ptr<Term> term;
    int ox = 0, oy = 0;  // the form window's top-left cell on the screen

    // Files to put in the directory first, as {name, bytes}. `program`, when
    // given, runs instead of kurvio (a wrapper that then runs it).
    explicit Session(Files files = {{kName, "ABC\r\n"}},
                 int cols = 80, int rows = 25, std::vector<std::string> args = {},
                 std::vector<std::string> env = {}, std::string program = {}) {
        Options o;
        o.cols = cols;
        o.rows = rows;
        o.args = std::move(args);
        o.env = std::move(env);
        if (!program.empty()) o.program = std::move(program);
        start(files, std::move(o));
    }
    // With options of the caller's (its folder is the session's own).
    Session(Files files, Options o) { start(files, std::move(o)); }
    Term& t() { return *term; }

    // Resizes the terminal and follows the form to where it is centred now
    // (from the top-left when the screen is smaller than the form).
    void resize(int cols, int rows) {
        term->resize(cols, rows);
        place(cols, rows);
    }

    // Text of the form window at window column x, row y.
    std::string at(int x, int y, int len) { return term->text_at(ox + x, oy + y, len); }
    std::pair<int, int> cursor() {
        auto [c, r] = term->cursor();
        return {c - ox, r - oy};
    }

    // The waiting forms: each passes as soon as the screen (or the cursor, or
    // the exit) is what is expected, and fails, showing the screen, only when
    // the deadline has passed.
    testing::AssertionResult wait_at(int x, int y, std::string_view text, int timeout_ms = kDeadline) {
        int len = cells_of(text);
        if (term->wait_for([&] { return at(x, y, len) == text; }, timeout_ms))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "at " << x << "," << y << ": \"" << at(x, y, len)
                                           << "\", not \"" << text << "\"\n" << screen();
    }
    testing::AssertionResult wait_cursor(int x, int y, int timeout_ms = kDeadline) {
        if (term->wait_for([&] { return cursor() == std::make_pair(x, y); }, timeout_ms))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "cursor at " << cursor().first << ","
                                           << cursor().second << ", not " << x << "," << y
                                           << "\n" << screen();
    }
    int wait_exit(int timeout_ms = kDeadline) { return term->wait_exit(timeout_ms); }
    // Where a test must show that nothing more comes: every key sent has
    // been read and answered, and the program waits for the next.
    testing::AssertionResult settle() {
        if (term->wait_idle()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the program did not come to wait for keys\n"
                                           << screen();
    }

    // Waits until the form is up (its key lines are the last static text drawn).
    bool form_up() {
        return term->wait_text(oy + form::kAltXHelpRow, "Alt-X  Poistu tallettamatta") &&
               term->wait_idle();
    }
    // Sends the keys, each as one write, and returns once the program has
    // answered them all. After a lone Esc it waits until the program has
    // told it from an Alt key, so that the next key cannot join it.
    void keys(std::initializer_list<std::string> ks) {
        for (auto& k : ks) {
            term->send(k);
            if (k == kEsc) {
                EXPECT_TRUE(settle()) << "after Esc";
            }
        }
        EXPECT_TRUE(settle());
    }
    std::string screen() { return term->screen_text(); }

private:
    void start(const Files& files, Options o) {
        for (auto& [name, bytes] : files) dir.write_file(name, bytes);
        o.dir = dir.path();
        // The local wait, unless the test sets its own (or, as a bare name, none).
        bool own_wait = std::any_of(o.env.begin(), o.env.end(), [](const std::string& e) {
            return e == "ESCDELAY" || e.starts_with("ESCDELAY=");
        });
        if (!own_wait) o.env.push_back("ESCDELAY=25");
        // Unless told otherwise, the terminal speaks the ISO 8859 charset
        // of the locale the program is given.
        for (auto& e : o.env) {
            bool locale = e.starts_with("LANG=") || e.starts_with("LC_ALL=") || e.starts_with("LC_CTYPE=");
            auto dot = e.find(".ISO-8859-");
            if (o.charset.empty() && locale && dot != std::string::npos)
                o.charset = e.substr(dot + 1, e.find('@', dot) - dot - 1);
        }
        term = std::make_unique<Term>(o);
        place(o.cols, o.rows);
    }
    void place(int cols, int rows) {
        ox = std::max(0, (cols - form::kWidth) / 2);
        oy = std::max(0, (rows - form::kHeight) / 2);
    }
};

// Finnish locales of our own making, made once beside the program under
// test so that a test needs nothing installed system-wide: `locales` are
// {name, charmap} pairs, all made in one folder. Gives the LOCPATH entry that
// finds them, or an empty text when they cannot be made. Each maker builds in
// a folder of its own and renames it into place, so tests running at once
// never read a half-made locale.
inline std::string test_locales(const std::vector<std::pair<std::string, std::string>>& locales) {
    namespace fs = std::filesystem;
    std::string key;
    for (auto& l : locales) key += (key.empty() ? "" : "+") + l.first;
    const fs::path dir = fs::path(KURVIO_BIN).parent_path() / "test-locales" / ("for-" + key);
    const std::string entry = "LOCPATH=" + dir.string();
    auto made_all = [&](const fs::path& d) {
        for (auto& l : locales)
            if (!fs::exists(d / l.first)) return false;
        return true;
    };
    if (made_all(dir)) return entry;
    // The host's localedef writes its own byte order unless told; a test
    // built for another machine and run under its emulator reads that one's.
    const std::string order = std::endian::native == std::endian::big ? " --big-endian" : " --little-endian";
    Dir made;
    for (auto& [name, charmap] : locales) {
        std::string cmd = "localedef" + order + " -i fi_FI -f " + charmap + " '" + made.path() + "/" + name +
                          "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0 && !made.file_exists(name)) return {};
    }
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    fs::rename(made.path(), dir, ec);  // fails when another test was first
    return made_all(dir) ? entry : std::string();
}

inline std::string latin1_locale() { return test_locales({{"fi_FI.ISO-8859-1", "ISO-8859-1"}}); }
inline std::string latin2_locale() { return test_locales({{"fi_FI.ISO-8859-2", "ISO-8859-2"}}); }

}  // namespace e2e
