#include "terminfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace terminfo {
namespace {

constexpr int kMagic16 = 0432;   // numbers as 16-bit words
constexpr int kMagic32 = 01036;  // numbers as 32-bit words
constexpr std::size_t kMaxFile = 1 << 16;  // tic writes at most 32 KiB

// Little-endian reads that never pass the end; `ok` turns false when one would.
struct Reader {
    const unsigned char* p;
    std::size_t n, at = 0;
    bool ok = true;
    long word(int bytes) {
        if (!ok || n - at < static_cast<std::size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + static_cast<std::size_t>(i)];
        at += static_cast<std::size_t>(bytes);
        return bytes == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    }
    int s16() { return static_cast<int>(word(2)); }
    const unsigned char* take(long k) {
        if (!ok || k < 0 || n - at < static_cast<std::size_t>(k)) {
            ok = false;
            return nullptr;
        }
        const unsigned char* q = p + at;
        at += static_cast<std::size_t>(k);
        return q;
    }
    void align() {
        if (at % 2) take(1);
    }
};

// The text at `offset` of a string table, if it is there whole.
bool table_string(const unsigned char* table, long size, long offset, std::string* s) {
    if (offset < 0 || offset >= size) return false;
    const void* end = memchr(table + offset, 0, static_cast<std::size_t>(size - offset));
    if (!end) return false;
    s->assign(reinterpret_cast<const char*>(table + offset),
              static_cast<const unsigned char*>(end) - (table + offset));
    return true;
}

std::vector<int> read_numbers(Reader& r, long count, int width) {
    std::vector<int> v;
    for (long i = 0; i < count && r.ok; ++i) {
        long x = r.word(width);
        v.push_back(x < 0 ? -1 : static_cast<int>(x));  // absent or cancelled
    }
    return v;
}

std::vector<long> read_offsets(Reader& r, long count) {
    std::vector<long> v;
    for (long i = 0; i < count && r.ok; ++i) v.push_back(r.s16());
    return v;
}

// The extended part: counts, then booleans, numbers, the values' offsets,
// the names' offsets and one table holding the values and then the names.
bool parse_extended(Reader& r, int width, Entry* e) {
    long bools = r.s16(), nums = r.s16(), strs = r.s16(), items = r.s16(), size = r.s16();
    if (!r.ok || bools < 0 || nums < 0 || strs < 0 || items < 0 || size < 0) return false;
    r.take(bools);
    r.align();
    std::vector<int> numbers = read_numbers(r, nums, width);
    std::vector<long> values = read_offsets(r, strs);
    std::vector<long> names = read_offsets(r, bools + nums + strs);
    const unsigned char* table = r.take(size);
    if (!r.ok) return false;
    // The names start after the last value that is there.
    long base = 0;
    std::string s;
    for (long v : values)
        if (table_string(table, size, v, &s)) base = std::max(base, v + static_cast<long>(s.size()) + 1);
    auto name = [&](long i, std::string* out) {
        return table_string(table + base, size - base, names[static_cast<std::size_t>(i)], out);
    };
    std::string n;
    for (long i = 0; i < nums; ++i)
        if (numbers[static_cast<std::size_t>(i)] >= 0 && name(bools + i, &n))
            e->ext_numbers[n] = numbers[static_cast<std::size_t>(i)];
    for (long i = 0; i < strs; ++i)
        if (table_string(table, size, values[static_cast<std::size_t>(i)], &s) && name(bools + nums + i, &n))
            e->ext_strings[n] = s;
    return true;
}

std::string read_small_file(const std::string& path) {
    // Non-blocking: a FIFO put in the way must not hold the start-up.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string bytes;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<unsigned long long>(st.st_size) <= kMaxFile) {
        char buf[4096];
        for (ssize_t k; bytes.size() <= kMaxFile && (k = read(fd, buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<std::size_t>(k));
    }
    close(fd);
    return bytes.size() <= kMaxFile ? bytes : std::string();
}

// The folders to look in, in order.
std::vector<std::string> folders() {
    static const char* const kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    std::vector<std::string> dirs;
    auto add_system = [&] {
        for (const char* d : kSystem) dirs.emplace_back(d);
    };
    if (const char* t = getenv("TERMINFO"); t && *t) dirs.emplace_back(t);
    if (const char* h = getenv("HOME"); h && *h) dirs.push_back(std::string(h) + "/.terminfo");
    if (const char* list = getenv("TERMINFO_DIRS"); list && *list) {
        std::string s = list;
        for (std::size_t from = 0;;) {
            std::size_t colon = s.find(':', from);
            std::string d = s.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            if (d.empty()) add_system();
            else dirs.push_back(d);
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
    }
    add_system();
    return dirs;
}

bool one_of(const char* set, char c) { return c != '\0' && strchr(set, c) != nullptr; }

// The terminfo % language: a stack of numbers, two parameters, variables.
class Expander {
public:
    Expander(const std::string& cap, int p1, int p2) : s_(cap) {
        params_[0] = p1;
        params_[1] = p2;
    }
    std::string run() {
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '$' && padding()) continue;
            if (c != '%') out_ += c;
            else if (i_ < s_.size()) op(s_[i_++]);
        }
        return out_;
    }

private:
    void push(long v) {
        if (sp_ < kStack) stack_[sp_++] = v;
    }
    long pop() { return sp_ > 0 ? stack_[--sp_] : 0; }

    // $<5>, $<2*/>: a delay, left out.
    bool padding() {
        if (i_ >= s_.size() || s_[i_] != '<') return false;
        std::size_t j = i_ + 1;
        while (j < s_.size() && one_of("0123456789.*/", s_[j])) ++j;
        if (j >= s_.size() || s_[j] != '>' || j == i_ + 1) return false;
        i_ = j + 1;
        return true;
    }

    // Passes over the rest of a %? branch: up to the %e or %; of this level
    // (`to_end`: only the %;).
    void skip_branch(bool to_end) {
        int level = 0;
        while (i_ < s_.size()) {
            if (s_[i_++] != '%' || i_ >= s_.size()) continue;
            char c = s_[i_++];
            if (c == '?') ++level;
            else if (c == '\'') i_ += 2;
            else if (c == ';' && level-- == 0) return;
            else if (c == 'e' && level == 0 && !to_end) return;
        }
    }

    void binary(char c) {
        long b = pop(), a = pop();
        switch (c) {
        case '+': push(a + b); break;
        case '-': push(a - b); break;
        case '*': push(a * b); break;
        case '/': push(b ? a / b : 0); break;
        case 'm': push(b ? a % b : 0); break;
        case '&': push(a & b); break;
        case '|': push(a | b); break;
        case '^': push(a ^ b); break;
        case '=': push(a == b); break;
        case '<': push(a < b); break;
        case '>': push(a > b); break;
        case 'A': push(a && b); break;
        case 'O': push(a || b); break;
        default: break;
        }
    }

    // %[:][flags][width][.precision](d|o|x|X|s); c is the first after '%'.
    void print(char c) {
        std::string fmt = "%";
        std::size_t j = i_ - 1;
        if (c == ':') ++j;
        while (j < s_.size() && one_of("-+# 0", s_[j])) fmt += s_[j++];
        int width = 0, precision = -1;
        while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') width = std::min(64, width * 10 + (s_[j++] - '0'));
        if (j < s_.size() && s_[j] == '.') {
            precision = 0;
            for (++j; j < s_.size() && s_[j] >= '0' && s_[j] <= '9';) precision = std::min(64, precision * 10 + (s_[j++] - '0'));
        }
        if (j >= s_.size() || !one_of("doxXs", s_[j])) return;  // not a conversion: dropped
        char conv = s_[j];
        i_ = j + 1;
        long v = pop();
        if (conv == 's') return;  // no text parameters here
        if (width) fmt += std::to_string(width);
        if (precision >= 0) fmt += "." + std::to_string(precision);
        fmt += 'l';
        fmt += conv;
        char b[160];
        int k = snprintf(b, sizeof b, fmt.c_str(), v);
        if (k > 0) out_.append(b, std::min(static_cast<std::size_t>(k), sizeof b - 1));
    }

    void op(char c) {
        switch (c) {
        case '%': out_ += '%'; break;
        case 'c': out_ += static_cast<char>(pop()); break;
        case 'p':
            if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') push(params_[s_[i_] - '1']);
            ++i_;
            break;
        case 'P':
        case 'g':
            if (i_ < s_.size()) {
                char v = s_[i_++];
                long* var = v >= 'a' && v <= 'z' ? &dynamic_[v - 'a'] : v >= 'A' && v <= 'Z' ? &static_[v - 'A'] : nullptr;
                if (var && c == 'P') *var = pop();
                else if (var) push(*var);
            }
            break;
        case '\'':
            if (i_ < s_.size()) push(static_cast<unsigned char>(s_[i_]));
            i_ += 2;
            break;
        case '{': {
            long v = 0;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') v = std::min(1L << 30, v * 10 + (s_[i_++] - '0'));
            if (i_ < s_.size() && s_[i_] == '}') ++i_;
            push(v);
            break;
        }
        case 'l': pop(); push(0); break;
        case '!': push(!pop()); break;
        case '~': push(~pop()); break;
        case 'i': ++params_[0], ++params_[1]; break;
        case '?': case ';': break;
        case 't': if (!pop()) skip_branch(false); break;
        case 'e': skip_branch(true); break;
        default:
            if (one_of("+-*/m&|^=<>AO", c)) binary(c);
            else print(c);
        }
    }

    static constexpr int kStack = 32;
    const std::string& s_;
    std::size_t i_ = 0;
    std::string out_;
    long params_[9] = {};
    long stack_[kStack] = {};
    int sp_ = 0;
    long dynamic_[26] = {}, static_[26] = {};
};

}  // namespace

