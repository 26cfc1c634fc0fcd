// Forced in front of the program's sources (-include) to build it as on a
// system without Linux's own names: it must compile and take its fallbacks.
#pragma once
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#undef SIGSTKFLT
#undef SIGPWR
#undef SIGIO
#undef SIGRTMIN
#undef SIGRTMAX
#undef O_TMPFILE
