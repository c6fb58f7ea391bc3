/*
 * Fetches content over HTTP as a client and serves files on port 80. On the client side,
 * connecting sends the GET and reads the header, reads then hand out the body up to the announced
 * length, and a looping client asks again once the content is used up. On the server side, one
 * task accepts connections and gives each to a task of its own, which parses the request, looks
 * for the file and answers. Start, Stop and the accept task work together through two atomic flags
 * and the listening socket, which may be destroyed only after the accept task has cleared the
 * running flag.
 */
#include "server/bist_http.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_socket.h"
#include "library/osal_syslog.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define HEADER_MAX 1000u
#define RECEIVE_TIMEOUT_MS 5000u
#define REQUEST_MAX 1000u
#define LINE_MAX_CHARS 248u
#define URL_PATH_MAX 255u
#define PAGE_MAX 1000u
#define ACCEPT_WAIT_MS 200u
#define STOP_STEP_MS 100u
#define SERVER_PORT 80u
#define FILE_CHUNK 65536u
#define PRODUCTION_MARKER "/tmp/bistglobal/production"

struct HTTPCLIENT {
    char interfaceName[32];
    OSAL_SOCKET* socket;
    char path[HTTP_PATH_MAX + 1];
    char host[HTTP_HOST_MAX + 1];
    u32 port;
    u8 loop;
    u32 headerBytes;
    u64 contentLength;
    u64 bytesRead;
};

static const char* const kStatusLine = "HTTP/1.1 200 OK\r\n";

/* ---------------------------------------------------------------- client */

u32 HTTPCLIENT_ParseHeader(const char* header, u32 length, u64* contentLength)
{
    char text[HEADER_MAX + 1];
    if (!header || !contentLength || length > HEADER_MAX)
        return BIST_ERR_NET_HTTP_HEADER;
    /* The header comes with a length, so a terminated copy is made to keep strstr and sscanf
       inside it. The length check above leaves room for the terminator. */
    memcpy(text, header, length);
    text[length] = '\0';
    if (strncmp(text, kStatusLine, strlen(kStatusLine)) != 0)
        return BIST_ERR_NET_HTTP_HEADER;
    const char* field = strstr(text, "Content-Length: ");
    if (!field)
        return BIST_ERR_NET_HTTP_HEADER;
    field += strlen("Content-Length: ");
    /* sscanf with %llu would skip blanks and accept a sign, turning "-1" into a huge length, so
       the first character must be a digit. "Content-Length: 120" gives 120. */
    if (*field < '0' || *field > '9')
        return BIST_ERR_NET_HTTP_HEADER;
    unsigned long long value = 0;
    if (sscanf(field, "%llu%*s", &value) != 1)
        return BIST_ERR_NET_HTTP_HEADER;
    *contentLength = value;
    return BIST_OK;
}

static void closeSocket(HTTPCLIENT* c)
{
    if (c->socket)
        OSAL_SOCKET_Destroy(&c->socket);
    c->socket = NULL;
}

static u32 readHeader(HTTPCLIENT* c, char* header)
{
    c->headerBytes = 0;
    while (c->headerBytes < HEADER_MAX) {
        u32 count = 0;
        /* Reading one byte at a time stops exactly behind the blank line, so the first body byte
           is still in the socket for httpReadAll. A larger read could swallow the start of the
           body. */
        const u32 status = OSAL_SOCKET_Receive(c->socket, header + c->headerBytes, 1, &count, RECEIVE_TIMEOUT_MS);
        if (status != BIST_OK || count != 1)
            return BIST_ERR_NET_HTTP_HEADER;
        ++c->headerBytes;
        header[c->headerBytes] = '\0';
        /* The header ends at the first empty line, seen as the last four bytes received. The test
           for four bytes keeps the comparison from starting before the buffer. */
        if (c->headerBytes >= 4 && memcmp(header + c->headerBytes - 4, "\r\n\r\n", 4) == 0)
            return BIST_OK;
    }
    DEBUG_PRINT("HTTPCLIENT: header longer than %u bytes\n", HEADER_MAX);
    return BIST_ERR_NET_HTTP_HEADER;
}

/* Used for the first request and for each repeat of a looping client. Each step runs only if the
   one before succeeded, and on failure the socket is closed and left NULL, so later reads report a
   disconnection. */
