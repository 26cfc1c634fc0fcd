// Saving the prediction file: every case of what the target is and who
// saves it, each checked for the bytes on disk, the file's identity, the
// result and what is left in the folder. The saver runs in a child process
// as an unprivileged user, since root passes every permission check.
#include "kurvio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#if __has_include(<linux/seccomp.h>)
#include <linux/filter.h>
#include <linux/seccomp.h>
// The fault tests further down are built only with this set; the test that kills the saver at
// random moments needs no filter and is built either way.
#define HAVE_SECCOMP 1
#endif

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// The saver is not in this group either, as it drops its supplementary groups, so it cannot give a
// file of its own this group.
constexpr uid_t kOther = 4242;  // a user who is neither root nor the saver

const Cell kNew[6] = {"5", "12", "1", "26", "3", "9"};
// These are 28 bytes, more than the 16 that the size limit rows allow, while the 11 bytes of
// kOldBytes fit under it.
const char kNewBytes[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
const char kOldBytes[] = "** OLD\r\n7\r\n";

using Names = std::vector<std::string>;

// A fresh folder under /tmp for one case, removed with its content when it goes out of scope, so
// no case sees files of another.
struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/kurvio-save-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        path = tmpl;
        chmod(path.c_str(), 0755);  // the saver must reach what is inside
    }
    ~Folder() {
        std::error_code ec;
        // Folders inside get their owner's permissions back first, because a folder that may not
        // be written or searched cannot be emptied by remove_all.
        for (auto& e : fs::recursive_directory_iterator(path, ec))
            if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string at(const std::string& name) const { return path + "/" + name; }
};

// Sets a file up exactly. The stream is a temporary, so the bytes are written and the file closed
// before chmod, which then sets the mode whatever the umask was. Writing first also lets a 0444
// file be made without root.
void put(const std::string& path, const std::string& bytes, mode_t mode = 0644, uid_t uid = 0,
         gid_t gid = 0) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
}

