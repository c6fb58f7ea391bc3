#pragma once

#include <json/value.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace pavocommon { class Stopwatch; }

// The broker's one store of shared state: the current and default value of
// every status, and the named timers and counters of all processes. The hub
// hands it every post and every status request; for a post it returns the
// notification to publish (or nothing), for a request the reply.
//
// Threads: none of its own and no locks; the hub calls it from one thread
// (its "Brokerd" thread, or the main thread while the hub is being built).
class StatusController
{
public:
    using StatusMap = std::map<std::string, std::string>;   // ordered by name, byte-wise
    using StatusKeys = std::deque<std::string>;

    struct Counter {
        std::string name;
        uint32_t value;
    };

    // The process's store, created (with its defaults) on first call.
    static StatusController* getInstance();

    // A store of its own, with the default statuses loaded; tests make theirs.
    StatusController();
    ~StatusController();

    StatusController(const StatusController&) = delete;
    StatusController& operator=(const StatusController&) = delete;

    // `notification` is empty on return when nothing is to be published.
    void handlePostMessage(const std::string& post, std::string& notification);
    // Always leaves a reply: "Error" for anything it cannot serve.
    void handleRequestMessage(const std::string& request, std::string& reply);

    void handlePostedStatus(const StatusMap& values, std::string& notification);
    void handleResetStatus(const StatusKeys& names, std::string& notification);
    void handlePostedEvent(const std::string& name, const std::string& value,
                           std::string& notification);
    void updateSystemTime(uint32_t secondsSinceEpoch);

    void startTimer(const std::string& name);
    void stopTimer(const std::string& name);
    void resetTimer(const std::string& name);
    void restartTimer(const std::string& name);
    void getTimerElapsed(const std::string& name, std::string& reply);
    void getTimerLastStarted(const std::string& name, std::string& reply);
    pavocommon::Stopwatch* getTimer(std::string name);   // null for an empty name

    void setCounterValue(const std::string& name, uint32_t value);
    void getCounterValue(const std::string& name, std::string& reply);
    void incementCounter(const std::string& name, std::string& reply);
    Counter* getCounter(std::string name);   // null for an empty name

    void getClientInfo(std::string& reply);
    void getClientInfoValue(const std::string& name, std::string& reply);
    void getClientInfoValues(const StatusKeys& names, std::string& reply);

private:
    void loadDefaultStatus();
    void applyPostedStatus(const Json::Value& values, std::string& notification);
    // False when the decisive member has the wrong shape; the post is dropped.
    bool dispatchPost(const Json::Value& root, std::string& notification, bool& handled);
    // False when the decisive member has the wrong shape; the reply is "Error".
    bool dispatchRequest(const Json::Value& root, std::string& reply, bool& handled);

    StatusMap mDefaultStatus;
    // Ordered as a StatusMap, and searched by a posted name where it lies in
    // the parsed post, without a copy of it first.
    std::map<std::string, std::string, std::less<>> mStatus;
    // Every post and request is parsed into these: the reader replaces their
    // contents, and the values themselves are not made and freed each time.
    Json::Value mPostDocument;
    Json::Value mRequestDocument;
    std::deque<std::unique_ptr<Counter>> mCounters;                // in order of creation
    std::deque<std::unique_ptr<pavocommon::Stopwatch>> mTimers;    // in order of creation
};
