/* Preloaded into the 1-Wire programs under test. They flush both queues of the serial line
 * before each exchange, after waiting for their output to drain. On a serial line the drained
 * bytes have left; on a pseudo-terminal they still wait for the simulator's thread to read them,
 * and an output flush throws them away. So only the input queue is flushed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>

int tcflush(int fd, int queue) {
    typedef int (*FTcflush)(int, int);
    static FTcflush real;
    if (!real)
        real = (FTcflush)dlsym(RTLD_NEXT, "tcflush");
    if (queue == TCOFLUSH)
        return 0;
    if (queue == TCIOFLUSH)
        queue = TCIFLUSH;
    return real ? real(fd, queue) : -1;
}
