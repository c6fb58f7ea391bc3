#include "library/osal_cmd.h"

#include "library/app.h"
#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_msgq.h"
#include "library/osal_path.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#define CHILD_IDLE_MS 300000   /* the child refreshes the global settings this often */
#define CODE_PASSED_MAX 48u

enum { KIND_SHELL = 0, KIND_ARGV = 1 };

/* Parent to child. Both ends are this same program, so the record is the
 * machine's own; the child only hands threadId and semaphore back. */
typedef struct CmdMessage {
    char text[OSAL_CMD_TEXT_MAX + 1];   /* empty: the child ends */
    u32 kind;
    u32 argc;                           /* KIND_ARGV: zero-terminated texts in text */
    u32 threadId;
    u64 semaphore;
} CmdMessage;

/* Child to parent; threadId 0 ends the parent's receiving task. */
typedef struct CmdReply {
    u32 status;
    u32 threadId;
    u64 semaphore;
} CmdReply;

/* A thread waiting for its command's reply. */
typedef struct CmdWaiter {
    OSAL_SEM* sem;
    u32 threadId;
    u32 status;
    int answered;
    struct CmdWaiter* next;
} CmdWaiter;

static struct {
    pthread_mutex_t lock;
    pid_t child;            /* 0: no child, commands run here */
    int childDead;          /* the child ended on its own */
    OSAL_MSGQ* commands;
    OSAL_MSGQ* replies;
    int lifeLine;           /* read end of a pipe the child holds open */
    CmdWaiter* waiters;
    OSAL_SEM* receiverEnded;
    char globalsScript[OSAL_BOX_PATH_MAX];
} gCmd = {PTHREAD_MUTEX_INITIALIZER, 0, 0, NULL, NULL, -1, NULL, NULL, {0}};

static u32 threadId(void)
{
    return (u32)syscall(SYS_gettid);
}

static u32 exitCodeOf(int waitStatus)
{
    if (waitStatus == -1)
        return BIST_ERR_OS;
    if (WIFEXITED(waitStatus))
        return (u32)WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128u + (u32)WTERMSIG(waitStatus);
    return BIST_ERR_OS;
}

static u32 spawnAndWait(const char* const* argv)
{
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], NULL, NULL, (char* const*)argv, environ) != 0)
        return 127;
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return BIST_ERR_OS;
    }
    return exitCodeOf(status);
}

/* --- the child */

static void childExec(void* argument)
{
    CmdMessage* message = argument;
    u32 code;
    if (message->kind == KIND_SHELL) {
        code = exitCodeOf(system(message->text));
    } else {
        const char* argv[OSAL_CMD_TEXT_MAX / 2 + 2];
        const char* next = message->text;
        u32 count = 0;
        for (; count < message->argc && count < OSAL_CMD_TEXT_MAX / 2 + 1; ++count) {
            argv[count] = next;
            next += strlen(next) + 1;
        }
        argv[count] = NULL;
        code = count ? spawnAndWait(argv) : BIST_ERR_PARAMETER;
    }
    if (code > CODE_PASSED_MAX)
        code = BIST_ERR_OS;
    const CmdReply reply = {code, message->threadId, message->semaphore};
    OSAL_MSGQ_Send(gCmd.replies, &reply);
}

static void childLoop(pid_t parent)
{
    for (;;) {
        CmdMessage message;
        const u32 status = OSAL_MSGQ_Receive(gCmd.commands, CHILD_IDLE_MS, &message);
        if (status == BIST_ERR_TIMEOUT) {
            if (getppid() != parent)
                return;   /* the server is gone without ending us */
            if (access(gCmd.globalsScript, F_OK) == 0) {
                const char* argv[] = {"/bin/sh", gCmd.globalsScript, NULL};
                spawnAndWait(argv);
            }
            continue;
        }
        if (status != BIST_OK)
            return;   /* the queue has ended: nothing more can come */
        if (message.text[0] == 0)
            return;
        if (__OSAL_TASK_Run("ChildSystemTaskExec", childExec, OSAL_TASK_ARG_COPY, &message, sizeof message) !=
            BIST_OK) {
            const CmdReply reply = {BIST_ERR_OS, message.threadId, message.semaphore};
            OSAL_MSGQ_Send(gCmd.replies, &reply);
        }
    }
}

/* --- the parent's receiving task */

static void answer(u32 threadIdValue, u64 semaphore, u32 status)
{
    pthread_mutex_lock(&gCmd.lock);
    for (CmdWaiter* waiter = gCmd.waiters; waiter; waiter = waiter->next) {
        if (waiter->threadId == threadIdValue && (u64)(uintptr_t)waiter->sem == semaphore && !waiter->answered) {
            waiter->status = status;
            waiter->answered = 1;
            __OSAL_SEM_Signal(waiter->sem, "waiter->sem", __func__);
            break;
        }
    }
    pthread_mutex_unlock(&gCmd.lock);
}

