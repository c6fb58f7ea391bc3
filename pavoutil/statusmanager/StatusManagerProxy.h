#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "StatusManager.h"
#include "kz/EventDispatcher.h"

class BrokerRequester;

// The status manager of every process: statuses, events, timers and counters
// live in brokerd. Posts and timer and counter commands go to the broker as
// posts, reads as requests; the broker's notifications arrive on a thread of
// the proxy's own and are fed into the inherited listener dispatch, which
// calls each listener on its own dispatcher with what it subscribed to. The
// proxy does not tell its own listeners of its posts: they hear of a change
// from the broker, like every other process, and only when the broker's
// value changed.
//
// Threads: the public calls follow the base class (handed to the manager
// thread "StatusManager", which owns the post and request sockets). The
// thread "ProcessStatusMessage" owns the notify socket and its receive loop.
//
// Waits: construction waits for a broker to take the connection, at most
// its connect wait (kConnectWaitMs unless given), for its answer, at least
// BrokerRequester::kDefaultWaitMs in all, then for the broker to take
// posts, at most kPostReadyWaitMs, and for its notifications to reach us,
// at most kNotifyReadyWaitMs; each request waits at most
// BrokerRequester::kDefaultWaitMs (sync() its own time-out) and then gives
// its empty result. Closing gives posts still
// queued at most kPostLingerMs to leave. A broker that restarts is reached
// again by the next request, and its notifications resume by themselves.
//
// The process's own proxy is closed when the process ends (exit() or a
// return from main), so that a process that posts and ends at once still
// reaches the broker.
class StatusManagerProxy : public StatusManager
{
public:
    // How long a process waits at start for a broker that is not up yet.
    static constexpr int kConnectWaitMs = 30000;
    // How long start-up waits, once the broker answers, for the broker's
    // subscription to our posts: posts made before it arrives are dropped.
    static constexpr int kPostReadyWaitMs = 2000;
    // How long it then waits for its connection to the broker's
    // notifications: what the broker publishes before it is up is lost.
    static constexpr int kNotifyReadyWaitMs = 2000;
    // How long closing waits for queued posts to reach the broker.
    static constexpr int kPostLingerMs = 1000;

    // connectWaitMs: how long to wait at start for a broker to take the
    // connection.
    explicit StatusManagerProxy(int connectWaitMs = kConnectWaitMs);
    ~StatusManagerProxy() override;

    // The connect wait of the process's own proxy, which the first
    // getInstance(false) makes; call before that. A command-line tool,
    // whose user waits at the prompt, sets a short one.
    static void setProcessConnectWait(int connectWaitMs);
    // Where the proxy asks the broker: the address to name to a user when
    // no broker answers there.
    static const char* requestEndpoint();
    // Whether a broker answered while the proxy was made.
    bool answeredAtStart() const { return mAnsweredAtStart; }
    // True once the connection to the broker's notifications is up, waiting
    // for it at most waitMs: what the broker publishes before is not heard.
    // Start-up waits kNotifyReadyWaitMs for it; a caller that promises
    // others to hear what follows may wait longer.
    bool waitForNotifications(int waitMs);

    void updateSystemTime(uint32_t secondsSinceEpoch) override;
    StatusMap getClientInfo() override;
    std::string getClientInfoValue(const std::string& key) override;
    StatusMap getClientInfoValues(const StatusKeys& keys) override;
    void startTimer(std::string name) override;
    void stopTimer(std::string name) override;
    void resetTimer(std::string name) override;
    void restartTimer(std::string name) override;
    uint64_t getTimerElapsed(const std::string& name) override;
    uint64_t getTimerLastStarted(const std::string& name) override;
    uint32_t getCounterValue(const std::string& name) override;
    uint32_t incrementCounter(const std::string& name) override;
    void setCounterValue(std::string name, uint32_t value) override;
    using StatusManager::postStatus;
    void postStatus(StatusMap values) override;
    using StatusManager::resetStatus;
    void resetStatus(StatusKeys keys) override;
    // From a thread other than the manager's, a non-zero delay holds the
    // post back for delayMs; on the manager thread it is posted at once.
    void postEvent(std::string name, std::string value, uint32_t delayMs) override;
    // (sync) True when the broker answered "SyncAck" within timeoutMs (< 0:
    // the default request wait).
    bool sync(int timeoutMs) override;

    // (sync) Ends the receive loop and closes the connection; no notification
    // is dispatched afterwards. Later calls do nothing.
    void shutdown();

private:
    void initSockets();
    bool waitForPostSubscriber(int waitMs);
    void markNotifyConnected();
    void processStatusMessages();
    void handleNotifyMessage(const std::string& text);
    bool sendRequest(const std::string& request, std::string& reply, int timeoutMs);
    void sendPost(std::string text);
    // A request whose reply is one JSON object; false (logged) otherwise.
    bool requestObject(const std::string& request, const char* failure, std::string& reply);
    uint64_t requestNumber(const std::string& request, const char* failure);
    void closeReceiveSide();
    void closeManagerSockets();

    int mConnectWaitMs;
    bool mAnsweredAtStart;                       // written before the constructor returns
    void* mContext;
    void* mPostSocket;                           // manager thread only
    std::unique_ptr<BrokerRequester> mRequester; // manager thread only
    void* mNotifySocket;                         // receive thread only
    int mWakeFd;                                 // an event: the receive loop ends
    std::atomic<bool> mStopRequested;
    bool mClosed;                                // guarded by mShutdownLock
    std::mutex mShutdownLock;
    bool mNotifyConnected;                       // guarded by mNotifyLock
    std::mutex mNotifyLock;
    std::condition_variable mNotifyChanged;
    Tolvane::EventThread mReceiveThread;         // "ProcessStatusMessage"
};
