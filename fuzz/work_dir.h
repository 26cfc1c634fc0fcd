// A fresh folder for the targets that make files, made once and removed at
// the end. Each input runs in it and goes back after, so the paths the
// fuzzer was given (its corpus, the replay's files) keep their meaning.
#pragma once
#include "fuzz.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

class InWorkDir {
public:
    InWorkDir() : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        static const char* dir = make();
        FUZZ_CHECK(back_ >= 0 && chdir(dir) == 0);
    }
    ~InWorkDir() {
        FUZZ_CHECK(fchdir(back_) == 0);
        close(back_);
    }
    InWorkDir(const InWorkDir&) = delete;
    InWorkDir& operator=(const InWorkDir&) = delete;

private:
    static std::string& path() {
        static std::string p;
        return p;
    }
    static void remove() { rmdir(path().c_str()); }
    static const char* make() {
        char tmpl[] = "/tmp/kurvio-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(tmpl) != nullptr);
        path() = tmpl;
        atexit(remove);
        return path().c_str();
    }
    int back_;
};