// Reads with the test's own rights, not the saver's. Binary mode keeps each CR LF as it is on
// disk. A file that cannot be opened gives the empty string, the same as an empty file.
std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because a folder is listed in no fixed order. The lists compared with it must be sorted
// too, "link.txt" before "v.txt".
Names names(const std::string& dir) {
    Names v;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// How the save ended: the Tallennus as exit status, or the signal that
// killed the saver (as -signal).
int save_as(uid_t uid, gid_t gid, const std::string& cwd, const std::string& name, bool limit_size = false) {
    // The folder change, the dropped rights and the size limit all stay in the child, so the test
    // process keeps its own for the next row. The child leaves by _exit, which runs none of the
    // exit handlers it inherited.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(100);
        if (geteuid() == 0 && uid != 0) {
            // Groups first, then gid, then uid: once setuid has given up root, the other two calls
            // would be refused. The 101, like the 100 above, shows up as a wrong result in the
            // caller's comparison.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(101);
        }
        if (limit_size) {
            signal(SIGXFSZ, SIG_DFL);  // as a shell's ulimit -f leaves it
            // The 28 bytes of the new content cross this limit at byte 16. The default action of
            // SIGXFSZ ends the process, so a saver that did not deal with the signal would come
            // back as a negative number, not as kKirjoitusVirhe.
            rlimit lim{16, 16};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        _exit(kirjoita_veikkaus(name.c_str(), "ABC", kNew));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    // lstat looks at a symbolic link itself, which the check that "link.txt" is still a link
    // depends on. On failure the caller gets a zeroed struct and the test is marked failed.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Every extended attribute of the file, name to value.
std::map<std::string, std::string> attributes(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    // The list is names one after another, each ended by a zero byte, so a step is the name's
    // length plus one. When listing fails n is -1, the loop does not run and the map is empty.
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(names + i)) + 1) {
        char value[4096];
        ssize_t k = lgetxattr(path.c_str(), names + i, value, sizeof value);
        // A value that cannot be read still leaves its name in the map, so losing the attribute
        // would show in a comparison.
        out[names + i] = k < 0 ? "(unreadable)" : std::string(value, static_cast<size_t>(k));
    }
    return out;
}

// Whether a process of that user and group may open the file for writing.
bool can_write_as(uid_t uid, gid_t gid, const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        // Opening without O_TRUNC asks for the permission and leaves the content alone. Status 1
        // is a refusal and 2 a failed change of user, which the check below reports as a test
        // failure, not as "may not write".
        _exit(open(path.c_str(), O_WRONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a row needs of the file system beside root; the reason when it is
// not there.
enum class Needs { kNothing, kUserAttributes, kAcl };

// Tries the feature on a real file in a folder made like those of the rows, and gives the empty
// string when it works. For kAcl both probes must pass, the user attribute first.
std::string missing(Needs needs) {
    if (needs == Needs::kNothing) return {};
    Folder f;
    const std::string probe = f.at("probe");
    std::ofstream(probe) << "x";
    if (setxattr(probe.c_str(), "user.kurvio-probe", "1", 1, 0) != 0)
        return "the file system under /tmp takes no user attributes";
    // The shell's status is not zero when setfacl is not found and also when it fails, so one test
    // covers both reasons. User 4242 is kOther.
    if (needs == Needs::kAcl && std::system(("setfacl -m u:4242:rw '" + probe + "' 2>/dev/null").c_str()) != 0)
        return "setfacl (package acl) is missing or the file system under /tmp takes no ACL";
    return {};
}

}  // namespace

TEST(Save, EveryKindOfTarget) {
    if (geteuid() != 0) GTEST_SKIP() << "setting up other users' files and saving as another user needs root";
    enum Identity { kAny, kSameInode, kNewInode };
    struct Row {
        const char* what;
        std::function<void(const Folder&)> setup;
        std::string target;      // the name given to the save, relative to the folder
        bool limit_size;         // RLIMIT_FSIZE of 16 bytes, SIGXFSZ at its default
        int result;              // Tallennus
        std::string file;        // the file whose bytes are checked
        std::string bytes;
        Identity identity;
        uid_t uid;               // the owner it must have afterwards
        gid_t gid;
        Names left;              // everything in the folder afterwards
        Needs needs = Needs::kNothing;
        std::function<void(const Folder&)> check = nullptr;  // anything more to see afterwards
    };
    const std::string v = "v.txt";
    Row rows[] = {
        {"own file, one link: replaced",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0640, kNobody, kNogroup);
         },
         v, false, kTallennettu, v, kNewBytes, kNewInode, kNobody, kNogroup, {v}},
        {"two links: written in place, both names see it",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0644, kNobody, kNogroup);
             EXPECT_EQ(link(f.at(v).c_str(), f.at("other.txt").c_str()), 0);
         },
         v, false, kTallennettu, "other.txt", kNewBytes, kSameInode, kNobody, kNogroup, {"other.txt", v}},
        {"another user's writable file in a shared folder: its owner stays",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0666, kOther, kOther);
         },
         v, false, kTallennettu, v, kNewBytes, kSameInode, kOther, kOther, {v}},
        {"own file of a group the saver is not in: its group stays",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0664, kNobody, kOther);
         },
         v, false, kTallennettu, v, kNewBytes, kSameInode, kNobody, kOther, {v}},
        {"another user's writable file in a sticky folder",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 01777);
             put(f.at(v), kOldBytes, 0666, kOther, kOther);
         },
         v, false, kTallennettu, v, kNewBytes, kSameInode, kOther, kOther, {v}},
        {"own writable file in a read-only folder",
         [&](const Folder& f) {
             put(f.at(v), kOldBytes, 0644, kNobody, kNogroup);
             chmod(f.path.c_str(), 0555);
         },
         v, false, kTallennettu, v, kNewBytes, kSameInode, kNobody, kNogroup, {v}},
        {"a read-only file: refused",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0444, kNobody, kNogroup);
         },
         v, false, kAvausVirhe, v, kOldBytes, kSameInode, kNobody, kNogroup, {v}},
        {"a symbolic link: the file it names is saved, the link stays",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0644, kNobody, kNogroup);
             EXPECT_EQ(symlink(v.c_str(), f.at("link.txt").c_str()), 0);
         },
         "link.txt", false, kTallennettu, v, kNewBytes, kNewInode, kNobody, kNogroup, {"link.txt", v}},
        {"a dangling link: the file it names is created, the link stays",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             EXPECT_EQ(symlink(v.c_str(), f.at("link.txt").c_str()), 0);
         },
         "link.txt", false, kTallennettu, v, kNewBytes, kAny, kNobody, kNogroup, {"link.txt", v}},
        {"a missing file is created",
         [&](const Folder& f) { chmod(f.path.c_str(), 0777); },
         v, false, kTallennettu, v, kNewBytes, kAny, kNobody, kNogroup, {v}},
        {"a missing folder: refused, nothing made",
         [&](const Folder& f) { chmod(f.path.c_str(), 0777); },
         "no/such/v.txt", false, kAvausVirhe, "", "", kAny, 0, 0, {}},
        {"the empty name: refused, nothing made",
         [&](const Folder& f) { chmod(f.path.c_str(), 0777); },
         "", false, kAvausVirhe, "", "", kAny, 0, 0, {}},
        {"a full device: the write fails",
         [&](const Folder& f) { chmod(f.path.c_str(), 0777); },
         "/dev/full", false, kKirjoitusVirhe, "", "", kAny, 0, 0, {}},
        {"size limit, one link: the old file stays",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0644, kNobody, kNogroup);
         },
         v, true, kKirjoitusVirhe, v, kOldBytes, kSameInode, kNobody, kNogroup, {v}},
        {"size limit, two links: the old content stays",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), std::string(kOldBytes) + "3\r\n4\r\n5\r\n6\r\n", 0644, kNobody, kNogroup);
             EXPECT_EQ(link(f.at(v).c_str(), f.at("other.txt").c_str()), 0);
         },
         v, true, kKirjoitusVirhe, v, std::string(kOldBytes) + "3\r\n4\r\n5\r\n6\r\n", kSameInode, kNobody,
         kNogroup, {"other.txt", v}},
        {"size limit, a missing file: nothing made",
         [&](const Folder& f) { chmod(f.path.c_str(), 0777); },
         v, true, kKirjoitusVirhe, "", "", kAny, 0, 0, {}},
        {"a FIFO: refused without waiting for a reader",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             mkfifo(f.at(v).c_str(), 0666);
         },
         v, false, kAvausVirhe, "", "", kAny, 0, 0, {v}},
        {"a folder: refused",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             mkdir(f.at(v).c_str(), 0777);
         },
         v, false, kAvausVirhe, "", "", kAny, 0, 0, {v}},
        {"a user attribute: replaced, the attribute on the new file",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0644, kNobody, kNogroup);
             EXPECT_EQ(setxattr(f.at(v).c_str(), "user.kurvio", "kept", 4, 0), 0);
         },
         v, false, kTallennettu, v, kNewBytes, kNewInode, kNobody, kNogroup, {v}, Needs::kUserAttributes},
        {"an ACL: replaced, the ACL on the new file, the group still only reads",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0640, kNobody, kNogroup);
             ASSERT_EQ(std::system(("setfacl -m u:4242:rw '" + f.at(v) + "'").c_str()), 0);
         },
         v, false, kTallennettu, v, kNewBytes, kNewInode, kNobody, kNogroup, {v}, Needs::kAcl,
         [&](const Folder& f) {
             EXPECT_EQ(stat_of(f.at(v)).st_mode & 07777, 0660u) << "the group bits are the ACL's mask";
             EXPECT_FALSE(can_write_as(kOther + 1, kNogroup, f.at(v))) << "the group's r-- stays";
             EXPECT_TRUE(can_write_as(kOther, kOther, f.at(v))) << "the named user's rw- stays";
         }},
        {"an attribute the saver cannot read: written in place, the attribute stays",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at(v), kOldBytes, 0200, kNobody, kNogroup);
             EXPECT_EQ(setxattr(f.at(v).c_str(), "user.kurvio", "kept", 4, 0), 0);
         },
         v, false, kTallennettu, v, kNewBytes, kSameInode, kNobody, kNogroup, {v}, Needs::kUserAttributes},
        {"another user's link in a sticky shared folder: not followed",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 01777);
             put(f.at("secret.txt"), kOldBytes, 0600, kNobody, kNogroup);
             ASSERT_EQ(symlink("secret.txt", f.at("link.txt").c_str()), 0);
             ASSERT_EQ(lchown(f.at("link.txt").c_str(), kOther, kOther), 0);
         },
         "link.txt", false, kAvausVirhe, "secret.txt", kOldBytes, kSameInode, kNobody, kNogroup,
         {"link.txt", "secret.txt"}},
        {"the saver's own link in a sticky shared folder: followed",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 01777);
             put(f.at("secret.txt"), kOldBytes, 0600, kNobody, kNogroup);
             ASSERT_EQ(symlink("secret.txt", f.at("link.txt").c_str()), 0);
             ASSERT_EQ(lchown(f.at("link.txt").c_str(), kNobody, kNogroup), 0);
         },
         "link.txt", false, kTallennettu, "secret.txt", kNewBytes, kNewInode, kNobody, kNogroup,
         {"link.txt", "secret.txt"}},
        {"the folder owner's link in a sticky shared folder: followed",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 01777);
             put(f.at("secret.txt"), kOldBytes, 0600, kNobody, kNogroup);
             ASSERT_EQ(symlink("secret.txt", f.at("link.txt").c_str()), 0);
         },
         "link.txt", false, kTallennettu, "secret.txt", kNewBytes, kNewInode, kNobody, kNogroup,
         {"link.txt", "secret.txt"}},
        {"another user's link in a sticky folder only its group may write: followed",
         [&](const Folder& f) {
             ASSERT_EQ(chown(f.path.c_str(), 0, kNogroup), 0);
             chmod(f.path.c_str(), 01770);
             put(f.at("secret.txt"), kOldBytes, 0600, kNobody, kNogroup);
             ASSERT_EQ(symlink("secret.txt", f.at("link.txt").c_str()), 0);
             ASSERT_EQ(lchown(f.at("link.txt").c_str(), kOther, kOther), 0);
         },
         "link.txt", false, kTallennettu, "secret.txt", kNewBytes, kNewInode, kNobody, kNogroup,
         {"link.txt", "secret.txt"}},
        {"another user's link in a shared folder without the sticky bit: followed",
         [&](const Folder& f) {
             chmod(f.path.c_str(), 0777);
             put(f.at("secret.txt"), kOldBytes, 0600, kNobody, kNogroup);
             ASSERT_EQ(symlink("secret.txt", f.at("link.txt").c_str()), 0);
             ASSERT_EQ(lchown(f.at("link.txt").c_str(), kOther, kOther), 0);
         },
         "link.txt", false, kTallennettu, "secret.txt", kNewBytes, kNewInode, kNobody, kNogroup,
         {"link.txt", "secret.txt"}},
    };
    std::vector<std::string> not_run;
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (std::string why = missing(r.needs); !why.empty()) {
            not_run.push_back(std::string(r.what) + ": " + why);
            continue;
        }
        Folder f;
        r.setup(f);
        ino_t before = 0;
        std::map<std::string, std::string> attrs;
        if (!r.file.empty() && access(f.at(r.file).c_str(), F_OK) == 0) {
            before = stat_of(f.at(r.file)).st_ino;
            attrs = attributes(f.at(r.file));
        }
        EXPECT_EQ(save_as(kNobody, kNogroup, f.path, r.target, r.limit_size), r.result);
        EXPECT_EQ(names(f.path), r.left) << "nothing but the files named, no temporary file";
        if (r.file.empty()) continue;
        EXPECT_EQ(get(f.at(r.file)), r.bytes);
        EXPECT_EQ(attributes(f.at(r.file)), attrs) << "the same extended attributes";
        struct stat st = stat_of(f.at(r.file));
        if (r.identity == kSameInode) {
            EXPECT_EQ(st.st_ino, before) << "the same file";
        } else if (r.identity == kNewInode) {
            EXPECT_NE(st.st_ino, before) << "replaced by rename";
        }
        EXPECT_EQ(st.st_uid, r.uid);
        EXPECT_EQ(st.st_gid, r.gid);
        if (r.target == "link.txt") {
            EXPECT_TRUE(S_ISLNK(stat_of(f.at("link.txt")).st_mode));
        }
        if (r.check) r.check(f);
    }
    if (!not_run.empty()) GTEST_SKIP() << "rows not run: " << testing::PrintToString(not_run);
}

