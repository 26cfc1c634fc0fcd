#include "charset.h"
#include "console.h"
#include "kurvio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <sys/syscall.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kurvio-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string dir;
};

std::vector<std::string> read_pieces(Lukija& f, int size) {
    std::vector<std::string> out;
    std::vector<char> buf(static_cast<size_t>(size));
    while (lue_rivi(f, buf.data(), size)) out.emplace_back(buf.data());
    return out;
}

// A file's bytes come from memory where they were read whole and from the
// file itself otherwise: both are read, the second through a pipe.
std::vector<std::string> pieces(const std::string& bytes, int size) {
    Lukija in_hand(bytes.data(), bytes.size());
    std::vector<std::string> out = read_pieces(in_hand, size);
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(p[1]);
    Lukija piped(p[0]);
    EXPECT_EQ(read_pieces(piped, size), out) << "read from a pipe";
    return out;
}

std::string name_from(const std::string& bytes) {
    char name[256];
    Lukija f(bytes.data(), bytes.size());
    lue_nimirivi(f, name);
    return name;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Files, LinePieces) {
    struct { std::string bytes; int size; Lines lines; } cases[] = {
        {"ab\r\ncd\r\n", 255, {"ab\n", "cd\n"}},
        {"ab\ncd", 255, {"ab\n", "cd"}},                  // LF alone, and no line end at the end
        {"ab\rcd\r\n", 255, {"ab\rcd\n"}},                // a CR without LF is a character
        {"ab\r\n\x1a", 255, {"ab\n"}},                    // a final Ctrl-Z is not read
        {"a\x1a" "b\r\n", 255, {"a\x1a" "b\n"}},          // elsewhere it is
        {"abcdef\r\n", 4, {"abc", "def", "\n"}},          // pieces of size - 1 characters
        {"abc\r\n", 4, {"abc", "\n"}},
        {"", 255, {}},
        {"\x1a", 255, {}},
        {"\r", 255, {"\r"}},
        // Across the ends of what one read of a file takes.
        {std::string(4095, 'a') + "\r\nb\r" + std::string(4094, 'c') + "\x1a", 9000,
         {std::string(4095, 'a') + "\n", "b\r" + std::string(4094, 'c')}},
    };
    for (auto& c : cases) EXPECT_EQ(pieces(c.bytes, c.size), c.lines) << testing::PrintToString(c.bytes);
}