/* Every caller still waiting gets 12; with dead set, so do later ones. */
static void failWaiters(int dead)
{
    pthread_mutex_lock(&gCmd.lock);
    if (dead)
        gCmd.childDead = 1;
    for (CmdWaiter* waiter = gCmd.waiters; waiter; waiter = waiter->next) {
        if (!waiter->answered) {
            waiter->status = BIST_ERR_OS;
            waiter->answered = 1;
            __OSAL_SEM_Signal(waiter->sem, "waiter->sem", __func__);
        }
    }
    pthread_mutex_unlock(&gCmd.lock);
}

static void systemTaskReceive(void* argument)
{
    (void)argument;
    int stopped = 0;   /* by OSAL_CMD_Term, rather than by a lost child */
    while (!stopped) {
        struct pollfd watched[2] = {{gCmd.replies->descriptors[0], POLLIN, 0}, {gCmd.lifeLine, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents & POLLIN) {
            CmdReply reply;
            const ssize_t got = recv(gCmd.replies->descriptors[0], &reply, sizeof reply, MSG_DONTWAIT);
            if (got == (ssize_t)sizeof reply && reply.threadId == 0)
                stopped = 1;
            else if (got == (ssize_t)sizeof reply)
                answer(reply.threadId, reply.semaphore, reply.status);
            continue;   /* replies first: the child may have answered and then died */
        }
        if (watched[0].revents || watched[1].revents)
            break;
    }
    if (!stopped) {
        /* The child is gone, or its replies can no longer reach us: either
         * way nobody would ever answer the callers. */
        DEBUG_PRINT("bist_cmd: the command child is lost\n");
        kill(gCmd.child, SIGKILL);
        waitpid(gCmd.child, NULL, 0);
        failWaiters(1);
    }
    __OSAL_SEM_Signal(gCmd.receiverEnded, "gCmd.receiverEnded", __func__);
}

/* --- start and end */

/* Threads of this process now; 0 when that cannot be told. */
static u32 threadCount(void)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    u32 count = 0;
    for (struct dirent* entry = readdir(tasks); entry; entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
}

static void dropChannel(void)
{
    if (gCmd.commands)
        OSAL_MSGQ_Destroy(gCmd.commands);
    if (gCmd.replies)
        OSAL_MSGQ_Destroy(gCmd.replies);
    if (gCmd.lifeLine >= 0)
        close(gCmd.lifeLine);
    OSAL_SEM_Destroy(&gCmd.receiverEnded);
    gCmd.commands = gCmd.replies = NULL;
    gCmd.lifeLine = -1;
}

u32 OSAL_CMD_Init(void)
{
    OSAL_PATH_Create("/tmp/bistglobal");
    OSAL_PATH_Create("/tmp/bistlog");
    if (APP_GetType() != APP_TYPE_SERVER || gCmd.child)
        return BIST_OK;

    u32 status = OSAL_MSGQ_Create(&gCmd.commands, "OSAL_CMD_Send", sizeof(CmdMessage));
    if (status == BIST_OK)
        status = OSAL_MSGQ_Create(&gCmd.replies, "OSAL_CMD_Receive", sizeof(CmdReply));
    if (status == BIST_OK)
        status = OSAL_SEM_Create(&gCmd.receiverEnded, 0);
    int lifeLine[2] = {-1, -1};
    if (status == BIST_OK && pipe2(lifeLine, O_CLOEXEC) != 0)
        status = BIST_ERR_OS;
    if (status != BIST_OK) {
        dropChannel();
        return status;
    }
    gCmd.lifeLine = lifeLine[0];
    /* Worked out before the fork: the child touches no lock of the parent. */
    OSAL_BOX_Path("/tmp/bistscripts/bist_globals.sh", gCmd.globalsScript, sizeof gCmd.globalsScript);

    /* The child starts a thread per command, which a child of a process
     * with threads may not do (until it execs, it may only make calls that
     * are safe in a signal handler): the server forks it before it starts
     * any thread. */
    const u32 threads = threadCount();
    if (threads > 1)
        DEBUG_PRINT("bist_cmd: the command child is forked with %u threads running\n", threads);
    fflush(NULL);   /* nothing buffered is written twice */
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(lifeLine[1]);
        dropChannel();
        return BIST_ERR_OS;
    }
    if (pid == 0) {
        close(lifeLine[0]);
        childLoop(parent);
        /* Not exit(): the parent's exit handlers and buffers are not ours. */
        _exit(0);
    }
    close(lifeLine[1]);
    pthread_mutex_lock(&gCmd.lock);
    gCmd.child = pid;
    gCmd.childDead = 0;
    pthread_mutex_unlock(&gCmd.lock);

    status = __OSAL_TASK_Run("SystemTaskReceive", systemTaskReceive, OSAL_TASK_ARG_NONE, NULL, 0);
    if (status != BIST_OK) {
        const CmdMessage end = {{0}, KIND_SHELL, 0, 0, 0};
        OSAL_MSGQ_Send(gCmd.commands, &end);
        waitpid(pid, NULL, 0);
        gCmd.child = 0;
        dropChannel();
    }
    return status;
}

