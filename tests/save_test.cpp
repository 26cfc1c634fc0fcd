// Saving the prediction file: every case of what the target is and who
// saves it, each checked for the bytes on disk, the file's identity, the
// result and what is left in the folder. The saver runs in a child process
// as an unprivileged user, since root passes every permission check.
#include "kurvio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kOther = 4242;  // a user who is neither root nor the saver

const Cell kNew[6] = {"5", "12", "1", "26", "3", "9"};
const char kNewBytes[] = "** ABC\r\n5\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
const char kOldBytes[] = "** OLD\r\n7\r\n";

using Names = std::vector<std::string>;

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
        for (auto& e : fs::recursive_directory_iterator(path, ec))
            if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string at(const std::string& name) const { return path + "/" + name; }
};

void put(const std::string& path, const std::string& bytes, mode_t mode = 0644, uid_t uid = 0,
         gid_t gid = 0) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
}

std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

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
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(100);
        if (geteuid() == 0 && uid != 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(101);
        }
        if (limit_size) {
            signal(SIGXFSZ, SIG_DFL);  // as a shell's ulimit -f leaves it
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
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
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
        {"size limit, two links: the old content is written back",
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
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        Folder f;
        r.setup(f);
        ino_t before = 0;
        if (!r.file.empty() && access(f.at(r.file).c_str(), F_OK) == 0) before = stat_of(f.at(r.file)).st_ino;
        EXPECT_EQ(save_as(kNobody, kNogroup, f.path, r.target, r.limit_size), r.result);
        EXPECT_EQ(names(f.path), r.left) << "nothing but the files named, no temporary file";
        if (r.file.empty()) continue;
        EXPECT_EQ(get(f.at(r.file)), r.bytes);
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
    }
}

TEST(Save, ModesOfReplacedAndCreatedFiles) {
    Folder f;
    put(f.at("v.txt"), kOldBytes, 0640, geteuid(), getegid());
    ASSERT_EQ(kirjoita_veikkaus(f.at("v.txt").c_str(), "ABC", kNew), kTallennettu);
    EXPECT_EQ(stat_of(f.at("v.txt")).st_mode & 07777, 0640u);
    mode_t old = umask(027);
    ASSERT_EQ(kirjoita_veikkaus(f.at("new.txt").c_str(), "ABC", kNew), kTallennettu);
    umask(old);
    EXPECT_EQ(stat_of(f.at("new.txt")).st_mode & 07777, 0640u) << "0666 less the umask";
}

TEST(Save, KilledWhileReplacing) {
    // Saves run back to back in a child that is killed at a random moment.
    // Each time the file holds the old content or a new one whole, and at
    // most the one temporary name of this file is left, which the next
    // save removes.
    Folder f;
    const std::string v = f.at("v.txt");
    const Cell other[6] = {"6", "12", "1", "26", "3", "9"};
    const std::string other_bytes = "** ABC\r\n6\r\n12\r\n1\r\n26\r\n3\r\n9\r\n";
    put(v, kOldBytes, 0644, geteuid(), getegid());
    std::mt19937 rng(11);
    std::vector<std::string> stray;
    for (int round = 0; round < 300; ++round) {
        int ran[2];
        ASSERT_EQ(pipe(ran), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i) {
                kirjoita_veikkaus(v.c_str(), "ABC", i % 2 ? kNew : other);
                if (i == 0 && write(ran[1], "", 1) != 1) _exit(1);  // the saves are running
            }
        }
        close(ran[1]);
        char b;
        ASSERT_EQ(read(ran[0], &b, 1), 1) << "the first save finished";
        close(ran[0]);
        usleep(static_cast<useconds_t>(rng() % 3000));  // the moment of the kill, not a wait for an answer
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::string now = get(v);
        ASSERT_TRUE(now == kNewBytes || now == other_bytes) << testing::PrintToString(now);
        for (auto& n : names(f.path))
            if (n != "v.txt" && std::find(stray.begin(), stray.end(), n) == stray.end()) stray.push_back(n);
    }
    EXPECT_LE(stray.size(), 1u) << testing::PrintToString(stray);
    ASSERT_EQ(kirjoita_veikkaus(v.c_str(), "ABC", kNew), kTallennettu);
    EXPECT_EQ(names(f.path), Names{"v.txt"});
}