static u32 httpOpenConnection(HTTPCLIENT* c)
{
    char request[HTTP_PATH_MAX + HTTP_HOST_MAX + 40];
    /* The fixed text takes 26 characters, so the longest path and host give 426 plus the
       terminator, which fits in the 440 bytes. */
    snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHOST:  %s\r\n\r\n", c->path, c->host);
    u32 status = OSAL_SOCKET_Create(&c->socket);
    if (status != BIST_OK) {
        c->socket = NULL;
        return status;
    }
    status = OSAL_SOCKET_BindInterface(c->socket, c->interfaceName);
    if (status != BIST_OK)
        status = BIST_ERR_NET_INTERFACE;
    if (status == BIST_OK && OSAL_SOCKET_ClientConnect(c->socket, c->host, (u16)c->port) != BIST_OK)
        status = BIST_ERR_NET_CONNECT;
    if (status == BIST_OK)
        status = OSAL_SOCKET_Send(c->socket, request, (u32)strlen(request));
    char header[HEADER_MAX + 1];
    if (status == BIST_OK)
        status = readHeader(c, header);
    if (status == BIST_OK) {
        status = HTTPCLIENT_ParseHeader(header, c->headerBytes, &c->contentLength);
        if (status != BIST_OK)
            DEBUG_PRINT("HTTPCLIENT: %s%s: not a 200 answer with a length\n", c->host, c->path);
    }
    c->bytesRead = 0;
    if (status != BIST_OK)
        closeSocket(c);
    return status;
}

/* Exactly n bytes unless the peer stalls or goes: then what arrived. */
static u32 httpReadAll(HTTPCLIENT* c, u8* buffer, u32 n, u32* count)
{
    *count = 0;
    if (!c->socket)
        return BIST_ERR_NET_DISCONNECTED;
    while (*count < n) {
        u32 got = 0;
        const u32 status = OSAL_SOCKET_Receive(c->socket, buffer + *count, n - *count, &got, RECEIVE_TIMEOUT_MS);
        /* A stall or hang-up after some bytes counts as a short success; only when nothing at all
           arrived is it an error. If 300 of 500 bytes came, the caller gets BIST_OK and 300. */
        if (status == BIST_ERR_TIMEOUT || status == BIST_ERR_NET_DISCONNECTED || (status == BIST_OK && got == 0))
            /* A peer that hung up has nothing more to give: trying again
             * would only spin. */
            return *count > 0 ? BIST_OK : BIST_ERR_NET_HTTP_DATA;
        if (status != BIST_OK)
            return status;
        *count += got;
    }
    return BIST_OK;
}

u32 HTTPCLIENT_Connect(const char* interfaceName, const char* host, u32 port, const char* path, u8 loop,
                       HTTPCLIENT** out, u32* contentLength)
{
    if (!interfaceName || !host || !path || !out || !contentLength || loop > 1)
        return BIST_ERR_PARAMETER;
    /* The caller owns the client from a successful return until HTTPCLIENT_Disconnect. On failure
       neither output is written. */
    HTTPCLIENT* c = OSAL_MEM_AllocInit(sizeof *c, 0);
    if (!c)
        return BIST_ERR_NO_MEMORY;
    snprintf(c->interfaceName, sizeof c->interfaceName, "%s", interfaceName);
    snprintf(c->host, sizeof c->host, "%s", host);
    snprintf(c->path, sizeof c->path, "%s%s", path[0] == '/' ? "" : "/", path);
    c->port = port;
    c->loop = loop;
    const u32 status = httpOpenConnection(c);
    if (status != BIST_OK) {
        /* httpOpenConnection has already closed its socket when it fails, so only the structure is
           left to free. */
        OSAL_MEM_Free(&c);
        return status;
    }
    *out = c;
    *contentLength = (u32)c->contentLength;
    return BIST_OK;
}

