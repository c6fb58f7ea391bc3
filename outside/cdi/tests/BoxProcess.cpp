// A process of the simulated box for the tests of what it leaves behind: it
// serves its control socket, says "ready" and lives until its standard input
// closes or a signal ends it.

#include "cdisim/Simulator.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    // As a program started from a terminal has them, whatever the test runner left.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, SIG_DFL);
    cdisim::Simulator::instance().reset();   // the box under PAVO_BOX_ROOT
    printf("ready\n");
    fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
