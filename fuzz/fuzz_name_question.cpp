// The name step as main runs it (luenimi), in a fresh folder: kurvio.cfg
// read when it opens, else the question asked on the console and the
// answer written as kurvio.cfg. Checked against the rules written out here:
//
//   - a name file that opens gives its first line and no question, and is
//     left as it was (or cut to what a save in place left unfinished meant:
//     any file of these bytes may hold such a mark);
//   - else the question comes once for each empty line typed, the first
//     line with text is the name, and kurvio.cfg is then made holding that
//     line, its line end as CR LF; where it cannot be (a folder, a device, a
//     FIFO there) the failure is told and the run ends; at the end of input
//     the run ends with a line end;
//   - nothing else is left in the folder, and a link stays a link.
//
//   [0]      what kurvio.cfg is (see Case), by [0] % kCases
//   [1]      the name file's length n, when it has bytes; then n bytes
//   the rest what is typed on standard input (an ESC reads as 'e': key
//            sequences in a typed line are fuzz_name_file's)
#include "charset.h"
#include "fuzz.h"
#include "kurvio.h"
#include "name_rules.h"
#include "save_mark.h"
#include "seams.h"
#include "work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Case { kAbsent, kFile, kFolder, kDanglingLink, kDevice, kFifo, kLinkToFile, kLeftMarked, kCases };

const char kCfg[] = "kurvio.cfg";
const char kTarget[] = "kohde";
const std::string kQuestion = "Veikkaajan etu- ja sukunimi: ";
const std::string kFailed = "Nimitiedoston kurvio.cfg avaaminen ep\xc3\xa4onnistui.\n";

std::string read_all(int fd) {
    std::string out;
    char b[4096];
    for (off_t at = 0;;) {
        ssize_t k = pread(fd, b, sizeof b, at);
        if (k <= 0) return out;
        out.append(b, static_cast<size_t>(k));
        at += k;
    }
}

bool read_file(const char* path, std::string* bytes) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    *bytes = read_all(fd);
    close(fd);
    return true;
}

void write_file(const char* path, const std::string& bytes) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// What the step should do with these typed bytes: the questions asked, the
// line taken (every byte, its line end kept), or none at the end of input.
struct Answer {
    int questions = 0;
    bool given = false;
    std::string line;
};

Answer answer(const std::string& typed) {
    Answer a;
    const auto* p = reinterpret_cast<const uint8_t*>(typed.data());
    for (size_t at = 0;;) {
        ++a.questions;
        size_t used = 0;
        std::string line = console_line(p + at, typed.size() - at, &used);
        if (line.empty()) return a;  // the end of input
        if (line != "\n") {
            a.given = true;
            a.line = line;
            return a;
        }
        at += used;
    }
}

// Only kurvio.cfg (and a link's target) in the folder.
void check_folder(bool target_may_be) {
    DIR* d = opendir(".");
    FUZZ_CHECK(d != nullptr);
    for (dirent* e; (e = readdir(d));) {
        std::string n = e->d_name;
        FUZZ_CHECK(n == "." || n == ".." || n == kCfg || (target_may_be && n == kTarget));
    }
    closedir(d);
}

