// The terminfo search and read as the take-over runs them (terminfo::load):
// any bytes as a compiled entry, laid in one of the folders the search
// looks in, under a name from the input, with TERMINFO, HOME and
// TERMINFO_DIRS as the input sets them, and perhaps something in the way
// before it (an empty file, a folder, a FIFO, a file too large to be an
// entry, another entry). Checked against the search written out here: the
// first regular file of 1 to 65536 bytes along the folders, in each under
// the name's first letter and then its hex code, is the one read; its
// capabilities are those the full parser (terminfo::parse, caps_of) finds
// in it; and where it is no entry, or none is found, the built-in set.
//
//   [0]      bits 0-1: TERMINFO unset, empty or the folder "ti"; bit 2: HOME
//            holds ".terminfo"; bits 3-5: TERMINFO_DIRS (see kDirs)
//   [1]      bits 0-1: the folder the entry lies in (ti, .terminfo, d1, d2);
//            bit 2: under the hex code; bits 3-5: what lies in the way, in
//            the folder before it or under its first letter (see Decoy)
//   [2]      the name's length, 1 + [2] % 16; then the name's bytes
//   the rest the entry
#include "fuzz.h"
#include "terminfo.h"
#include "work_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// TERMINFO_DIRS, with @ for the work folder; an empty element stands for
// the system's folders.
const char* const kDirs[] = {nullptr, "", "@/d1", "@/d1:@/d2", ":@/d1:@/d2", "@/missing::@/d2", "@/d1:", "@/d2:@/d1"};
const char* const kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
enum Decoy { kNothing, kEmpty, kFolder, kFifo, kTooLarge, kOtherEntry, kDecoys };

// A small entry of its own: the names "decoy" and a carriage return.
const unsigned char kDecoyEntry[] = {0x1a, 0x01, 6, 0, 0, 0, 0, 0, 3, 0, 2, 0, 'd', 'e', 'c', 'o', 'y', 0,
                                     0xff, 0xff, 0xff, 0xff, 0, 0, '\r', 0};

std::string with_work(const char* pattern, const std::string& work) {
    std::string s;
    for (const char* p = pattern; *p; ++p)
        if (*p == '@') s += work;
        else s += *p;
    return s;
}

void set_env(const char* var, const char* value) {
    if (value) setenv(var, value, 1);
    else unsetenv(var);
}

void make_dirs(const std::string& path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

void write_file(const std::string& path, const void* data, size_t n) {
    make_dirs(path.substr(0, path.rfind('/')));
    FILE* f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(n == 0 || fwrite(data, 1, n, f) == n);
    fclose(f);
}

// The folders in the order they are searched.
std::vector<std::string> search_order() {
    std::vector<std::string> dirs;
    const char* t = getenv("TERMINFO");
    if (t && *t) dirs.emplace_back(t);
    const char* h = getenv("HOME");
    if (h && *h) dirs.push_back(std::string(h) + "/.terminfo");
    const char* list = getenv("TERMINFO_DIRS");
    if (list && *list) {
        std::string s = std::string(list) + ":";
        for (size_t from = 0, colon; (colon = s.find(':', from)) != std::string::npos; from = colon + 1) {
            std::string d = s.substr(from, colon - from);
            if (d.empty()) dirs.insert(dirs.end(), std::begin(kSystem), std::end(kSystem));
            else dirs.push_back(d);
        }
    }
    dirs.insert(dirs.end(), std::begin(kSystem), std::end(kSystem));
    return dirs;
}

std::string hex_of(unsigned char c) {
    char b[3];
    snprintf(b, sizeof b, "%02x", c);
    return b;
}

// The bytes of the entry the search should read; empty for none.
std::string expected_bytes(const std::string& name) {
    if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
    for (const std::string& dir : search_order())
        for (const std::string& sub : {name.substr(0, 1), hex_of(static_cast<unsigned char>(name[0]))}) {
            std::string path = dir + "/" + sub + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > 65536)
                continue;
            std::vector<char> b(static_cast<size_t>(st.st_size));
            FILE* f = fopen(path.c_str(), "rb");
            FUZZ_CHECK(f != nullptr && fread(b.data(), 1, b.size(), f) == b.size());
            fclose(f);
            return std::string(b.begin(), b.end());
        }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t name_len = 1 + data[2] % 16;
    if (size < 3 + name_len) return 0;
    std::string name(reinterpret_cast<const char*>(data + 3), name_len);
    if (name.find('\0') != std::string::npos) return 0;  // no name of a terminal holds a NUL
    const uint8_t* entry = data + 3 + name_len;
    size_t entry_size = size - 3 - name_len;

    InWorkDir work_dir_for_this_input;
    char cwd[4096];
    FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr);
    const std::string work = cwd;
    const int terminfo = data[0] & 3;
    set_env("TERMINFO", terminfo == 0 ? nullptr : terminfo == 1 ? "" : (work + "/ti").c_str());
    set_env("HOME", data[0] & 4 ? (work + "/home").c_str() : nullptr);
    const char* dirs = kDirs[(data[0] >> 3) & 7];
    set_env("TERMINFO_DIRS", dirs ? with_work(dirs, work).c_str() : nullptr);

    static const char* const kFolders[] = {"ti", "home/.terminfo", "d1", "d2"};
    int in = data[1] & 3;
    auto decoy = static_cast<Decoy>(((data[1] >> 3) & 7) % kDecoys);
    std::string letter = name.substr(0, 1), hex = hex_of(static_cast<unsigned char>(name[0]));
    bool safe = name.find('/') == std::string::npos && name != "." && name != "..";
    if (safe) {
        std::string folder = work + "/" + kFolders[in] + "/";
        write_file(folder + (data[1] & 4 ? hex : letter) + "/" + name, entry, entry_size);
        // In the way: under the first letter where the entry is under the
        // hex code, else in the folder before.
        std::string in_way = data[1] & 4 ? folder + letter + "/" + name
                                         : work + "/" + kFolders[(in + 3) % 4] + "/" + letter + "/" + name;
        switch (decoy) {
        case kEmpty: write_file(in_way, "", 0); break;
        case kFolder: make_dirs(in_way); break;
        case kFifo:
            make_dirs(in_way.substr(0, in_way.rfind('/')));
            FUZZ_CHECK(mkfifo(in_way.c_str(), 0644) == 0);
            break;
        case kTooLarge: {
            std::vector<unsigned char> big(65537, 0);
            std::memcpy(big.data(), kDecoyEntry, sizeof kDecoyEntry);
            write_file(in_way, big.data(), big.size());
            break;
        }
        case kOtherEntry: write_file(in_way, kDecoyEntry, sizeof kDecoyEntry); break;
        default: break;
        }
    }

    std::string bytes = expected_bytes(name);
    FUZZ_CHECK(terminfo::find(name.c_str()) == bytes);
    terminfo::Caps caps;
    terminfo::Source source = terminfo::load(name.c_str(), &caps);
    terminfo::Entry parsed;
    if (!bytes.empty() && terminfo::parse(bytes.data(), bytes.size(), &parsed)) {
        FUZZ_CHECK(source == terminfo::Source::kEntry);
        FUZZ_CHECK(caps == terminfo::caps_of(parsed));
    } else {
        FUZZ_CHECK(source == terminfo::Source::kBuiltin && caps == terminfo::builtin());
    }
    FUZZ_CHECK(terminfo::load("", &caps) == terminfo::Source::kNone);

    for (const auto& e : std::filesystem::directory_iterator(work)) std::filesystem::remove_all(e.path());
    return 0;
}
