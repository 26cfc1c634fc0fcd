// Any bytes as a compiled terminfo entry (terminfo::parse), and every
// capability the layer takes from it expanded with parameters drawn from
// the input. Checked: every text read is a NUL-ended piece of the input;
// an expansion stays within a bound set by its capability's length; and
// nothing is read outside the input (ASan, UBSan).
#include "fuzz.h"
#include "terminfo.h"

#include <cstring>
#include <string>

namespace {

// A capability's text must be a NUL-ended piece of the input.
bool from_input(const std::string& s, const uint8_t* data, size_t size) {
    for (size_t i = 0; i + s.size() < size; ++i)
        if (data[i + s.size()] == 0 && memcmp(data + i, s.data(), s.size()) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    terminfo::Entry e;
    if (!terminfo::parse(data, size, &e)) return 0;
    for (auto& [i, s] : e.strings) FUZZ_CHECK(i >= 0 && from_input(s, data, size));
    for (auto& [k, s] : e.ext_strings) FUZZ_CHECK(from_input(k, data, size) && from_input(s, data, size));
    for (auto& [k, v] : e.ext_numbers) FUZZ_CHECK(v >= 0 && from_input(k, data, size));
    terminfo::Caps c = terminfo::caps_of(e);
    int p1 = size > 1 ? static_cast<int8_t>(data[size - 1]) * 1000 : 7;
    int p2 = size > 2 ? static_cast<int8_t>(data[size - 2]) : 3;
    for (const std::string* cap : {&c.cup, &c.hpa, &c.vpa, &c.cuf, &c.cub, &c.cud, &c.cuu, &c.setaf, &c.setab,
                                   &c.clear, &c.sgr0, &c.cnorm, &c.ech}) {
        std::string out = terminfo::expand(*cap, p1, p2);
        // Each byte of the capability gives at most one conversion of 64
        // columns or one number of 20 digits, the sign and a prefix.
        FUZZ_CHECK(out.size() <= 80 * cap->size());
    }
    return 0;
}
