/* bistinit COMMAND [ARGS...]: the first process of a sandbox's process
 * namespace. A namespace's first process does not get the signals that it
 * has no handler for, not even a SIGSEGV sent with kill, so the program
 * under test must not be that process: this one starts it, passes on
 * SIGTERM and SIGINT, reaps every orphan, and ends with the program's exit
 * status (128 + n for signal n). Its end ends the whole namespace. */

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t gPending;

static void onSignal(int signal)
{
    gPending = signal;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bistinit COMMAND [ARGS...]\n");
        return 2;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    const pid_t child = fork();
    if (child < 0) {
        perror("bistinit: fork");
        return 1;
    }
    if (child == 0) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execvp(argv[1], argv + 1);
        perror("bistinit: exec");
        _exit(127);
    }
    for (;;) {
        int status = 0;
        const pid_t done = wait(&status);
        if (done < 0) {
            if (errno != EINTR)
                return 1;
            if (gPending) {
                kill(child, (int)gPending);
                gPending = 0;
            }
            continue;
        }
        if (done == child) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
        }
    }
}
