// The bench's second floor: the first floor's three system calls (write one
// byte, read to a line end, exit) with no C library at all, so nothing runs
// before them but the kernel's exec. Built only where the calls are written
// out below; elsewhere the bench shows this floor as "-".
#if defined(__linux__) && defined(__x86_64__)

namespace {

long sys3(long number, long a, long b, long c) {
    long r;
    asm volatile("syscall" : "=a"(r) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

constexpr long kRead = 0, kWrite = 1, kExit = 60;

}  // namespace

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void _start() {
    char b = '.';
    if (sys3(kWrite, 1, reinterpret_cast<long>(&b), 1) == 1) {
        while (sys3(kRead, 0, reinterpret_cast<long>(&b), 1) == 1 && b != '\n') {
        }
    }
    sys3(kExit, 0, 0, 0);
    __builtin_unreachable();
}

#endif
