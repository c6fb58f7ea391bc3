#pragma once

// A small HTTP peer on a loopback address for the control-point tests: it
// plays the other host's web server (descriptions, control, eventing),
// records every request in arrival order, and can send requests of its own
// (event notifications) from a chosen source address.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upnp_test {

struct PeerRequest
{
    std::string method;
    std::string path;
    std::map<std::string, std::string> fields;   // names in lower case
    std::string body;

    bool has(const std::string& name) const { return fields.count(name) != 0; }
    std::string field(const std::string& name) const
    {
        auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    }
};

struct PeerReply
{
    enum Kind { kAnswer, kHang, kRaw };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    Kind kind = kAnswer;   // kHang: never answer; kRaw: send `body` as the whole answer
    bool contentLength = true;   // add Content-Length of the body

    static PeerReply ok(const std::string& body, const char* type = "text/xml; charset=\"utf-8\"")
    {
        PeerReply reply;
        reply.body = body;
        reply.fields.push_back({"Content-Type", type});
        return reply;
    }
    static PeerReply code(int status)
    {
        PeerReply reply;
        reply.status = status;
        return reply;
    }
    static PeerReply hang()
    {
        PeerReply reply;
        reply.kind = kHang;
        return reply;
    }
    static PeerReply raw(const std::string& text)
    {
        PeerReply reply;
        reply.kind = kRaw;
        reply.body = text;
        return reply;
    }
};

class HttpPeer
{
public:
    typedef std::function<PeerReply(const PeerRequest&)> Handler;

    // Listens on the address at a free port. Unrouted requests get 404.
    explicit HttpPeer(const std::string& address = "127.0.0.1");
    ~HttpPeer();

    const std::string& address() const { return mAddress; }
    int port() const { return mPort; }
    std::string url(const std::string& path) const;

    void route(const std::string& method, const std::string& path, const PeerReply& reply);
    void route(const std::string& method, const std::string& path, Handler handler);

    std::vector<PeerRequest> requests();
    std::vector<std::string> paths();   // "METHOD /path" in arrival order
    // Waits until at least n requests came; false after the bound.
    bool waitForRequests(size_t n, int timeoutMs = 10000);
    // Closes the connections of the requests left unanswered so far.
    void closeHung();

private:
    void serve();
    void handle(int fd);

    std::string mAddress;
    int mPort = 0;
    int mListen = -1;
    int mStop[2] = {-1, -1};
    std::mutex mLock;
    std::condition_variable mArrived;
    std::map<std::string, Handler> mRoutes;
    std::vector<PeerRequest> mRequests;
    std::vector<int> mHung;
    std::thread mThread;
};

// Sends a whole request from the source address to the destination and
// reads the answer until the peer closes (or the bound passes). The answer's
// status, 0 when none came.
int sendRequest(const std::string& from, const std::string& toAddress, int toPort, const std::string& text,
                std::string* answer = nullptr, int timeoutMs = 5000);

} // namespace upnp_test
