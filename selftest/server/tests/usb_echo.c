/* A USB serial adapter with its loopback plug, for the USB module's tests:
 * a pty whose slave is linked at the given path, echoing what arrives.
 *
 *   usb_echo LINK [short]
 *
 * "short" answers every chunk without its last byte. Line feeds are not
 * echoed: the port's open sends one, and on a pty its echo could arrive
 * after the test's flush, where a wired plug's never would. Prints "ready"
 * once the link is in place; runs until killed. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int shortAnswers = argc > 2 && strcmp(argv[2], "short") == 0;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    const char* slaveName = ptsname(master);
    /* Held open so that the master never sees a hang-up between the
     * server's opens, and raw so that nothing is echoed twice. */
    const int slave = slaveName ? open(slaveName, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0)
        return 1;
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    unlink(argv[1]);
    if (symlink(slaveName, argv[1]) != 0)
        return 1;
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        char in[4096], out[4096];
        const ssize_t got = read(master, in, sizeof in);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 1;
        size_t n = 0;
        for (ssize_t i = 0; i < got; ++i)
            if (in[i] != '\n')
                out[n++] = in[i];
        if (shortAnswers && n > 0)
            --n;
        if (n > 0 && write(master, out, n) < 0)
            return 1;
    }
}