// Saves in the test process itself, with its own user as the file's owner, so it runs without root
// too.
TEST(Save, ModesOfReplacedAndCreatedFiles) {
    Folder f;
    put(f.at("v.txt"), kOldBytes, 0640, geteuid(), getegid());
    ASSERT_EQ(kirjoita_veikkaus(f.at("v.txt").c_str(), "ABC", kNew), kTallennettu);
    EXPECT_EQ(stat_of(f.at("v.txt")).st_mode & 07777, 0640u);
    // A new file gets 0666 & ~027 = 0640. The umask belongs to the whole process and is put back
    // after the save.
    mode_t old = umask(027);
    ASSERT_EQ(kirjoita_veikkaus(f.at("new.txt").c_str(), "ABC", kNew), kTallennettu);
    umask(old);
    EXPECT_EQ(stat_of(f.at("new.txt")).st_mode & 07777, 0640u) << "0666 less the umask";
}

namespace {

// The two saves the kill tests make, of different lengths, so that each
// save over the other cuts the file or grows it.
const Cell kShort[6] = {"5", "12", "1", "26", "3", "9"};
const char kShortBytes[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
// Only the first place differs, 5 against 6, which is enough to tell from the Cells whose content
// was read.
const Cell kLong[6] = {"6", "12", "1", "26", "3", "9"};
const char kLongName[] = "A much longer name";
// 43 bytes against the 28 of kShortBytes. The short save written over this one in place leaves 15
// old bytes at the end until the file is cut.
const char kLongBytes[] = "** A much longer name\r\n6\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";

// What `reader` gives, run in a child as uid and gid, as the next run would.
std::string read_in_child(uid_t uid, gid_t gid, const std::function<std::string()>& reader) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() != uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(1);
        std::string text = reader();
        _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string text;
    char b[64];
    for (ssize_t k; (k = read(out[0], b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(k));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

// The file as the next run reads it, its six Cells joined by commas, or
// "error"; the reader runs as uid and gid.
std::string read_as(uid_t uid, gid_t gid, const std::string& path) {
    return read_in_child(uid, gid, [&] {
        Cell p[6] = {};
        char buf[256];
        std::string text = "error";
        if (lue_veikkaus(path.c_str(), p, buf, sizeof buf)) {
            text = p[0];
            for (int i = 1; i < 6; ++i) text += std::string(",") + p[i];
        }
        return text;
    });
}

const char kShortCells[] = "5,12,1,26,3,9", kLongCells[] = "6,12,1,26,3,9";

// Who the tests save as: nobody where we are root, else ourselves.
uid_t saver_uid() { return geteuid() == 0 ? kNobody : geteuid(); }
gid_t saver_gid() { return geteuid() == 0 ? kNogroup : getegid(); }

// The name kurvio.cfg in cwd gives the next run, or "none" when it gives
// none and the name is asked; the reader runs as uid and gid.
std::string name_read_in(uid_t uid, gid_t gid, const std::string& cwd) {
    return read_in_child(uid, gid, [&] {
        char name[kNameBuffer] = "";
        return std::string(chdir(cwd.c_str()) != 0 ? "no folder" : lue_nimitiedosto(name) ? name : "none");
    });
}

}  // namespace

TEST(Reading, LinksAreFollowedAsTheSaveFollowsThem) {
    // Both files, each a link to a file only its owner may read, in a
    // folder whose mode and the link's owner vary; read by the file's
    // owner. Another user's link in a sticky folder anybody may write is
    // not followed: the file reads as missing.
    if (geteuid() != 0) GTEST_SKIP() << "links of other users are made as root";
    struct {
        const char* what;
        mode_t folder;
        uid_t link_owner;
        bool followed;
    } rows[] = {
        {"another user's link, sticky shared folder", 01777, kOther, false},
        {"the reader's own link, sticky shared folder", 01777, kNobody, true},
        {"the folder owner's link, sticky shared folder", 01777, 0, true},
        {"another user's link, shared folder without the sticky bit", 0777, kOther, true},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        Folder f;
        chmod(f.path.c_str(), r.folder);
        put(f.at("secret.cfg"), "Secret line\r\n", 0600, kNobody, kNogroup);
        put(f.at("secret.txt"), kShortBytes, 0600, kNobody, kNogroup);
        for (auto [link, to] : {std::pair{"kurvio.cfg", "secret.cfg"}, std::pair{"v.txt", "secret.txt"}}) {
            ASSERT_EQ(symlink(to, f.at(link).c_str()), 0);
            ASSERT_EQ(lchown(f.at(link).c_str(), r.link_owner, r.link_owner), 0);
        }
        EXPECT_EQ(name_read_in(kNobody, kNogroup, f.path), r.followed ? "Secret line" : "none");
        EXPECT_EQ(read_as(kNobody, kNogroup, f.at("v.txt")), r.followed ? kShortCells : ",,,,,");
    }
}

#ifdef HAVE_SECCOMP
namespace {

// Makes every later call of these numbers in this process take the action.
bool refuse_calls(const std::vector<long>& calls, __u32 action) {
    // The filter loads the call number and compares it with each entry: a match runs on into the
    // RET with the action, anything else jumps over it. Three calls make 1 + 2 * 3 + 1 = 8
    // instructions.
    std::vector<sock_filter> prog = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (long nr : calls) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // Without root, the kernel takes a filter only from a process that has set no_new_privs. A
    // filter cannot be removed again, so this belongs in a forked child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// Whether a filter takes effect here, tried in a child. A user-mode
// emulator refuses the filter, or would hand it the host's call numbers.
bool filters_take_effect() {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // getppid has no failure of its own, so -1 with EIO can only come from the filter. The
        // errno sits in the low bits of the action.
        if (!refuse_calls({SYS_getppid}, SECCOMP_RET_ERRNO | EIO)) _exit(1);
        _exit(syscall(SYS_getppid) == -1 && errno == EIO ? 0 : 2);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The calls that rename: renameat2 is on every architecture; the older two
// are not on the newer ones (arm64 has no rename, riscv neither).
std::vector<long> rename_calls() {
    std::vector<long> calls = {SYS_renameat2};
#ifdef SYS_rename
    calls.push_back(SYS_rename);
#endif
#ifdef SYS_renameat
    calls.push_back(SYS_renameat);
#endif
    return calls;
}

// Saves kShort to path as the saver, in a child where any of `calls`
// takes the filter's action; the Tallennus, or -signal when killed.
int save_with_fault(const std::string& path, const std::vector<long>& calls, __u32 action) {
    pid_t pid = fork();
    if (pid == 0) {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0))
            _exit(101);
        if (!calls.empty() && !refuse_calls(calls, action)) _exit(102);
        _exit(kirjoita_veikkaus(path.c_str(), "ABC", kShort));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

// A save that meets a fault at one system call: the saver killed on it (as
// a SIGKILL would, before the call runs), or the call failing with EIO.
// Each time the file reads as the old content or the new one, as the
// result says.
TEST(Save, FaultsAtEachStep) {
    if (!filters_take_effect())
        GTEST_SKIP() << "a seccomp filter does not take effect here (a user-mode emulator refuses it or sees the"
                        " host's call numbers), so no fault can be put at a call";
    enum Path { kReplaced, kInPlace };
    struct Row {
        const char* what;
        Path path;
        mode_t mode;
        std::vector<long> calls;
        bool kill;             // else EIO
        int result;            // Tallennus, or -1: killed
        const char* cells;     // as the next run reads it
        const char* bytes;     // the file afterwards, once read
        bool read_only_after;  // the next run may not write the file
    };
    std::vector<long> renames = rename_calls(), cuts = {SYS_ftruncate};
#ifdef SYS_ftruncate64
    cuts.push_back(SYS_ftruncate64);
#endif
    const Row rows[] = {
        {"replaced, killed at the write", kReplaced, 0644, {SYS_write}, true, -1, kLongCells, kLongBytes, false},
        {"replaced, killed at the sync", kReplaced, 0644, {SYS_fsync}, true, -1, kLongCells, kLongBytes, false},
        {"replaced, killed at the rename", kReplaced, 0644, renames, true, -1, kLongCells, kLongBytes, false},
        {"replaced, the sync fails", kReplaced, 0644, {SYS_fsync}, false, kKirjoitusVirhe, kLongCells, kLongBytes,
         false},
        {"in place, killed at the write", kInPlace, 0644, {SYS_pwrite64}, true, -1, kLongCells, kLongBytes, false},
        {"in place, killed between the write and the cut", kInPlace, 0644, cuts, true, -1, kShortCells,
         kShortBytes, false},
        {"in place, killed between the write and the cut, read by one who cannot cut", kInPlace, 0644, cuts, true,
         -1, kShortCells, nullptr, true},
        {"in place, killed at the sync", kInPlace, 0644, {SYS_fsync}, true, -1, kShortCells, kShortBytes, false},
        {"in place, the sync fails: the old content is put back", kInPlace, 0644, {SYS_fsync}, false,
         kKirjoitusVirhe, kLongCells, kLongBytes, false},
        {"in place, a file the saver cannot read, the sync fails: the new content stays and says so", kInPlace,
         0200, {SYS_fsync}, false, kTallennettu, kShortCells, kShortBytes, false},
        {"in place, the cut fails: the old content is put back", kInPlace, 0644, cuts, false, kKirjoitusVirhe,
         kLongCells, kLongBytes, false},
        {"in place, a file the saver cannot read, the cut fails: not reported as written", kInPlace, 0200, cuts,
         false, kKirjoitusVirhe, kShortCells, kShortBytes, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        Folder f;
        chmod(f.path.c_str(), 0777);
        const std::string v = f.at("v.txt");
        put(v, kLongBytes, r.mode, saver_uid(), saver_gid());
        if (r.path == kInPlace) {
            ASSERT_EQ(link(v.c_str(), f.at("other.txt").c_str()), 0);
        }
        int result = save_with_fault(v, r.calls, r.kill ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ERRNO | EIO);
        if (r.result < 0) {
            EXPECT_LT(result, 0) << "killed";
        } else {
            EXPECT_EQ(result, r.result);
        }
        chmod(v.c_str(), r.read_only_after ? 0444 : 0644);  // the next run may read it
        EXPECT_EQ(read_as(saver_uid(), saver_gid(), v), r.cells);
        const Names left = r.path == kInPlace ? Names{"other.txt", "v.txt"} : Names{"v.txt"};
        EXPECT_EQ(names(f.path), left) << "a run that only reads leaves nothing of the save behind";
        EXPECT_EQ(read_as(saver_uid(), saver_gid(), v), r.cells) << "and again";
        if (r.bytes) {
            EXPECT_EQ(get(v), r.bytes);
        }
    }
}

// The name a save's new file has for a moment beside the target, as a
// killed save shows it, put in the way of the next saves in another folder
// (as another user could in a shared one): a folder, which neither an
// exclusive create nor a removal gets past. The saves go on all the same.
TEST(Save, ANameSeenOnceIsNoObstacle) {
    if (!filters_take_effect())
        GTEST_SKIP() << "a seccomp filter does not take effect here, so no save can be stopped part way";
    Folder seen;
    chmod(seen.path.c_str(), 0777);
    put(seen.at("v.txt"), kLongBytes, 0644, saver_uid(), saver_gid());
    ASSERT_LT(save_with_fault(seen.at("v.txt"), rename_calls(), SECCOMP_RET_KILL_PROCESS), 0) << "killed at the rename";
    Names left = names(seen.path);
    left.erase(std::remove(left.begin(), left.end(), "v.txt"), left.end());
    ASSERT_EQ(left.size(), 1u) << "the new file's own name, beside the target";

    Folder f;
    chmod(f.path.c_str(), geteuid() == 0 ? 01777 : 0755);
    ASSERT_EQ(mkdir(f.at(left[0]).c_str(), 0755), 0);
    EXPECT_EQ(save_with_fault(f.at("v.txt"), {}, SECCOMP_RET_ALLOW), kTallennettu) << "a missing file";
    EXPECT_EQ(save_with_fault(f.at("v.txt"), {}, SECCOMP_RET_ALLOW), kTallennettu) << "a file there";
    EXPECT_EQ(get(f.at("v.txt")), kShortBytes);
    EXPECT_EQ(names(f.path), (Names{left[0], "v.txt"})) << "what was planted stays";
}
#endif

TEST(Save, KilledAtAnyMoment) {
    // Saves run back to back in a child that is killed at a random moment.
    // Each time the file reads as one of the two contents, and holds its
    // bytes once read; once read, nothing of the save is left beside it.
    // KURVIO_KILL_SEED replays a run.
    const char* given = getenv("KURVIO_KILL_SEED");
    const unsigned seed = given ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    struct Row {
        const char* what;
        bool two_links;
    } rows[] = {{"one link: replaced", false}, {"two links: written in place", true}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        Folder f;
        const std::string v = f.at("v.txt");
        put(v, kLongBytes, 0644, geteuid(), getegid());
        Names ours = {"v.txt"};
        if (r.two_links) {
            ASSERT_EQ(link(v.c_str(), f.at("other.txt").c_str()), 0);
            ours = {"other.txt", "v.txt"};
        }
        std::mt19937 rng(seed);
        for (int round = 0; round < 300; ++round) {
            int ran[2];
            ASSERT_EQ(pipe(ran), 0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                for (int i = 0;; ++i) {
                    if (i % 2) kirjoita_veikkaus(v.c_str(), kLongName, kLong);
                    else kirjoita_veikkaus(v.c_str(), "ABC", kShort);
                    if (i == 0 && write(ran[1], "", 1) != 1) _exit(1);  // the saves are running
                }
            }
            close(ran[1]);
            char b;
            ASSERT_EQ(read(ran[0], &b, 1), 1) << "the first save finished";
            close(ran[0]);
            const auto delay = static_cast<useconds_t>(rng() % 3000);
            usleep(delay);  // the moment of the kill, not a wait for an answer
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            const std::string replay = "KURVIO_KILL_SEED=" + std::to_string(seed) + ", round " +
                                       std::to_string(round) + ", killed after " + std::to_string(delay) + " us";
            std::string cells = read_as(geteuid(), getegid(), v);
            ASSERT_TRUE(cells == kShortCells || cells == kLongCells) << cells << "; " << replay;
            std::string now = get(v);
            ASSERT_EQ(now, cells == kShortCells ? kShortBytes : kLongBytes) << replay;
            ASSERT_EQ(names(f.path), ours) << "left after a run that read the file; " << replay;
        }
        ASSERT_EQ(kirjoita_veikkaus(v.c_str(), "ABC", kNew), kTallennettu);
        EXPECT_EQ(names(f.path), ours);
    }
}
