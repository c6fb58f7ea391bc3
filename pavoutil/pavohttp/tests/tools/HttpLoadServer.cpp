// A web server with one provider, for load tests by hand:
//
//   build/test/bin/pavohttp_load_server [port]
//   wrk -t4 -c100 -d30s http://127.0.0.1:PORT/hello     (answered by the provider)
//   wrk -t4 -c100 -d30s http://127.0.0.1:PORT/missing   (404)
//
// It prints its port, then the number of open descriptors whenever a line
// arrives on its input; end of input stops it.

#include "WebRequest.h"
#include "WebResponse.h"
#include "WebServer.h"
#include "WebSocket.h"

#include "kz/ServerSocket.h"
#include "kz/SmartPtr.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <iostream>
#include <string>

namespace {

int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count - 3;   // ".", ".." and the directory's own descriptor
}

class Hello : public pavo_http::IWebServiceProvider
{
public:
    void handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest*) override
    {
        static const std::string body = "hello\n";
        Tolvane::SmartPtr<pavo_http::WebResponse> ok(new pavo_http::WebResponse(200));
        ok->addField("Connection", "close");
        ok->addField("Content-Type", "text/plain");
        ok->addFieldInt("Content-Length", static_cast<int>(body.size()));
        connection->send(ok);
        connection->write(body.data(), static_cast<int>(body.size()));
        connection->close();
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int port = argc > 1 ? atoi(argv[1]) : 0;
    Tolvane::ServerSocket socket(true);
    if (socket.bind(Tolvane::Socket::Address("127.0.0.1", static_cast<uint16_t>(port))) != 0 ||
        socket.listen(128) != 0) {
        fprintf(stderr, "cannot listen on port %d\n", port);
        return 1;
    }
    Tolvane::Socket::Address local;
    socket.getLocalAddress(local);

    pavo_http::WebServer* server = pavo_http::WebServer::getSingleton();
    Hello hello;
    server->registerProvider(&hello, &socket, static_cast<int>(server->getMethod("GET")), "/hello");
    printf("port %d\nfds %d\n", local.getPort(), openDescriptors());
    fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        printf("fds %d\n", openDescriptors());
        fflush(stdout);
    }
    server->unregisterProvider(&hello);
    server->unregisterSocket(&socket);
    return 0;
}