TEST(Files, NumberSyntax) {
    struct { const char* line; int value; } cases[] = {
        {"5\n", 5},        {"  \t12 and more\n", 12}, {"+7", 7},       {"-3", -3},
        {"07", 7},         {"010", 8},                {"0x1a", 26},    {"0X1A", 26},
        {"032", 26},       {"26xyz", 26},             {"08", 0},       {"09", 0},
        {"0", 0},          {"", 0},                   {"\n", 0},       {"- 5", 0},
        {"0x", 0},         {"0xg", 0},                {"\v\f\r 9", 9},  {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        // Longer than any integer type holds: still the nearest end.
        {"1234567890123456789012345", 2147483647},       {"-1234567890123456789012345", -2147483647 - 1},
        {"0xfffffffffffffffffffffffff", 2147483647},      {"07777777777777777777777777", 2147483647},
    };
    for (auto& c : cases) EXPECT_EQ(lue_luku(c.line), c.value) << testing::PrintToString(std::string(c.line));
}

TEST(Files, NameFile) {
    std::string n300(300, 'x');
    struct { std::string bytes; std::string name; } cases[] = {
        {"Matti Meik\x84l\x84inen\r\n", "Matti Meik\x84l\x84inen"},
        {"Matti\n", "Matti"},
        {"Matti\r\n\x1a", "Matti"},
        {"Matti", "Matti"},                        // no line end at all
        {"\r\nNext\r\n", ""},                       // an empty line 1
        {"First\r\nSecond\r\n", "First"},
        {"  blanks stay  \r\n", "  blanks stay  "},
        {n300 + "\r\n", std::string(253, 'x')},
        {std::string(252, 'y') + "\r\n", std::string(252, 'y')},
        {std::string(253, 'y') + "\r\n", std::string(253, 'y')},
        {"", ""},                                  // nothing readable
        {"\x1a", ""},
    };
    for (auto& c : cases) EXPECT_EQ(name_from(c.bytes), c.name) << testing::PrintToString(c.bytes);
}

TEST(Files, ConsoleLine) {
    charset::init("UTF-8");
    // What was typed, the line read (empty when input ended first), and what
    // is left unread after it: never more than the line's first piece is read.
    struct { std::string typed; std::string line; std::string rest; } cases[] = {
        {"M\xc3\xa4kinen\nNEXT", "M\x84kinen\n", "NEXT"},   // UTF-8 ä becomes CP850 0x84
        {"abc\r\n", "abc\n", ""},
        {"\n", "\n", ""},
        {"abc", "abc", ""},                         // input ended without a line end
        {"", "", ""},
        {std::string(300, 'z') + "\nNEXT", std::string(253, 'z'), std::string(47, 'z') + "\nNEXT"},
        {std::string(252, 'z') + "\n", std::string(252, 'z') + "\n", ""},
        {std::string(253, 'z') + "\n", std::string(253, 'z'), "\n"},
        {std::string(252, 'z') + "\xc3\xa4\xc3\xa4\n", std::string(252, 'z') + "\x84", "\xc3\xa4\n"},  // counted in CP850
        {"\xe2\x82\xac\n", "?\n", ""},              // the euro sign has no CP850 code
        {"\xc3" "A\n", "?A\n", ""},                 // a broken character does not eat the next
        {"ab\xc3\n", "ab?\n", ""},
        {"abc\xc0\x8axyz\n", "abc?xyz\n", ""},       // an overlong line end is no line end
        {std::string(252, 'a') + "\r\nNEXT", std::string(252, 'a') + "\n", "NEXT"},  // CR LF at the limit
        {std::string(252, 'a') + "\rb\n", std::string(252, 'a') + "\r", "\n"},  // that CR was not before the LF
        {std::string("\0Ma\n", 4), std::string("\0Ma\n", 4), ""},  // a NUL is a character
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        close(fds[1]);
        char buf[256];
        int n = con_read_line(fds[0], buf, 254);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.line);
        EXPECT_EQ(buf[n], '\0');
        char rest[64] = {};
        ssize_t k = read(fds[0], rest, sizeof rest);
        EXPECT_EQ(std::string(rest, static_cast<size_t>(std::max<ssize_t>(k, 0))), c.rest);
        close(fds[0]);
    }
}

TEST_F(TempDir, PredictionFileReading) {
    struct { std::string bytes; bool ok; Lines cells; } cases[] = {
        {"** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n", true, {"5", "12", "1", "26", "3", "9"}},
        {"** ABC\n5\n12\n1\n26\n3\n9", true, {"5", "12", "1", "26", "3", "9"}},
        {"** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n\x1a", true, {"5", "12", "1", "26", "3", "9"}},
        {"** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n\r\n", false, {}},  // an eighth line
        {"** ABC\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n", false, {}},  // a seventh number
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n", false, {}},  // no header: 2 to 8 are seven
        {"** ABC\r\n5\r\n12\r\n1\r\n", true, {"5", "12", "1", "", "", ""}},
        {"** ABC\r\n", true, {"", "", "", "", "", ""}},
        {"", true, {"", "", "", "", "", ""}},
        {" 7\r\n\t+8 x\r\n0x1a\r\n032\r\n010\r\n07\r\n", true, {"8", "26", "26", "8", "7", ""}},  // no header
        {"\r\n** ABC\r\n5\r\n", false, {}},
        {"** ABC\r\n5\r\n5\r\n", true, {"5", "5", "", "", "", ""}},     // duplicates are for Esc to refuse
        {"** ABC\r\n27\r\n", false, {}},
        {"** ABC\r\n0\r\n", false, {}},
        {"** ABC\r\n08\r\n", false, {}},
        {"** ABC\r\n-3\r\n", false, {}},
        {"** ABC\r\n\r\n", false, {}},
        {"** " + std::string(251, 'N') + "\r\n5\r\n", false, {}},       // the header's tail reads as a number
        {"** " + std::string(250, 'N') + "\r\n5\r\n", true, {"5", "", "", "", "", ""}},
    };
    for (auto& c : cases) {
        put("v.txt", c.bytes);
        Cell p[7] = {"", "", "", "", "", "", "!"};  // one more, to see nothing written past the six
        char buf[256];
        bool ok = lue_veikkaus(path("v.txt").c_str(), p, buf, sizeof buf);
        EXPECT_EQ(ok, c.ok) << testing::PrintToString(c.bytes);
        EXPECT_STREQ(p[6], "!") << testing::PrintToString(c.bytes);
        if (ok && c.ok) {
            for (int i = 0; i < 6; ++i) EXPECT_STREQ(p[i], c.cells[static_cast<size_t>(i)].c_str());
        }
    }
    Cell p[6] = {};
    char buf[256];
    EXPECT_TRUE(lue_veikkaus(path("missing.txt").c_str(), p, buf, sizeof buf));
    for (auto& c : p) EXPECT_STREQ(c, "");
}