u32 HTTPCLIENT_Read(HTTPCLIENT* c, u8* buffer, u32* length)
{
    if (!c || !buffer || !length)
        return BIST_ERR_PARAMETER;
    u64 wanted = *length;
    /* bytesRead never exceeds contentLength, so the subtraction cannot wrap. With 1000 announced,
       900 read and 256 asked for, 100 are wanted. At the end of content that is not looped nothing
       is wanted, and the caller sees BIST_OK with a length of 0. */
    if (wanted > c->contentLength - c->bytesRead)
        wanted = c->contentLength - c->bytesRead;
    u32 count = 0;
    u32 status = BIST_OK;
    if (wanted > 0)
        status = httpReadAll(c, buffer, (u32)wanted, &count);
    *length = count;
    c->bytesRead += count;
    /* The last byte of a round triggers the next request at once, so a failed reconnect is
       returned together with the valid bytes of this read. Empty content is left out, since it
       counts as finished from the start and every read would reconnect. */
    if (status == BIST_OK && c->bytesRead == c->contentLength && c->loop && c->contentLength > 0) {
        closeSocket(c);
        status = httpOpenConnection(c);
    }
    return status;
}

u32 HTTPCLIENT_Disconnect(HTTPCLIENT** client)
{
    if (!client || !*client)
        return BIST_ERR_PARAMETER;
    u32 status = BIST_OK;
    if ((*client)->socket)
        status = OSAL_SOCKET_Destroy(&(*client)->socket);
    /* The memory is released even if destroying the socket failed; that status is still returned.
       The caller's pointer becomes NULL, so a second call gets BIST_ERR_PARAMETER. */
    OSAL_MEM_Free(client);
    *client = NULL;
    return status;
}

/* ---------------------------------------------------------------- server */

static struct {
    u8 running;
    u8 stop;
    OSAL_SOCKET* listening;
} HTTPServer;

