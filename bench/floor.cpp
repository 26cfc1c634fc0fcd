// The bench's floor: what starting any program in a terminal costs. One
// byte out, then a wait for a line, then the exit.
#include <unistd.h>

int main() {
    char b = '.';
    if (write(STDOUT_FILENO, &b, 1) == 1) {
        while (read(STDIN_FILENO, &b, 1) == 1 && b != '\n') {
        }
    }
    return 0;
}