namespace {
const Cell kExample[6] = {"5", "12", "1", "26", "3", "9"};
const char kExampleBytes[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
}  // namespace

TEST_F(TempDir, WriterBytesAndReadBack) {
    EXPECT_EQ(kirjoita_veikkaus(path("v.txt").c_str(), "ABC", kExample), kTallennettu);
    EXPECT_EQ(get("v.txt"), kExampleBytes);
    EXPECT_EQ(get("v.txt").size(), 28u);
    EXPECT_EQ(names(), Lines{"v.txt"});  // no temporary file left

    std::string name = "Matti Meik\x84l\x84inen";
    put("v.txt", "old content that is longer than the new one\r\n");
    ASSERT_EQ(kirjoita_veikkaus(path("v.txt").c_str(), name.c_str(), kExample), kTallennettu);
    Cell back[6] = {};
    char buf[256];
    ASSERT_TRUE(lue_veikkaus(path("v.txt").c_str(), back, buf, sizeof buf));
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(back[i], kExample[i]);
    EXPECT_EQ(get("v.txt").substr(0, name.size() + 5), "** " + name + "\r\n");
}

TEST_F(TempDir, WriterLongNamesStayReadable) {
    for (size_t len : {250u, 251u, 253u}) {
        std::string name(len, 'N');
        ASSERT_EQ(kirjoita_veikkaus(path("v.txt").c_str(), name.c_str(), kExample), kTallennettu);
        Cell back[6] = {};
        char buf[256];
        EXPECT_TRUE(lue_veikkaus(path("v.txt").c_str(), back, buf, sizeof buf)) << len;
        for (int i = 0; i < 6; ++i) EXPECT_STREQ(back[i], kExample[i]) << len;
        EXPECT_EQ(get("v.txt").substr(0, 255), "** " + std::string(250, 'N') + "\r\n");
    }
}

TEST_F(TempDir, WriterKeepsModeAndLinks) {
    put("v.txt", "old");
    chmod(path("v.txt").c_str(), 0640);
    ASSERT_EQ(symlink("v.txt", path("link.txt").c_str()), 0);
    ASSERT_EQ(kirjoita_veikkaus(path("link.txt").c_str(), "ABC", kExample), kTallennettu);
    struct stat st;
    ASSERT_EQ(lstat(path("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(get("v.txt"), kExampleBytes);
    ASSERT_EQ(stat(path("v.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets the usual mode of a created file.
    mode_t old = umask(022);
    ASSERT_EQ(kirjoita_veikkaus(path("new.txt").c_str(), "ABC", kExample), kTallennettu);
    umask(old);
    ASSERT_EQ(stat(path("new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(TempDir, WriterFollowsAChainOfLinks) {
    // link2 -> sub/link1 -> ../v.txt: each link read from its own folder.
    put("v.txt", "old");
    fs::create_directory(path("sub"));
    ASSERT_EQ(symlink("../v.txt", path("sub/link1").c_str()), 0);
    ASSERT_EQ(symlink("sub/link1", path("link2").c_str()), 0);
    ASSERT_EQ(kirjoita_veikkaus(path("link2").c_str(), "ABC", kExample), kTallennettu);
    EXPECT_EQ(get("v.txt"), kExampleBytes);
    for (const char* link : {"link2", "sub/link1"}) {
        struct stat st;
        ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " stays a link";
    }
}

TEST_F(TempDir, WriterInPlaceCutsEveryLongerFile) {
    // Two links: the file is written over in place. Old files from one
    // byte longer than the new content to many: each ends as the new
    // content alone, no mark left for other readers.
    const std::string fresh = kExampleBytes;
    for (size_t longer : {1u, 2u, 25u, 26u, 27u, 200u}) {
        put("v.txt", fresh + std::string(longer, 'x'));
        ASSERT_EQ(link(path("v.txt").c_str(), path("other.txt").c_str()), 0);
        EXPECT_EQ(kirjoita_veikkaus(path("v.txt").c_str(), "ABC", kExample), kTallennettu) << longer;
        EXPECT_EQ(get("other.txt"), fresh) << longer << " bytes longer";
        unlink(path("other.txt").c_str());
    }
}

TEST_F(TempDir, TheNameFileIsNeverADevice) {
    // kurvio.cfg as a link to a device: not read as the name, not written.
    ASSERT_EQ(symlink("/dev/null", path("kurvio.cfg").c_str()), 0);
    char cwd[4096];
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char name[kNameBuffer] = "unchanged";
    bool read = lue_nimitiedosto(name);
    Tallennus written = kirjoita_nimitiedosto("Matti\n", 6);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_FALSE(read);
    EXPECT_EQ(written, kAvausVirhe);
    struct stat st;
    ASSERT_EQ(lstat(path("kurvio.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(names(), Lines{"kurvio.cfg"});
}

TEST_F(TempDir, WriterFailuresKeepTheOldFile) {
    EXPECT_EQ(kirjoita_veikkaus(path("no/such/folder/v.txt").c_str(), "ABC", kExample), kAvausVirhe);
    EXPECT_EQ(names(), Lines{});

    Lines left = {"v.txt"};
    if (geteuid() != 0) {  // root opens read-only files all the same
        put("ro.txt", "old\r\n");
        chmod(path("ro.txt").c_str(), 0444);
        EXPECT_EQ(kirjoita_veikkaus(path("ro.txt").c_str(), "ABC", kExample), kAvausVirhe);
        EXPECT_EQ(get("ro.txt"), "old\r\n");
        left.insert(left.begin(), "ro.txt");
    }

    // The disk refuses the write: the old file stays byte for byte.
    put("v.txt", "** OLD\r\n1\r\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(kirjoita_veikkaus(path("v.txt").c_str(), "ABC", kExample));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kKirjoitusVirhe);
    EXPECT_EQ(get("v.txt"), "** OLD\r\n1\r\n");
    EXPECT_EQ(names(), left) << "no temporary file left";
}

namespace {

// The reader's thread, and whether it waits in a read now.
struct ReaderThread {
    std::atomic<pid_t> tid{0};
    bool reading() const {
        std::ifstream call("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
        long nr = -1;
        return call >> nr && nr == SYS_read;
    }
    // Asleep in a read of the pipe whose other end is `pipe_fd`, all of
    // the pipe's bytes taken: only a writer or a signal wakes it.
    bool waits_on(int pipe_fd) const {
        int queued = -1;
        if (!tid || ioctl(pipe_fd, FIONREAD, &queued) != 0 || queued != 0 || !reading()) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string line((std::istreambuf_iterator<char>(stat)), {});
        std::size_t paren = line.rfind(')');
        return paren != std::string::npos && line.compare(paren, 4, ") S ") == 0 && reading();
    }
};

// Whether /proc shows this machine's call numbers: a thread reading its own
// entry is in that read. Under a user-mode emulator it shows the host's.
bool calls_shown() {
    const std::string entry = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/syscall";
    int fd = open(entry.c_str(), O_RDONLY);
    if (fd < 0) return false;
    char b[64] = {};
    ssize_t k = read(fd, b, sizeof b - 1);
    close(fd);
    return k > 0 && strtol(b, nullptr, 10) == SYS_read;
}

}  // namespace

TEST_F(TempDir, PredictionFileFromAFifo) {
    ASSERT_EQ(mkfifo(path("v.fifo").c_str(), 0600), 0);
    Cell p[6] = {};
    char buf[256];

    // No writer: read at once as an empty file.
    auto empty = std::async(std::launch::async, [&] { return lue_veikkaus(path("v.fifo").c_str(), p, buf, sizeof buf); });
    if (empty.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        close(open(path("v.fifo").c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
        FAIL() << "the open or the read waited for a writer";
    }
    EXPECT_TRUE(empty.get());
    for (auto& c : p) EXPECT_STREQ(c, "");

    // A writer whose lines come after the reading has begun: all of them are
    // read, up to the writer's end.
    if (!calls_shown())
        GTEST_SKIP() << "/proc does not show this machine's system call numbers here (a user-mode emulator shows"
                        " the host's), so the moment the reader waits cannot be seen";
    int w = open(path("v.fifo").c_str(), O_RDWR);  // a writer there before the reader
    ASSERT_GE(w, 0);
    const std::string first = "** ABC\r\n5\r\n12", rest = "\r\n1\r\n26\r\n3\r\n9\r\n";
    ASSERT_EQ(write(w, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ReaderThread reader;
    auto full = std::async(std::launch::async, [&] {
        reader.tid = static_cast<pid_t>(syscall(SYS_gettid));
        return lue_veikkaus(path("v.fifo").c_str(), p, buf, sizeof buf);
    });
    while (full.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           !(reader.tid && reader.reading())) {
    }
    ASSERT_EQ(write(w, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(w);
    EXPECT_TRUE(full.get());
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(p[i], kExample[i]) << i;
}

// A signal the program handles (a resize, a continue after a stop) that comes
// while a FIFO's writer has yet to finish a line does not cut that line.
TEST_F(TempDir, AFifoLineIsNotCutByASignal) {
    if (!calls_shown())
        GTEST_SKIP() << "/proc does not show this machine's system call numbers here, so the moment the reader"
                        " waits cannot be seen";
    ASSERT_EQ(mkfifo(path("v.fifo").c_str(), 0600), 0);
    static std::atomic<int> caught{0};
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) { caught.fetch_add(1); };
    sigemptyset(&sa.sa_mask);  // no SA_RESTART, as the program's own handlers
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    int w = open(path("v.fifo").c_str(), O_RDWR);
    ASSERT_GE(w, 0);
    const std::string first = "** ABC\r\n5\r\n12", rest = "\r\n1\r\n26\r\n3\r\n9\r\n";
    ASSERT_EQ(write(w, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    Cell p[6] = {};
    char buf[256];
    ReaderThread reader;
    auto full = std::async(std::launch::async, [&] {
        reader.tid = static_cast<pid_t>(syscall(SYS_gettid));
        return lue_veikkaus(path("v.fifo").c_str(), p, buf, sizeof buf);
    });
    auto wait_until = [&](auto done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < until &&
               full.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        return done();
    };
    // In the middle of "12": the signal, and the reader back at its wait.
    EXPECT_TRUE(wait_until([&] { return reader.waits_on(w); })) << "the reader waits for the rest";
    syscall(SYS_tgkill, getpid(), reader.tid.load(), SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return caught == 1 && reader.waits_on(w); })) << "the reader waits again";
    ASSERT_EQ(write(w, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(w);
    EXPECT_TRUE(full.get());
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(p[i], kExample[i]) << i;
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(Files, ADeviceIsNotRead) {
    // /dev/zero would read as lines of NULs, a reading error.
    Cell p[6] = {};
    char buf[256];
    EXPECT_TRUE(lue_veikkaus("/dev/zero", p, buf, sizeof buf));
    for (auto& c : p) EXPECT_STREQ(c, "");
}
