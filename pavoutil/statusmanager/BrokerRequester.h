#pragma once

#include <chrono>
#include <string>

// The request side of a connection to brokerd: one request socket to one of
// the broker's reply ports, one request at a time, each answered within a
// bounded wait.
//
// A request socket that lost its reply (the broker stopped, or restarted
// while the request was in flight) can never send again, so after a failed
// receive the socket is closed, made anew and the request sent once more, up
// to kAttempts times, 10 ms apart, all within the request's wait. Messages
// still queued for a dead broker go with the old socket, so a request reaches
// the broker at most once per attempt.
//
// A broker "takes the connection" when the connection to its port is made,
// before the two ends have greeted each other: a short connect wait then
// ends early only where nobody listens, and a broker on a loaded machine
// that is slow to greet still gets the whole wait.
//
// Threads: one; the owner creates, uses and closes it on the same thread.
class BrokerRequester
{
public:
    // The wait of a request that names none: long enough for a broker that
    // is restarting, short enough that no caller hangs on a broker that is gone.
    static constexpr int kDefaultWaitMs = 5000;
    // How long one attempt waits for its reply before it tries again.
    static constexpr int kAttemptWaitMs = 1000;
    static constexpr int kAttempts = 20;
    static constexpr int kRetryPauseMs = 10;

    // context: the ZeroMQ context (borrowed); endpoint: where to connect.
    BrokerRequester(void* context, const char* endpoint);
    ~BrokerRequester();   // closes the socket

    BrokerRequester(const BrokerRequester&) = delete;
    BrokerRequester& operator=(const BrokerRequester&) = delete;

    // Creates and connects the socket. False (logged) when that failed;
    // request() then tries again.
    bool open();
    void close();

    // Sends the request and receives its reply within waitMs (< 0: the
    // default wait). connectWaitMs (< 0: all of waitMs) bounds the wait for
    // a broker to take the first attempt's connection, so that nobody
    // listening is told soon while a broker that is there still gets all of
    // waitMs to answer. False when the request could not be sent, or no
    // valid reply came in time; `reply` is then unchanged.
    bool request(const std::string& text, std::string& reply, int waitMs, int connectWaitMs = -1);

    // The "Sync" handshake: true once the broker answered "SyncAck".
    bool sync(int waitMs, int connectWaitMs = -1);

private:
    // True once a broker took the connection of the socket, waiting for it
    // until `until`.
    bool waitForBroker(std::chrono::steady_clock::time_point until);
    void stopWatching();

    void* mContext;
    const char* mEndpoint;
    void* mSocket;
    void* mConnections;   // the socket's connection events until its first request; may be null
};
