// The save (kirjoita_tiedosto) over each kind of file it meets, with one of
// its calls made to fail (save_fault_at): a missing file, a file of one
// link (replaced by a new one), one of two links (written in place), with
// extended attributes to copy, longer than the new content (cut), in a
// mode of its own. Checked, for every call that can fail:
//
//   - the result tells what the file now holds, as the program reads it:
//     the new content when saved, else the old one as it read before (or no
//     file, where there was none), never a mix;
//   - a file that was there keeps its mode, owner, group and attributes, a
//     second name still the same file, and no other name is left behind;
//   - without a fault, it is saved.
//
//   [0]      bits 0-1: the file (see Kind); bit 2: an extended attribute on
//            it; bit 3: mode 0640 rather than 0644
//   [1]      the call made to fail, from 1; 0: none
//   [2]      the old content's length n, then n bytes
//   the rest the new content (up to 998 bytes, no NUL)
#include "files.h"
#include "fuzz.h"
#include "save_mark.h"
#include "work_dir.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

enum Kind { kMissing, kOneLink, kTwoLinks, kLongerOld };

const char kFile[] = "veikkaus.txt";
const char kOther[] = "toinen";
const char kAttribute[] = "user.kurvio";

void write_file(const char* path, const std::string& bytes, mode_t mode) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    FUZZ_CHECK(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    FUZZ_CHECK(fchmod(fd, mode) == 0);
    close(fd);
}

// The file as the program reads it (a save in place left uncut reads as
// its new content); false when it does not open.
bool read_back(std::string* bytes) {
    std::unique_ptr<Lukija> f = avaa_luettavaksi(kFile, false);
    if (!f) return false;
    bytes->clear();
    for (int c; (c = f->get()) != EOF;) bytes->push_back(static_cast<char>(c));
    return true;
}

std::string attribute() {
    char v[64];
    ssize_t k = getxattr(kFile, kAttribute, v, sizeof v);
    return k < 0 ? "" : std::string(v, static_cast<size_t>(k));
}

// Nothing in the folder but the file and its second name.
void check_folder() {
    DIR* d = opendir(".");
    FUZZ_CHECK(d != nullptr);
    for (dirent* e; (e = readdir(d));) {
        std::string n = e->d_name;
        FUZZ_CHECK(n == "." || n == ".." || n == kFile || n == kOther);
    }
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size < 3u + data[2]) return 0;
    auto kind = static_cast<Kind>(data[0] & 3);
    bool with_attribute = (data[0] & 4) && kind != kMissing;
    mode_t mode = data[0] & 8 ? 0640 : 0644;
    int fault = data[1];
    std::string old(reinterpret_cast<const char*>(data + 3), data[2]);
    std::string now(reinterpret_cast<const char*>(data + 3 + data[2]), size - 3 - data[2]);
    if (now.size() > 998 || memchr(now.data(), 0, now.size())) return 0;
    if (kind == kLongerOld) old += std::string(now.size() + 1, 'x');  // in place, and cut after

    InWorkDir work_dir_for_this_input;
    if (kind != kMissing) write_file(kFile, old, mode);
    if (kind == kTwoLinks || kind == kLongerOld) FUZZ_CHECK(link(kFile, kOther) == 0);
    if (with_attribute && setxattr(kFile, kAttribute, "arvo", 4, 0) != 0) with_attribute = false;  // none here
    struct stat before{};
    FUZZ_CHECK(kind == kMissing || stat(kFile, &before) == 0);

    save_fault_at(fault);
    Tallennus result = kirjoita_tiedosto(kFile, now.data(), now.size(), false);
    save_fault_at(0);

    if (fault == 0) FUZZ_CHECK(result == kTallennettu);
    std::string bytes;
    bool exists = read_back(&bytes);
    if (result == kTallennettu) {
        FUZZ_CHECK(exists && bytes == now);
    } else if (kind == kMissing) {
        FUZZ_CHECK(!exists);
    } else {
        // The old bytes as the program read them before (they may hold a
        // mark of a save in place of their own).
        FUZZ_CHECK(exists && bytes == read_as(old));
    }
    struct stat after{};
    if (exists) FUZZ_CHECK(stat(kFile, &after) == 0);
    if (kind == kMissing && exists) {
        mode_t mask = umask(0);
        umask(mask);
        FUZZ_CHECK((after.st_mode & 07777) == (0666 & ~mask));
    }
    if (kind != kMissing) {
        FUZZ_CHECK((after.st_mode & 07777) == mode && after.st_uid == before.st_uid && after.st_gid == before.st_gid);
        if (with_attribute) FUZZ_CHECK(attribute() == "arvo");
    }
    if (kind == kTwoLinks || kind == kLongerOld) {
        struct stat other;
        FUZZ_CHECK(stat(kOther, &other) == 0 && other.st_ino == after.st_ino && after.st_ino == before.st_ino &&
                   after.st_nlink == 2);
    }
    check_folder();
    unlink(kFile);
    unlink(kOther);
    return 0;
}
