// The prediction file reader on arbitrary bytes, through its real entry: the
// bytes become a file and lue_veikkaus opens it by name.
#include "fuzz.h"
#include "kurvio.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// One file for the whole run. It is unlinked at once, so a crash leaves
// nothing behind; the reader opens it again through /proc/self/fd.
struct InputFile {
    int fd = -1;
    char path[64] = {};
    InputFile() {
        char name[] = "/tmp/kurvio-fuzz-XXXXXX";
        fd = mkstemp(name);
        FUZZ_CHECK(fd >= 0);
        unlink(name);
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    void fill(const uint8_t* data, size_t size) const {
        FUZZ_CHECK(ftruncate(fd, 0) == 0);
        size_t done = 0;
        while (done < size) {
            ssize_t k = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (k < 0 && errno == EINTR) continue;
            FUZZ_CHECK(k > 0);
            done += static_cast<size_t>(k);
        }
    }
};

// A Cell as the form shows it: a driver 1-26 in plain decimal.
bool driver_cell(const char* c) {
    if (c[0] < '1' || c[0] > '9') return false;
    if (c[1] == '\0') return true;
    if (c[1] < '0' || c[1] > '9' || c[2] != '\0') return false;
    int v = (c[0] - '0') * 10 + (c[1] - '0');
    return v <= 26;
}

// lue_luku reads what strtol reads with base 0 in the C locale, with the
// result held to the range of int.
int reference_number(const char* s) {
    long v = strtol(s, nullptr, 0);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const InputFile file;
    file.fill(data, size);

    // Exactly as large as the program's own, so that ASan sees any overrun.
    std::unique_ptr<Cell[]> predictions(new Cell[kPlaces]());
    std::unique_ptr<char[]> buf(new char[kMessageBuffer]);
    if (lue_veikkaus(file.path, predictions.get(), buf.get(), kMessageBuffer)) {
        // Filled from place 1 on, with no gaps, each with a driver.
        int filled = 0;
        while (filled < kPlaces && predictions[filled][0]) {
            FUZZ_CHECK(driver_cell(predictions[filled]));
            ++filled;
        }
        for (int i = filled; i < kPlaces; ++i) FUZZ_CHECK(predictions[i][0] == '\0');
    }

    std::string text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(lue_luku(text.c_str()) == reference_number(text.c_str()));
    return 0;
}