u32 OSAL_CMD_Term(void)
{
    pthread_mutex_lock(&gCmd.lock);
    const pid_t child = gCmd.child;
    pthread_mutex_unlock(&gCmd.lock);
    if (!child)
        return BIST_OK;

    const CmdReply stop = {0, 0, 0};
    OSAL_MSGQ_Send(gCmd.replies, &stop);
    __OSAL_SEM_Wait(gCmd.receiverEnded, "gCmd.receiverEnded", __func__);
    failWaiters(0);

    u32 status = BIST_OK;
    if (!gCmd.childDead) {
        const CmdMessage end = {{0}, KIND_SHELL, 0, 0, 0};
        status = OSAL_MSGQ_Send(gCmd.commands, &end);
        if (status == BIST_OK)
            waitpid(child, NULL, 0);
    }
    pthread_mutex_lock(&gCmd.lock);
    gCmd.child = 0;
    gCmd.childDead = 0;
    pthread_mutex_unlock(&gCmd.lock);
    dropChannel();
    return status;
}

/* Sends the command to the child and waits for its answer; *sent is 0 when
 * there is no child to send it to. */
static u32 throughChild(const CmdMessage* command, int* sent)
{
    *sent = 0;
    CmdWaiter waiter = {NULL, threadId(), BIST_OK, 0, NULL};
    if (OSAL_SEM_Create(&waiter.sem, 0) != BIST_OK)
        return BIST_ERR_OS;

    pthread_mutex_lock(&gCmd.lock);
    if (!gCmd.child || gCmd.childDead) {
        *sent = gCmd.child != 0;
        pthread_mutex_unlock(&gCmd.lock);
        OSAL_SEM_Destroy(&waiter.sem);
        return BIST_ERR_OS;
    }
    *sent = 1;
    waiter.next = gCmd.waiters;
    gCmd.waiters = &waiter;
    pthread_mutex_unlock(&gCmd.lock);

    CmdMessage message = *command;
    message.threadId = waiter.threadId;
    message.semaphore = (u64)(uintptr_t)waiter.sem;
    u32 status = OSAL_MSGQ_Send(gCmd.commands, &message);
    if (status == BIST_OK)
        status = __OSAL_SEM_Wait(waiter.sem, "waiter.sem", __func__);

    pthread_mutex_lock(&gCmd.lock);
    for (CmdWaiter** link = &gCmd.waiters; *link; link = &(*link)->next) {
        if (*link == &waiter) {
            *link = waiter.next;
            break;
        }
    }
    if (status == BIST_OK)
        status = waiter.status;
    pthread_mutex_unlock(&gCmd.lock);
    OSAL_SEM_Destroy(&waiter.sem);
    return status;
}

u32 OSAL_CMD_SystemCommand(u8 runHereFlag, const char* format, ...)
{
    if (!format)
        return BIST_ERR_PARAMETER;
    CmdMessage message;
    memset(&message, 0, sizeof message);
    char text[OSAL_CMD_TEXT_MAX + 2];   /* one more, to tell a text that is too long */
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length <= 0 || (u32)length > OSAL_CMD_TEXT_MAX)
        return BIST_ERR_PARAMETER;
    if (!runHereFlag) {
        memcpy(message.text, text, (size_t)length + 1);
        message.kind = KIND_SHELL;
        int sent;
        const u32 status = throughChild(&message, &sent);
        if (sent)
            return status;
    }
    return exitCodeOf(system(text));
}

u32 OSAL_CMD_Execute(u8 runHereFlag, const char* const* argv)
{
    if (!argv || !argv[0] || !argv[0][0])
        return BIST_ERR_PARAMETER;
    CmdMessage message;
    memset(&message, 0, sizeof message);
    size_t used = 0;
    for (const char* const* arg = argv; *arg; ++arg) {
        const size_t length = strlen(*arg) + 1;
        if (used + length > sizeof message.text)
            return BIST_ERR_PARAMETER;
        memcpy(message.text + used, *arg, length);
        used += length;
        ++message.argc;
    }
    if (!runHereFlag) {
        message.kind = KIND_ARGV;
        int sent;
        const u32 status = throughChild(&message, &sent);
        if (sent)
            return status;
    }
    return spawnAndWait(argv);
}
