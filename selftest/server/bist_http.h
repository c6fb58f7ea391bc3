#ifndef BIST_HTTP_H
#define BIST_HTTP_H

/* A small HTTP/1.1 client that fetches one file or stream from a test
 * server over a chosen interface, and the port-80 file server through
 * which a test station collects the self test's logs and state files.
 *
 * Threads: a client connection is used by one caller at a time; the file
 * server answers each connection on a task of its own. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HTTPCLIENT HTTPCLIENT;

#define HTTP_PATH_MAX 200u
#define HTTP_HOST_MAX 200u

/* loop 1: the same URL is asked for again each time its content has been
 * read. contentLength: the low 32 bits of the announced length. */
u32 HTTPCLIENT_Connect(const char* interfaceName, const char* host, u32 port, const char* path, u8 loop,
                       HTTPCLIENT** out, u32* contentLength);
/* Up to *length body bytes, never beyond the content; *length the count. */
u32 HTTPCLIENT_Read(HTTPCLIENT* client, u8* buffer, u32* length);
u32 HTTPCLIENT_Disconnect(HTTPCLIENT** client);

/* The response header reader, on a whole header: 0 and the length when it
 * is a complete "200 OK" answer with a length, else 21520. */
u32 HTTPCLIENT_ParseHeader(const char* header, u32 length, u64* contentLength);

u32 HTTPSERVER_Start(void);
u32 HTTPSERVER_Stop(void);
u32 HTTPSERVER_Restart(void);

/* How the file server reads one request: 0 and the path (out, 256 bytes)
 * when it is a well-formed GET, else 1; never writes past the line area. */
u32 HTTPSERVER_ParseRequest(const char* request, u32 length, char* path);

#ifdef __cplusplus
}
#endif

#endif
