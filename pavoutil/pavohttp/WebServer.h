#pragma once

#include "IWebServiceProvider.h"
#include "IWebSocketListener.h"
#include "WebRequest.h"
#include "WebSocket.h"

#include "kz/Selector.h"
#include "kz/ServerSocket.h"
#include "kz/SmartPtr.h"
#include "kz/SocketListener.h"
#include "kz/Vector.h"

#include <string>

namespace pavo_http {

// The process-wide HTTP server. It owns no socket: components register their
// own listening sockets (or datagram sockets, for HTTP over UDP) together
// with providers for a method and a path. The server accepts connections (or
// reads datagrams), parses each request header, and hands the connection and
// the request to the provider registered for that socket, method and path;
// the provider answers and closes. Requests nobody claims get 404.
//
// Matching: a provider registered for a path receives requests for that path
// and everything below it (/a takes /a/b/c?x=1; /a/ takes /a/ but not /a/b);
// the longest registered path wins, then the first registered. One registered
// with the empty path takes every path of its method on its socket; one with
// method -1 takes every method; one without a socket takes what no other
// claims. Paths are decoded and resolved first; a path that climbs above the
// root reaches no provider. A method name is compared exactly, case and all.
//
// Threads: one, the server's selector "pavohttp::WebServer", accepts, reads
// headers, matches and keeps every table; the public operations move
// themselves onto it (the caller waits). A provider gets handleRequest on that
// thread, or on its own selector once providerSetSelector() gave one.
// getSingleton() and getSelector() run on the caller's thread.
class WebServer : public Tolvane::SocketListener, public IWebSocketListener
{
public:
    struct Provider {
        IWebServiceProvider* provider;   // borrowed
        Tolvane::ServerSocket* socket;   // null: any socket, in the last rule
        std::string path;
        unsigned int method;             // all bits set: any method
        Tolvane::Selector* selector;     // null: the server's thread
    };
    struct Transaction {
        IWebServiceProvider* provider;
        Tolvane::ServerSocket* socket;   // the registered socket it came on
        Tolvane::SmartPtr<WebSocket> connection;
        Tolvane::SmartPtr<WebRequest> request;
    };

    static const unsigned int kAnyMethod = 0xFFFFFFFFu;
    // What getMethod answers once the table is full: matches no provider.
    static const unsigned int kUnknownMethod = 0xFFFFFFFEu;
    static const unsigned int kMaxMethods = 64;
    // Connections whose header is still coming; the oldest goes when more come.
    static const unsigned int kMaxPendingRequests = 128;

    static WebServer* getSingleton();
    Tolvane::Selector* getSelector() { return mSelector; }

    // The number of a method name; a new name is added.
    unsigned int getMethod(const std::string& name);
    const char* getMethodString(unsigned int method);

    void registerSocket(Tolvane::ServerSocket* socket);
    void unregisterSocket(Tolvane::ServerSocket* socket);   // its providers stay
    void registerProvider(IWebServiceProvider* provider, Tolvane::ServerSocket* socket, int method,
                          const char* path);
    void unregisterProvider(IWebServiceProvider* provider);
    void providerSetSelector(IWebServiceProvider* provider, Tolvane::Selector* selector);

    Provider* findProvider(Tolvane::ServerSocket* socket, const std::string& path, const std::string& method);
    unsigned int addNewTransaction(Tolvane::ServerSocket* serverSocket, Tolvane::Socket* socket);

    // Registered sockets, on the server's thread.
    void handleData(Tolvane::Socket* socket) override;
    bool handleClose(Tolvane::Socket* socket) override;
    bool handleAccept(Tolvane::ServerSocket* serverSocket, Tolvane::Socket* socket) override;

    // Connections whose request header is being read, on the server's thread.
    void handleHeaderComplete(WebSocket* connection) override;
    void handleData(WebSocket* connection) override;
    bool handleClose(WebSocket* connection) override;

    static WebServer* mSingleton;

private:
    WebServer();
    ~WebServer() override;   // never: the server lives as long as the process

    unsigned int doGetMethod(const std::string& name);
    const char* doGetMethodString(unsigned int method);
    bool lookupMethod(const std::string& name, unsigned int& number) const;
    void doRegisterSocket(Tolvane::ServerSocket* socket);
    void doUnregisterSocket(Tolvane::ServerSocket* socket);
    void doRegisterProvider(IWebServiceProvider* provider, Tolvane::ServerSocket* socket, int method,
                            const char* path);
    void doUnregisterProvider(IWebServiceProvider* provider);
    void doProviderSetSelector(IWebServiceProvider* provider, Tolvane::Selector* selector);

    int findTransaction(WebSocket* connection) const;
    Tolvane::ServerSocket* registered(Tolvane::Socket* socket) const;
    bool isDatagram(const Transaction& transaction) const;
    void handOver(unsigned int index, Provider* provider);
    void answerNotFound(unsigned int index);
    void endTransaction(unsigned int index);

    Tolvane::vector<Provider> mProviders;
    Tolvane::vector<Transaction> mTransactions;
    Tolvane::vector<Tolvane::ServerSocket*> mSockets;   // borrowed
    Tolvane::vector<std::string> mMethods;
    Tolvane::Selector* mSelector;                       // owned, never destroyed
};

} // namespace pavo_http