void clean() {
    unlink(kCfg);
    rmdir(kCfg);
    unlink(kTarget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    auto what = static_cast<Case>(data[0] % kCases);
    bool has_bytes = what == kFile || what == kLinkToFile || what == kLeftMarked;
    size_t n = has_bytes ? data[1] : 0;
    size_t from = has_bytes ? 2 : 1;
    if (size < from + n) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + from), n);
    std::string typed(reinterpret_cast<const char*>(data + from + n), size - from - n);
    for (char& c : typed)
        if (c == '\x1b') c = 'e';

    static bool charset_set = (charset::init("UTF-8"), true);
    (void)charset_set;
    InWorkDir work_dir_for_this_input;
    std::string file = bytes;
    switch (what) {
    case kFile: write_file(kCfg, bytes); break;
    case kFolder: FUZZ_CHECK(mkdir(kCfg, 0755) == 0); break;
    case kDanglingLink: FUZZ_CHECK(symlink(kTarget, kCfg) == 0); break;
    case kDevice: FUZZ_CHECK(symlink("/dev/null", kCfg) == 0); break;
    case kFifo: FUZZ_CHECK(mkfifo(kCfg, 0644) == 0); break;
    case kLinkToFile:
        write_file(kTarget, bytes);
        FUZZ_CHECK(symlink(kTarget, kCfg) == 0);
        break;
    case kLeftMarked:
        // A save in place of these bytes over a longer file, ended before its cut.
        file = bytes + mark_of(bytes) + "\r\nvanha nimi\r\n";
        write_file(kCfg, file);
        break;
    default: break;
    }

    int in = memfd_create("kurvio-typed", MFD_CLOEXEC), out = memfd_create("kurvio-console", MFD_CLOEXEC);
    FUZZ_CHECK(in >= 0 && out >= 0);
    FUZZ_CHECK(write(in, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size()));
    FUZZ_CHECK(lseek(in, 0, SEEK_SET) == 0);
    int saved_stdin = dup(STDIN_FILENO);
    FUZZ_CHECK(saved_stdin >= 0 && dup2(in, STDIN_FILENO) == STDIN_FILENO);
    scr::use_fds(STDIN_FILENO, out);

    char name[kNameBuffer];
    bool ok = luenimi(name);

    FUZZ_CHECK(dup2(saved_stdin, STDIN_FILENO) == STDIN_FILENO);
    close(saved_stdin);
    std::string said = read_all(out);
    close(in);
    close(out);

    bool reads = what == kFile || what == kLinkToFile || what == kLeftMarked;
    std::string now;
    bool exists = read_file(kCfg, &now);
    if (reads) {
        // Read, never asked.
        // Where a save in place was left unfinished, it is finished first.
        const std::string content = read_as(file);
        const auto* c = reinterpret_cast<const uint8_t*>(content.data());
        FUZZ_CHECK(ok && said.empty());
        FUZZ_CHECK(name == expected_file_name(c, content.size()));
        FUZZ_CHECK(exists && now == content);
    } else {
        Answer a = answer(typed);
        std::string asked;
        for (int i = 0; i < a.questions; ++i) asked += kQuestion;
        bool can_write = what == kAbsent || what == kDanglingLink;
        std::string saved = a.line;
        if (!saved.empty() && saved.back() == '\n') saved.replace(saved.size() - 1, 1, "\r\n");
        if (!a.given) {
            FUZZ_CHECK(!ok && said == asked + "\n");
        } else if (can_write) {
            FUZZ_CHECK(ok && said == asked);
            FUZZ_CHECK(name == c_string(a.line.substr(0, a.line.find('\n'))));
        } else {
            FUZZ_CHECK(!ok && said == asked + kFailed);
        }
        bool made = a.given && can_write;
        switch (what) {
        case kAbsent: FUZZ_CHECK(exists == made && (!made || now == saved)); break;
        case kDanglingLink: {
            std::string target;
            FUZZ_CHECK(read_file(kTarget, &target) == made && (!made || target == saved));
            break;
        }
        case kFolder: {
            struct stat st;
            FUZZ_CHECK(stat(kCfg, &st) == 0 && S_ISDIR(st.st_mode));
            break;
        }
        case kFifo: {
            struct stat st;
            FUZZ_CHECK(lstat(kCfg, &st) == 0 && S_ISFIFO(st.st_mode));
            break;
        }
        default: break;
        }
    }
    if (what == kDanglingLink || what == kDevice || what == kLinkToFile) {
        char to[64];
        ssize_t k = readlink(kCfg, to, sizeof to);
        FUZZ_CHECK(k > 0 && std::string(to, static_cast<size_t>(k)) == (what == kDevice ? "/dev/null" : kTarget));
    }
    check_folder(what == kDanglingLink || what == kLinkToFile);
    clean();
    return 0;
}
