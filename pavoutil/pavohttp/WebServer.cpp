/*
 * Routes HTTP requests from registered sockets to providers. Public calls post an agent to
 * mSelector and wait for the matching do... method, so the tables are touched on one thread and
 * need no lock. An accepted connection or a waiting datagram becomes a Transaction, whose
 * WebSocket reads the header and calls back handleHeaderComplete. From there findProvider picks a
 * record, and handOver or answerNotFound detaches the connection and ends the transaction. Indexes
 * and pointers into the tables hold only until the next change of that table, which is why several
 * steps copy or look up again.
 */
#include "WebServer.h"

#include "RequestPath.h"
#include "WebResponse.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/URI.h"

KZ_LOG_MODULE()

namespace pavo_http {

WebServer* WebServer::mSingleton = nullptr;

WebServer* WebServer::getSingleton()
{
    // The function-local static is initialised once, even when several threads make the first call
    // together. mSingleton is set as a side effect of that, so it stays null until somebody has
    // called this.
    static WebServer* server = mSingleton = new WebServer();
    return server;
}

WebServer::WebServer()
    : mProviders(32), mTransactions(32), mSockets(32), mMethods(32),
      mSelector(new Tolvane::Selector("pavohttp::WebServer", 0))
{
}

WebServer::~WebServer()
{
    KZ_LOG(1, "How did we get here?");
}

// ---------------------------------------------------------------------------
// Method numbers

unsigned int WebServer::getMethod(const std::string& name)
{
    return (new Tolvane::SyncRetEventAgent1<WebServer, unsigned int, const std::string&>(
                this, &WebServer::doGetMethod, name))
        ->send(mSelector);
}

// A number is the name's index in mMethods. Names are only ever appended, so a number once given
// keeps its meaning: if GET is asked for first and POST second they get 0 and 1, and asking for
// GET again gives 0.
unsigned int WebServer::doGetMethod(const std::string& name)
{
    unsigned int number;
    if (lookupMethod(name, number))
        return number;
    // Checked after the lookup, so names already in the table still get their number when it is
    // full. The limit keeps real numbers within 0 to 63, well clear of kUnknownMethod and
    // kAnyMethod.
    if (mMethods.size() >= kMaxMethods) {
        KZ_LOG(2, "method table full; [%s] gets no number", name.c_str());
        return kUnknownMethod;
    }
    mMethods.push_back(name);
    return mMethods.size() - 1;
}

bool WebServer::lookupMethod(const std::string& name, unsigned int& number) const
{
    // On a miss number is left untouched, so a caller may read it only after a true result or
    // after setting it beforehand.
    for (unsigned int i = 0; i < mMethods.size(); ++i) {
        if (mMethods[i] == name) {
            number = i;
            return true;
        }
    }
    return false;
}

const char* WebServer::getMethodString(unsigned int method)
{
    return (new Tolvane::SyncRetEventAgent1<WebServer, const char*, unsigned int>(
                this, &WebServer::doGetMethodString, method))
        ->send(mSelector);
}

const char* WebServer::doGetMethodString(unsigned int method)
{
    // kUnknownMethod and kAnyMethod also end here, since both lie far above any index, and give an
    // empty string.
    if (method >= mMethods.size()) {
        KZ_LOG(2, "lookup out-of-bounds for method number: %u", method);
        return "";
    }
    return mMethods[method].c_str();
}

// ---------------------------------------------------------------------------
// Registration

void WebServer::registerSocket(Tolvane::ServerSocket* socket)
{
    (new Tolvane::SyncEventAgent1<WebServer, Tolvane::ServerSocket*>(this, &WebServer::doRegisterSocket, socket))
        ->send(mSelector);
}

void WebServer::doRegisterSocket(Tolvane::ServerSocket* socket)
{
    // Registering twice does nothing, which lets doRegisterProvider call this for every provider
    // that shares one socket.
    if (!socket || registered(socket))
        return;
    mSockets.push_back(socket);
    socket->setSelector(this, mSelector);
}

void WebServer::unregisterSocket(Tolvane::ServerSocket* socket)
{
    (new Tolvane::SyncEventAgent1<WebServer, Tolvane::ServerSocket*>(this, &WebServer::doUnregisterSocket,
                                                                      socket))
        ->send(mSelector);
}

void WebServer::doUnregisterSocket(Tolvane::ServerSocket* socket)
{
    for (unsigned int i = 0; i < mSockets.size(); ++i) {
        if (mSockets[i] == socket) {
            socket->setSelector(nullptr, nullptr);
            mSockets.erase(i);
            // doRegisterSocket admits no duplicates, so the first match is the only one.
            return;
        }
    }
    // Not ours: whoever serves it keeps it.
    KZ_LOG(2, "Didn't find socket that you are unregistering?");
}

void WebServer::registerProvider(IWebServiceProvider* provider, Tolvane::ServerSocket* socket, int method,
                                 const char* path)
{
    (new Tolvane::SyncEventAgent4<WebServer, IWebServiceProvider*, Tolvane::ServerSocket*, int, const char*>(
         this, &WebServer::doRegisterProvider, provider, socket, method, path))
        ->send(mSelector);
}

void WebServer::doRegisterProvider(IWebServiceProvider* provider, Tolvane::ServerSocket* socket, int method,
                                   const char* path)
{
    if (socket)
        doRegisterSocket(socket);
    Provider record;
    record.provider = provider;
    record.socket = socket;
    // The text is copied here while the caller still waits, so its buffer need not outlive the
    // call. A null path becomes the empty one.
    record.path = path ? path : "";
    // A method of -1 converts to 0xFFFFFFFF, which is kAnyMethod.
    record.method = static_cast<unsigned int>(method);
    record.selector = nullptr;
    // Appended without a check for an equal record. findProvider scans from the front, so of two
    // equal registrations the earlier one wins.
    mProviders.push_back(record);
}

void WebServer::unregisterProvider(IWebServiceProvider* provider)
{
    (new Tolvane::SyncEventAgent1<WebServer, IWebServiceProvider*>(this, &WebServer::doUnregisterProvider,
                                                                    provider))
        ->send(mSelector);
}

void WebServer::doUnregisterProvider(IWebServiceProvider* provider)
{
    // One provider may have several records, and all of them go. Counting down means an erase
    // shifts only records already examined, and testing before the decrement ends the loop at 0
    // without an unsigned wrap.
    for (unsigned int i = mProviders.size(); i-- > 0;)
        if (mProviders[i].provider == provider)
            mProviders.erase(i);
}

void WebServer::providerSetSelector(IWebServiceProvider* provider, Tolvane::Selector* selector)
{
    (new Tolvane::SyncEventAgent2<WebServer, IWebServiceProvider*, Tolvane::Selector*>(
         this, &WebServer::doProviderSetSelector, provider, selector))
        ->send(mSelector);
}

void WebServer::doProviderSetSelector(IWebServiceProvider* provider, Tolvane::Selector* selector)
{
    // No early exit: a provider registered for three paths has three records, and each needs the
    // selector. Records added afterwards start with a null selector, so this has to be called
    // after the registrations it is meant for.
    for (unsigned int i = 0; i < mProviders.size(); ++i) {
        if (mProviders[i].provider == provider) {
            KZ_LOG(7, "adding selector for provider at index: %d", static_cast<int>(i));
            mProviders[i].selector = selector;
        }
    }
}

// ---------------------------------------------------------------------------
// Matching

WebServer::Provider* WebServer::findProvider(Tolvane::ServerSocket* socket, const std::string& path,
                                             const std::string& method)
{
    // A request's method is only looked up: names that peers invent get no
    // number, so the table cannot be grown from outside.
    unsigned int number = kUnknownMethod;
    const bool known = lookupMethod(method, number);

    if (known) {
        // Cuts the path at its last slash until a record matches, so the longest registered path
        // is found first. /a/b/c is tried as /a/b/c, /a/b, /a and then the empty string. A record
        // for / therefore matches only the path / itself, because cutting /a leaves nothing, not a
        // slash.
        std::string candidate = path;
        for (;;) {
            for (unsigned int i = 0; i < mProviders.size(); ++i) {
                const Provider& p = mProviders[i];
                if (p.socket == socket && p.method == number && p.path == candidate) {
                    KZ_LOG(7, "returning provider at index: %d", static_cast<int>(i));
                    return &mProviders[i];
                }
            }
            const size_t slash = candidate.rfind('/');
            if (slash == std::string::npos)
                break;
            candidate.erase(slash);
        }
        // For a path with a leading slash the loop above has already tried the empty string. This
        // pass serves a path without one, where cutting stops at the first segment.
        for (unsigned int i = 0; i < mProviders.size(); ++i) {
            const Provider& p = mProviders[i];
            if (p.socket == socket && p.method == number && p.path.empty())
                return &mProviders[i];
        }
    }
    // Also reached for a method that has no number, since no number is compared here.
    for (unsigned int i = 0; i < mProviders.size(); ++i) {
        const Provider& p = mProviders[i];
        if (p.socket == socket && p.method == kAnyMethod && p.path.empty())
            return &mProviders[i];
    }
    for (unsigned int i = 0; i < mProviders.size(); ++i) {
        const Provider& p = mProviders[i];
        if (!p.socket && p.method == kAnyMethod && p.path.empty())
            return &mProviders[i];
    }
    KZ_LOG(6, "did not find a provider for this request");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Requests

Tolvane::ServerSocket* WebServer::registered(Tolvane::Socket* socket) const
{
    // The match is made on the base pointer, but the table's own entry is returned, which gives
    // the caller a ServerSocket without a cast.
    for (unsigned int i = 0; i < mSockets.size(); ++i)
        if (mSockets[i] == socket)
            return mSockets[i];
    return nullptr;
}

bool WebServer::isDatagram(const Transaction& transaction) const
{
    // A datagram is read through the registered socket itself, while an accepted connection has a
    // socket of its own that differs from the listening one.
    return transaction.connection->getSocket() == transaction.socket;
}

int WebServer::findTransaction(WebSocket* connection) const
{
    for (unsigned int i = 0; i < mTransactions.size(); ++i)
        if (mTransactions[i].connection.get() == connection)
            return static_cast<int>(i);
    return -1;
}

unsigned int WebServer::addNewTransaction(Tolvane::ServerSocket* serverSocket, Tolvane::Socket* socket)
{
    // New transactions go to the end, so index 0 has waited longest. With 128 pending, the next
    // arrival removes that one and is itself stored at index 127.
    if (mTransactions.size() >= kMaxPendingRequests) {
        // Connections that never finish their header would otherwise pile up
        // until the process runs out of descriptors.
        KZ_LOG(2, "%u requests still sending their header; dropping the oldest", mTransactions.size());
        // A plain pointer, kept alive by the table's reference, so endTransaction(0) must come
        // last.
        WebSocket* oldest = mTransactions[0].connection;
        if (isDatagram(mTransactions[0])) {
            oldest->stop();
            // The registered socket must stay open for later datagrams, so it is taken back
            // instead of closed. stop() clears the socket's selector, so listening again has to
            // follow it.
            mTransactions[0].socket->setSelector(this, mSelector);
        } else {
            oldest->setSelector(nullptr, nullptr);
            oldest->close();
        }
        endTransaction(0);
    }

    Transaction transaction;
    transaction.provider = nullptr;
    // An accept names its listening socket. For a datagram the argument is null and the lookup
    // finds the very socket being read, which is what makes isDatagram() true.
    transaction.socket = serverSocket ? serverSocket : registered(socket);
    transaction.request = new WebRequest();
    transaction.connection = new WebSocket(transaction.request, socket);
    mTransactions.push_back(transaction);
    // From here the socket reports to the WebSocket, which does the reading. The record is stored
    // first because the callbacks look the connection up in mTransactions.
    transaction.connection->setSelector(this, mSelector);
    return mTransactions.size() - 1;
}

void WebServer::endTransaction(unsigned int index)
{
    // Erasing drops the table's references; the connection and request live on if a provider holds
    // its own.
    if (index < mTransactions.size())
        mTransactions.erase(index);
}

bool WebServer::handleAccept(Tolvane::ServerSocket* serverSocket, Tolvane::Socket* socket)
{
    socket->setSelector(nullptr, nullptr);
    addNewTransaction(serverSocket, socket);
    return true;
}

void WebServer::handleData(Tolvane::Socket* socket)
{
    // A registered socket that does not listen: a datagram is waiting.
    addNewTransaction(nullptr, socket);
}

bool WebServer::handleClose(Tolvane::Socket* socket)
{
    for (unsigned int i = 0; i < mTransactions.size(); ++i) {
        if (mTransactions[i].connection->isWrappingSocket(socket)) {
            mTransactions[i].connection->shutdown();
            endTransaction(i);
            return true;
        }
    }
    KZ_LOG(2, "got a close without a corresponding transaction");
    return false;
}

// Called from WebSocket::finishHeader(). Both handOver and answerNotFound detach the connection,
// which tells finishHeader() not to go on into the body on this thread.
void WebServer::handleHeaderComplete(WebSocket* connection)
{
    const int index = findTransaction(connection);
    if (index < 0) {
        KZ_LOG(0, "No transaction? Very unlikely at this point since we are being called back from "
                  "IWebSocketListener");
        return;
    }
    WebRequest* request = mTransactions[index].request;
    const std::string method = request->getMethod();
    // A status line starts with the protocol where a request has its method. This is only logged;
    // the message then goes through matching like any other.
    if (method == "HTTP/1.1") {
        KZ_LOG(0, "we received someone else's response?");
        request->printHeader();
    }

    const Tolvane::URI uri = request->getURI();
    std::string path;
    if (!uri.isValid() || !RequestPath::normalise(uri.getPath(), path)) {
        KZ_LOG(2, "refusing the request target [%s]", uri.getString().c_str());
        answerNotFound(index);
        return;
    }
    if (path != request->getPath())
        request->setPath(path);   // providers see the path they were matched on
    KZ_LOG(7, "Got path %s and method %s", path.c_str(), method.c_str());

    Provider* provider = findProvider(mTransactions[index].socket, path, method);
    if (provider)
        handOver(index, provider);
    else
        answerNotFound(index);
}

void WebServer::handOver(unsigned int index, Provider* record)
{
    // Copies: the provider may register or unregister while it runs, which
    // moves the tables.
    const Provider provider = *record;
    // Refers into the table, so everything needed after the provider has run is copied out first.
    // The smart pointers keep connection and request alive even if the entry disappears meanwhile.
    Transaction& transaction = mTransactions[index];
    transaction.provider = provider.provider;
    const Tolvane::SmartPtr<WebSocket> connection = transaction.connection;
    const Tolvane::SmartPtr<WebRequest> request = transaction.request;
    Tolvane::ServerSocket* socket = transaction.socket;
    const bool datagram = isDatagram(transaction);

    connection->setSelector(nullptr, nullptr);
    // With a selector the call is queued and this thread moves on, so the event carries smart
    // pointers that outlast the transaction.
    if (provider.selector) {
        (new Tolvane::AsyncCastableEventAgent2<IWebServiceProvider, WebSocket*, WebRequest*,
                                               Tolvane::SmartPtr<WebSocket>, Tolvane::SmartPtr<WebRequest>>(
             provider.provider, &IWebServiceProvider::handleRequest, connection, request))
            ->send(provider.selector);
    } else {
        // Runs on the server's thread: accepting, header reading and matching all wait until the
        // provider returns.
        provider.provider->handleRequest(connection, request);
    }
    // A stopped connection still hands out the bytes it has buffered, so a provider that runs
    // later can read the datagram's body.
    if (datagram) {
        // The next datagram starts a new request.
        connection->stop();
        socket->setSelector(this, mSelector);
    }
    // Looked up afresh, because index may no longer fit once the provider has run.
    const int now = findTransaction(connection);
    if (now >= 0)
        endTransaction(now);
}

void WebServer::answerNotFound(unsigned int index)
{
    const Tolvane::SmartPtr<WebSocket> connection = mTransactions[index].connection;
    const Tolvane::SmartPtr<WebRequest> request = mTransactions[index].request;
    Tolvane::ServerSocket* socket = mTransactions[index].socket;
    KZ_LOG(5, "no provider for [%s]", request->getPath().c_str());
    request->printHeader();

    if (isDatagram(mTransactions[index])) {
        // Datagrams come from anyone on the network, many not meant for us:
        // nothing is answered.
        connection->stop();
        socket->setSelector(this, mSelector);
    } else {
        // Detached before the answer and the close, so that neither brings an event back to this
        // server.
        connection->setSelector(nullptr, nullptr);
        Tolvane::SmartPtr<WebResponse> notFound(new WebResponse(404));
        connection->send(notFound);
        connection->close();
    }
    // No provider code ran in between, so index still fits here, unlike in handOver.
    endTransaction(index);
}

void WebServer::handleData(WebSocket* connection)
{
    KZ_LOG(3, "shouldn't be here anymore: %d", connection->getBytesAvailable());
}

bool WebServer::handleClose(WebSocket* connection)
{
    // Reached while the header is still being read: the peer closed, or WebSocket::fail() gave up
    // on a malformed or overlong header or on an announced body above the limit.
    KZ_LOG(2, "Should not be getting this callback, provider should be handling.");
    const int index = findTransaction(connection);
    if (index < 0) {
        KZ_LOG(2, "didn't find a corresponding transaction for errant handleClose event?");
        return false;
    }
    if (isDatagram(mTransactions[index])) {
        Tolvane::ServerSocket* socket = mTransactions[index].socket;
        connection->stop();
        // fail() has let go of the datagram socket, so without this the server would hear no
        // further datagrams on it.
        socket->setSelector(this, mSelector);
    } else {
        connection->setSelector(nullptr, nullptr);
        connection->close();
    }
    // WebSocket holds a reference to itself while it calls its listener, so dropping the table's
    // reference does not destroy it in mid-call.
    endTransaction(index);
    return true;
}

} // namespace pavo_http