bool parse(const void* data, std::size_t size, Entry* e) {
    Reader r{static_cast<const unsigned char*>(data), size};
    int magic = r.s16();
    long names = r.s16(), bools = r.s16(), nums = r.s16(), strs = r.s16(), table_size = r.s16();
    if (!r.ok || (magic != kMagic16 && magic != kMagic32)) return false;
    if (names <= 0 || bools < 0 || nums < 0 || strs < 0 || table_size < 0) return false;
    int width = magic == kMagic32 ? 4 : 2;
    const unsigned char* name_bytes = r.take(names);
    r.take(bools);
    r.align();
    *e = Entry{};
    e->numbers = read_numbers(r, nums, width);
    std::vector<long> offsets = read_offsets(r, strs);
    const unsigned char* table = r.take(table_size);
    if (!r.ok) return false;
    if (!table_string(name_bytes, names, 0, &e->names)) return false;
    std::string s;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        if (table_string(table, table_size, offsets[i], &s)) e->strings[static_cast<int>(i)] = s;
    // An extended part, when there is one, begins on an even byte.
    r.align();
    if (r.ok && r.at < r.n && !parse_extended(r, width, e)) {
        e->ext_numbers.clear();
        e->ext_strings.clear();
    }
    return true;
}

std::string find(const char* name) {
    if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strlen(name) > 255)
        return {};
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const std::string& dir : folders())
        for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
            std::string bytes = read_small_file(dir + "/" + sub + "/" + name);
            if (!bytes.empty()) return bytes;
        }
    return {};
}

