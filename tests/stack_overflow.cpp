// A program that takes the terminal over as kurvio does and then runs out
// of stack: the fault must still give the terminal back.
#include "seams.h"
#include "signals.h"

#include <cstdlib>

namespace {

// Never returns for any n the program passes; the test on n keeps the
// compiler from turning the recursion into a loop or calling it endless.
int deeper(int n) {
    volatile char room[4096];
    room[0] = static_cast<char>(n);
    if (n < 0) return room[0];
    return deeper(n + 1) + room[0];
}

}  // namespace

int main(int argc, char**) {
    scr::install_handlers();
    v_init();
    v_clear();
    scr::flush_screen();  // the take-over is on the terminal before the fault
    return deeper(argc);
}
