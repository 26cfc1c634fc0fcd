// The predictor's name, from both places it comes from: the name file
// (lue_nimirivi over the bytes in hand) and a line typed on the console (con_read_line
// over a memfd holding the same bytes). Each is checked against the line
// rules written out plainly in name_rules.h; the name must also fit the
// header line of the prediction file and hold no line end.
#include "fuzz.h"
#include "console.h"
#include "kurvio.h"
#include "name_rules.h"

#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void check_name_file(const uint8_t* data, size_t size) {
    Lukija f(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> name(new char[256]);  // as large as the program's
    lue_nimirivi(f, name.get());
    size_t len = strlen(name.get());
    FUZZ_CHECK(len <= kMaxName);
    FUZZ_CHECK(strchr(name.get(), '\n') == nullptr);
    FUZZ_CHECK(name.get() == expected_file_name(data, size));
}

void check_console_line(const uint8_t* data, size_t size) {
    int fd = memfd_create("kurvio-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    std::unique_ptr<char[]> buf(new char[256]);
    int n = con_read_line(fd, buf.get(), 254);
    off_t taken = lseek(fd, 0, SEEK_CUR);
    close(fd);

    FUZZ_CHECK(buf.get()[n] == '\0');
    size_t len = strlen(buf.get());
    FUZZ_CHECK(len <= kMaxName);
    const char* nl = strchr(buf.get(), '\n');
    FUZZ_CHECK(nl == nullptr || nl == buf.get() + len - 1);
    size_t line_bytes = 0;
    std::string expected = c_string(console_line(data, size, &line_bytes));
    const uint8_t* esc = static_cast<const uint8_t*>(memchr(data, 0x1B, line_bytes));
    if (esc) {
        // Key sequences: the text before the first is read as any text, no
        // ESC is stored, and the read stops at the line's end all the same,
        // a line of up to 16 bytes a place read whole.
        size_t ignored;
        std::string before = c_string(console_line(data, static_cast<size_t>(esc - data), &ignored));
        if (!before.empty() && before.back() == '\r') before.pop_back();  // a sequence typing nothing may stand before LF
        FUZZ_CHECK(std::string(buf.get(), static_cast<size_t>(n)).starts_with(before));
        FUZZ_CHECK(memchr(buf.get(), 0x1B, static_cast<size_t>(n)) == nullptr);
        FUZZ_CHECK(taken <= static_cast<off_t>(line_bytes));
        if (n < static_cast<int>(kMaxName) && line_bytes <= 16 * kMaxName)
            FUZZ_CHECK(taken == static_cast<off_t>(line_bytes));
        return;
    }
    FUZZ_CHECK((n > 0) == (size > 0));
    FUZZ_CHECK(buf.get() == expected);
    // A short line is read whole, and nothing after it: that is the form's
    // input. Of a long one no more than its first piece is read.
    if (n < static_cast<int>(kMaxName)) FUZZ_CHECK(taken == static_cast<off_t>(line_bytes));
    else FUZZ_CHECK(taken <= static_cast<off_t>(line_bytes) && taken >= static_cast<off_t>(kMaxName));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_name_file(data, size);
    check_console_line(data, size);
    return 0;
}