Caps caps_of(const Entry& e) {
    // The standard capabilities' places in the compiled arrays.
    enum {
        kCr = 2, kClear = 5, kHpa = 8, kCup = 10, kCud1 = 11, kCivis = 13, kCub1 = 14, kCnorm = 16,
        kCuf1 = 17, kCuu1 = 19, kBold = 27, kSgr0 = 39, kCud = 107, kCub = 111, kCuf = 112,
        kCuu = 114, kRc = 126, kVpa = 127, kSc = 128, kInd = 129, kRi = 130, kSetaf = 359, kSetab = 360,
    };
    constexpr int kColors = 13;
    auto str = [&](int i) {
        auto it = e.strings.find(i);
        return it == e.strings.end() ? std::string() : it->second;
    };
    auto ext = [&](const char* n) {
        auto it = e.ext_strings.find(n);
        return it == e.ext_strings.end() ? std::string() : it->second;
    };
    Caps c;
    c.cup = str(kCup), c.hpa = str(kHpa), c.vpa = str(kVpa);
    c.cuf = str(kCuf), c.cub = str(kCub), c.cud = str(kCud), c.cuu = str(kCuu);
    c.cuf1 = str(kCuf1), c.cub1 = str(kCub1), c.cud1 = str(kCud1), c.cuu1 = str(kCuu1);
    c.ri = str(kRi), c.ind = str(kInd), c.cr = str(kCr);
    c.sc = str(kSc), c.rc = str(kRc), c.civis = str(kCivis), c.cnorm = str(kCnorm), c.clear = str(kClear);
    c.sgr0 = str(kSgr0), c.bold = str(kBold), c.setaf = str(kSetaf), c.setab = str(kSetab);
    c.paste_on = ext("BE"), c.paste_off = ext("BD");
    if (c.paste_on.empty() || c.paste_off.empty()) c.paste_on.clear(), c.paste_off.clear();
    c.colors = kColors < static_cast<int>(e.numbers.size()) ? e.numbers[kColors] : -1;
    return c;
}

const Caps& builtin() {
    static const Caps c = [] {
        Caps b;
        // A parameter of 1 is the default of these, so it is left out.
        auto counted = [](char final) { return std::string("\x1b[%?%p1%{1}%>%t%p1%d%;") + final; };
        b.cup = "\x1b[%i%?%p1%{1}%>%t%p1%d%;%?%p2%{1}%>%t;%p2%d%;H";
        b.hpa = "\x1b[%i%p1%dG";
        b.vpa = "\x1b[%i%p1%dd";
        b.cuf = counted('C'), b.cub = counted('D'), b.cud = counted('B'), b.cuu = counted('A');
        b.cuf1 = "\x1b[C", b.cub1 = "\b", b.cud1 = "\n", b.cuu1 = "\x1b[A";
        b.ri = "\x1bM", b.ind = "\n", b.cr = "\r";
        b.sc = "\x1b" "7", b.rc = "\x1b" "8";
        b.civis = "\x1b[?25l", b.cnorm = "\x1b[?25h";
        b.clear = "\x1b[H\x1b[2J";
        b.sgr0 = "\x1b[0m", b.bold = "\x1b[1m";
        b.setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";
        b.setab = "\x1b[%?%p1%{8}%<%t4%p1%d%e10%p1%{8}%-%d%;m";
        b.colors = 16;
        b.paste_on = "\x1b[?2004h", b.paste_off = "\x1b[?2004l";
        return b;
    }();
    return c;
}

Source load(const char* term, Caps* caps) {
    *caps = Caps{};
    if (!term || !*term) return Source::kNone;
    std::string bytes = find(term);
    Entry e;
    if (!bytes.empty() && parse(bytes.data(), bytes.size(), &e)) {
        *caps = caps_of(e);
        return Source::kEntry;
    }
    *caps = builtin();
    return Source::kBuiltin;
}

std::string expand(const std::string& cap, int p1, int p2) { return Expander(cap, p1, p2).run(); }

}  // namespace terminfo