static u8 serverFlag(const u8* flag)
{
    /* The acquire load pairs with the release store in setServerFlag: whoever sees a new flag
       value also sees what the other task wrote before setting it. */
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

static void setServerFlag(u8* flag, u8 value)
{
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

u32 HTTPSERVER_ParseRequest(const char* request, u32 length, char* path)
{
    if (!request || !path)
        return 1;
    u8 found = 0;
    u32 at = 0;
    for (;;) {
        /* One line into the line area; a longer one is refused whole. */
        u32 end = at;
        /* Finds the next "\r\n" without looking past length, as the request need not be
           terminated. Running out of bytes refuses the request, so the closing blank line must be
           present. */
        while (end + 1 < length && !(request[end] == '\r' && request[end + 1] == '\n'))
            ++end;
        if (end + 1 >= length)
            return 1;   /* no "\r\n" before the end of the header */
        const u32 lineLength = end - at;
        if (lineLength >= LINE_MAX_CHARS)
            return 1;
        char line[LINE_MAX_CHARS];
        memcpy(line, request + at, lineLength);
        line[lineLength] = '\0';
        at = end + 2;
        /* A line under three characters, normally the empty one, ends the header. Until then lines
           that are not GET are skipped, and a later GET line would replace the path. */
        if (lineLength < 3)
            break;
        if (strncasecmp(line, "GET", 3) != 0)
            continue;
        const char* version = strstr(line, " HTTP/");
        /* In "GET HTTP/1.1" the match starts at index 3, before any path could begin; without this
           test the subtraction below would wrap. For "GET /a.log HTTP/1.1" it starts at 10, giving
           the six characters "/a.log". */
        if (!version || version < line + 4)
            return 1;
        const u32 pathLength = (u32)(version - (line + 4));
        if (pathLength < 1 || pathLength > URL_PATH_MAX)
            return 1;
        memcpy(path, line + 4, pathLength);
        path[pathLength] = '\0';
        found = 1;
    }
    return found ? 0 : 1;
}

static u32 makePage(char* page, const char* message)
{
    char paragraph[URL_PATH_MAX + 40] = "";
    if (message)
        snprintf(paragraph, sizeof paragraph, "<p>%s</p>\r\n", message);
    const int n = snprintf(page, PAGE_MAX,
                           "<html>\r\n"
                           "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\r\n"
                           "<head>\r\n"
                           "<title>BIST HTTP File Server</title>\r\n"
                           "</head>\r\n"
                           "<body topmargin=\"0\" leftmargin=\"0\" rightmargin=\"0\" text=\"white\" "
                           "bgcolor=\"#122883\">\r\n"
                           "<h1><center>BIST HTTP File Server</center></h1>\r\n"
                           "%s"
                           "</body>\r\n"
                           "</html>\r\n",
                           paragraph);
    /* snprintf returns the length the full text would have had, so it is cut to what the buffer
       really holds; the caller sends this many bytes. */
    return n < 0 ? 0 : (u32)n >= PAGE_MAX ? PAGE_MAX - 1 : (u32)n;
}

/* The folders whose files the server hands out by name. */
static const char* const kServedFolders[] = {"/tmp/bistlog", "/tmp/bistglobal", "/tmp/ramdiskbist",
                                             "/tmp/transcoder0", "/tmp/transcoder1"};

/* A regular file's descriptor, or -1. */
static int openRegular(const char* boxPath)
{
    char path[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(boxPath, path, sizeof path) != BIST_OK)
        return -1;
    /* O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st;
    /* The type is checked on the open descriptor rather than the path, so the answer concerns the
       very file that will be sent, even if the name is replaced meanwhile. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Outside the production line an absolute path is served too, but only
 * below the self test's own folders: the server has no login, and the rest
 * of the box is none of a test station's business. */
static u8 insideServedFolders(const char* path)
{
    if (strstr(path, ".."))
        return 0;
    /* Only the first three folders count here, so the order of kServedFolders matters. The slash
       test keeps "/tmp/bistlogs/x" from passing as "/tmp/bistlog". */
    for (u32 i = 0; i < 3; ++i) {
        const size_t n = strlen(kServedFolders[i]);
        if (strncmp(path, kServedFolders[i], n) == 0 && path[n] == '/')
            return 1;
    }
    return 0;
}

static int findFile(const char* path)
{
    int fd = -1;
    if (OSAL_FILE_Exists(PRODUCTION_MARKER) != BIST_OK && insideServedFolders(path))
        fd = openRegular(path);
    /* A bare name such as "/x.log" is tried in each folder in turn and the first regular file
       wins. A second slash rules this search out, so nobody can name a subfolder here. The
       descriptor returned belongs to the caller. */
    if (fd < 0 && path[0] == '/' && !strchr(path + 1, '/') && strcmp(path, "/..") != 0) {
        for (u32 i = 0; fd < 0 && i < sizeof kServedFolders / sizeof kServedFolders[0]; ++i) {
            char candidate[OSAL_BOX_PATH_MAX];
            snprintf(candidate, sizeof candidate, "%s%s", kServedFolders[i], path);
            fd = openRegular(candidate);
        }
    }
    return fd;
}

static void sendFile(OSAL_SOCKET* client, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    char header[80];
    snprintf(header, sizeof header, "%sContent-Length: %u\r\n\r\n", kStatusLine, (u32)st.st_size);
    if (OSAL_SOCKET_Send(client, header, (u32)strlen(header)) != BIST_OK)
        return;
    u8* chunk = OSAL_MEM_Alloc(FILE_CHUNK);
    if (!chunk)
        return;
    /* As much as the header announced, no more, even if the file grows. */
    for (u64 left = (u32)st.st_size; left > 0;) {
        const ssize_t got = read(fd, chunk, left < FILE_CHUNK ? (size_t)left : FILE_CHUNK);
        /* A file that shrank gives a zero read, which ends the loop instead of spinning on bytes
           that will not come. */
        if (got <= 0 || OSAL_SOCKET_Send(client, chunk, (u32)got) != BIST_OK)
            break;
        left -= (u64)got;
    }
    OSAL_MEM_Free(&chunk);
}

/* Owns the client socket handed over by the accept task and destroys it on every path. A request
   that arrives once stopping has begun gets no answer. */
static void httpTaskRead(void* argument)
{
    OSAL_SOCKET* client = argument;
    char request[REQUEST_MAX + 1];
    u32 count = 0;
    if (OSAL_SOCKET_Receive(client, request, REQUEST_MAX, &count, RECEIVE_TIMEOUT_MS) == BIST_OK && count > 0 &&
        !serverFlag(&HTTPServer.stop)) {
        char path[URL_PATH_MAX + 1];
        if (HTTPSERVER_ParseRequest(request, count, path) != 0) {
            DEBUG_PRINT("HTTPSERVER: malformed request ignored\n");
        } else if (strcmp(path, "/") == 0) {
            char page[PAGE_MAX];
            const u32 length = makePage(page, NULL);
            char header[80];
            snprintf(header, sizeof header, "%sContent-Length: %u\r\n\r\n", kStatusLine, length);
            if (OSAL_SOCKET_Send(client, header, (u32)strlen(header)) == BIST_OK)
                OSAL_SOCKET_Send(client, page, length);
        } else {
            const int fd = findFile(path);
            if (fd >= 0) {
                sendFile(client, fd);
                close(fd);
            } else {
                char message[URL_PATH_MAX + 20];
                snprintf(message, sizeof message, "URL %s not found\n", path);
                char page[PAGE_MAX];
                const u32 length = makePage(page, message);
                /* No length is announced here, so the client knows the page is complete when the
                   connection closes at the end of this task. */
                const char* header = "HTTP/1.1 404 Not Found\r\n\r\n";
                if (OSAL_SOCKET_Send(client, header, (u32)strlen(header)) == BIST_OK)
                    OSAL_SOCKET_Send(client, page, length);
            }
        }
    }
    OSAL_SOCKET_Destroy(&client);
}

static void httpTaskConnection(void* argument)
{
    (void)argument;
    DEBUG_PRINT("BIST HTTP server running...\n");
    OSAL_SYSLOG_Print("BIST HTTP server running...\n");
    while (!serverFlag(&HTTPServer.stop)) {
        OSAL_SOCKET* client = NULL;
        /* The short wait lets the loop look at the stop flag about every 200 ms even when nobody
           connects. */
        if (OSAL_SOCKET_ServerConnect(HTTPServer.listening, &client, ACCEPT_WAIT_MS) != BIST_OK || !client)
            continue;
        /* If no task could be started, nobody else owns the socket, so it is destroyed here. */
        if (OSAL_TASK_Run("httpTaskRead", httpTaskRead, OSAL_TASK_ARG_POINTER, client, 0) != BIST_OK)
            OSAL_SOCKET_Destroy(&client);
    }
    DEBUG_PRINT("BIST HTTP server stopped\n");
    OSAL_SYSLOG_Print("BIST HTTP server stopped\n");
    /* Must stay the last step: HTTPSERVER_Stop destroys the listening socket as soon as it sees
       this flag cleared. */
    setServerFlag(&HTTPServer.running, 0);
}

u32 HTTPSERVER_Start(void)
{
    if (serverFlag(&HTTPServer.running))
        return BIST_ERR_BUSY;
    u32 status = OSAL_SOCKET_Create(&HTTPServer.listening);
    if (status != BIST_OK)
        return status;
    status = OSAL_SOCKET_Listen(HTTPServer.listening, SERVER_PORT);
    if (status == BIST_OK) {
        /* Both flags are set before the task starts. A stop flag left from the last run would end
           the task at once, and setting running afterwards could overwrite the task's own clearing
           of it. */
        setServerFlag(&HTTPServer.stop, 0);
        setServerFlag(&HTTPServer.running, 1);
        status = OSAL_TASK_Run("httpTaskConnection", httpTaskConnection, OSAL_TASK_ARG_NONE, NULL, 0);
        if (status != BIST_OK)
            setServerFlag(&HTTPServer.running, 0);
    }
    if (status != BIST_OK)
        OSAL_SOCKET_Destroy(&HTTPServer.listening);
    return status;
}

u32 HTTPSERVER_Stop(void)
{
    if (!serverFlag(&HTTPServer.running))
        return BIST_OK;
    setServerFlag(&HTTPServer.stop, 1);
    /* Waits for the accept task only; request tasks under way finish on their own sockets. */
    while (serverFlag(&HTTPServer.running))
        OSAL_TIME_SleepMs(STOP_STEP_MS);
    OSAL_SOCKET_Flush(HTTPServer.listening);
    return OSAL_SOCKET_Destroy(&HTTPServer.listening);
}

u32 HTTPSERVER_Restart(void)
{
    /* A server that is not running is left that way, and the call still returns BIST_OK. */
    if (!serverFlag(&HTTPServer.running))
        return BIST_OK;
    const u32 status = HTTPSERVER_Stop();
    return status != BIST_OK ? status : HTTPSERVER_Start();
}
