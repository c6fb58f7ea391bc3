#include "library/osal_signal.h"

#include "library/bist_status.h"

#include <string.h>

static OSAL_SIGNAL_Handler gHandler;

static const int kMapped[] = {SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGPIPE, SIGFPE, SIGILL, SIGBUS};

/* Would end the process without a word; dropped while the program runs. */
static const int kDropped[] = {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGSTKFLT, SIGTSTP, SIGTTIN,
                               SIGTTOU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR};

static int isFault(int signal)
{
    return signal == SIGSEGV || signal == SIGFPE || signal == SIGILL || signal == SIGBUS;
}

static void onSignal(int signal, siginfo_t* info, void* context)
{
    u32 id = 0;
    while (id < sizeof kMapped / sizeof kMapped[0] && kMapped[id] != signal)
        ++id;
    if (id == sizeof kMapped / sizeof kMapped[0])
        return;   /* a dropped signal */
    OSAL_SIGNAL_Handler handler = __atomic_load_n(&gHandler, __ATOMIC_ACQUIRE);
    if (handler)
        handler(id, info, context);
    if (isFault(signal)) {
        /* Returning would run the faulting instruction again, for ever.
         * With the default action back, the signal (blocked while this
         * handler runs) ends the process as soon as the handler returns. */
        struct sigaction fallback;
        memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, NULL);
        raise(signal);
    }
}

static void install(int signal)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, NULL);
}

u32 OSAL_SIGNAL_Init(void)
{
    return BIST_OK;
}

u32 OSAL_SIGNAL_RegisterHandler(OSAL_SIGNAL_Handler handler)
{
    if (!handler)
        return BIST_ERR_PARAMETER;
    __atomic_store_n(&gHandler, handler, __ATOMIC_RELEASE);
    for (size_t i = 0; i < sizeof kMapped / sizeof kMapped[0]; ++i)
        install(kMapped[i]);
    for (size_t i = 0; i < sizeof kDropped / sizeof kDropped[0]; ++i)
        install(kDropped[i]);
    return BIST_OK;
}

u32 OSAL_SIGNAL_Send(s32 pid, u32 id)
{
    /* 0 and negative numbers name groups of processes (-1 every process the
     * caller may signal), never the one process meant. */
    if (id != OSAL_SIGNAL_KILL || pid <= 0)
        return BIST_ERR_PARAMETER;
    return kill((pid_t)pid, SIGKILL) == 0 ? BIST_OK : BIST_ERR_OS;
}

u32 OSAL_SIGNAL_Term(void)
{
    return BIST_OK;
}
