#pragma once

#include <memory>
#include <string>

#include "ISettingsManager.h"
#include "kz/Supports.h"
#include "kz/EventDispatcher.h"

class BrokerRequester;

namespace pavo_localui {

// The settings manager of the box's processes: every operation is a request
// to brokerd's setting port, which keeps the settings file. A change the
// broker accepts reaches every process as a status notification under the
// setting's key.
//
// Threads: Get, Set, Reset, Save and shutdown run on the proxy's own thread
// "SettingsManagerProxy" (handed there synchronously from any other), so the
// requests of the process take turns on one request socket. Init runs on the
// caller's thread.
//
// Waits: construction waits for the broker to answer, at most
// kConnectWaitMs; each request waits at most BrokerRequester::kDefaultWaitMs
// and then fails. A restarted broker is reached again by the next request.
class SettingsManagerProxy final : public KZCOM::Supports<ISettingsManager>
{
public:
    static constexpr int kConnectWaitMs = 30000;

    SettingsManagerProxy();

    bool Init() override;   // true: everything was prepared at construction
    // True with the broker's value ("" for a key it does not hold).
    bool Get(const std::string& key, std::string& value) override;
    bool Set(const std::string& key, const std::string& value) override;   // true on "Success"
    bool Reset() override;
    bool Save() override;
    void shutdown() override;   // (sync) closes the connection once

    // (sync) True when the broker answered "SyncAck" within timeoutMs (< 0:
    // the default request wait).
    bool sync(int timeoutMs);

private:
    ~SettingsManagerProxy() override;   // only Release() deletes

    void initSockets();
    bool sendRequest(const std::string& request, std::string& reply, int timeoutMs);
    // A bare-word request answered "Success"; false (logged) otherwise.
    bool simpleRequest(const char* request, const char* sendFailure, const char* refused);
    void doShutdown();

    void* mContext;
    std::unique_ptr<BrokerRequester> mRequester;   // on mThread only
    bool mClosed;                                  // on mThread only
    Tolvane::EventThread mThread;                  // declared last: stopped first
};

} // namespace pavo_localui
