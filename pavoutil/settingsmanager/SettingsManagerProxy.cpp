/*
 * Turns each settings call into one text request to brokerd and the reply into a bool. A public
 * call from another thread sends itself to mThread and blocks for the result, so the requester and
 * the closed flag are touched on that thread alone and need no lock. Construction sets up the
 * context and the requester; shutdown takes both down, and later requests then fail at once.
 */
#include "SettingsManagerProxy.h"

#include <zmq.h>

#include "BrokerRequester.h"
#include "JsonText.h"
#include "StatusProtocol.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Mutex.h"

KZ_LOG_MODULE()

namespace wire = pavo_status::wire;

using Tolvane::SyncEventAgent0;
using Tolvane::SyncRetEventAgent0;
using Tolvane::SyncRetEventAgent1;
using Tolvane::SyncRetEventAgent2;

namespace pavo_localui {

// The send is synchronous, so initSockets has finished when the constructor returns. A failure
// there is only logged; the object still exists and its requests return false if no requester was
// made.
SettingsManagerProxy::SettingsManagerProxy()
    : mContext(nullptr), mClosed(false), mThread("SettingsManagerProxy", 0)
{
    (new SyncEventAgent0<SettingsManagerProxy>(this, &SettingsManagerProxy::initSockets))
        ->send(&mThread);
}

SettingsManagerProxy::~SettingsManagerProxy()
{
    // The connection is closed before the thread stops, because doShutdown has to run on that
    // thread.
    shutdown();
    mThread.shutdown();
}

void SettingsManagerProxy::initSockets()
{
    KZ_LOG(7, "Creating ZMQ context");
    mContext = zmq_ctx_new();
    if (!mContext) {
        KZ_LOG(0, "Failed to create ZMQ context");
        return;
    }
    // The requester stays set even when open() fails, so later requests still go to it instead of
    // stopping at the null check.
    mRequester.reset(new BrokerRequester(mContext, wire::kSettingRequestConnect));
    if (!mRequester->open())
        return;
    KZ_LOG(5, "Attempting to connect to brokerd");
    // This already runs on mThread, so sync does the work directly. A missing answer is not final:
    // the requester is kept for later requests.
    if (sync(kConnectWaitMs))
        KZ_LOG(5, "Connection to brokerd successful");
    else
        KZ_LOG(2, "Issue connecting to brokerd");
}

bool SettingsManagerProxy::sendRequest(const std::string& request, std::string& reply,
                                       int timeoutMs)
{
    // Null when no context could be created, or after doShutdown.
    if (!mRequester) {
        KZ_LOG(0, "Failed to send command [%s]", request.c_str());
        return false;
    }
    return mRequester->request(request, reply, timeoutMs);
}

bool SettingsManagerProxy::sync(int timeoutMs)
{
    // On the second entry, now on mThread, this test fails and the body below runs; the other
    // operations use the same pattern.
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<SettingsManagerProxy, bool, int>(
                    this, &SettingsManagerProxy::sync, timeoutMs))
            ->send(&mThread);
    }
    if (!mRequester) {
        KZ_LOG(0, "Failed to send command [%s]", wire::kSync);
        return false;
    }
    return mRequester->sync(timeoutMs);
}

bool SettingsManagerProxy::Init()
{
    // True even when initSockets got no answer; a caller learns about the connection from its
    // first request.
    return true;
}

bool SettingsManagerProxy::Get(const std::string& key, std::string& value)
{
    // The agent carries references to the caller's strings, which stay valid because the caller is
    // blocked until send returns.
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent2<SettingsManagerProxy, bool, const std::string&, std::string&>(
                    this, &SettingsManagerProxy::Get, key, value))
            ->send(&mThread);
    }
    Json::Value request(Json::objectValue);
    request[wire::kGet] = key;
    std::string reply;
    if (!sendRequest(wire::writeJson(request), reply, -1)) {
        KZ_LOG(0, "Failed to send Get request to Brokerd");
        return false;
    }
    Json::Value root;
    const Json::Value* setting = nullptr;
    if (wire::parseJson(reply, root))
        setting = wire::findMember(root, wire::kSettingValue);
    // Only a string answers a Get; anything else is not the broker speaking.
    if (!setting || !setting->isString()) {
        KZ_LOG(0, "Failed to parse reponse [%s] when fetching value of setting [%s]",
               reply.c_str(), key.c_str());
        return false;
    }
    // Written only after every check, so a caller's preset value survives a failed Get.
    value = setting->asString();
    return true;
}

bool SettingsManagerProxy::Set(const std::string& key, const std::string& value)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent2<SettingsManagerProxy, bool, const std::string&,
                                       const std::string&>(this, &SettingsManagerProxy::Set, key,
                                                           value))
            ->send(&mThread);
    }
    Json::Value request(Json::objectValue);
    // Nests the pair: setting Language to Common.Spanish sends an object whose kSet member is an
    // object with Language as its one key.
    request[wire::kSet][key] = value;
    std::string reply;
    if (!sendRequest(wire::writeJson(request), reply, -1)) {
        KZ_LOG(0, "Failed to send Set request to Brokerd");
        return false;
    }
    // The reply is compared as plain text, not parsed. Here the broker did answer but refused; no
    // answer at all ends in the branch above.
    if (reply != wire::kSuccess) {
        KZ_LOG(0, "Failed to set setting [%s] to value [%s]", key.c_str(), value.c_str());
        return false;
    }
    return true;
}

// Does not hand itself over, so it must be called on mThread; Reset and Save see to that first.
bool SettingsManagerProxy::simpleRequest(const char* request, const char* sendFailure,
                                         const char* refused)
{
    std::string reply;
    if (!sendRequest(request, reply, -1)) {
        KZ_LOG(0, "%s", sendFailure);
        return false;
    }
    if (reply != wire::kSuccess) {
        KZ_LOG(0, "%s", refused);
        return false;
    }
    return true;
}

bool SettingsManagerProxy::Reset()
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent0<SettingsManagerProxy, bool>(this, &SettingsManagerProxy::Reset))
            ->send(&mThread);
    }
    return simpleRequest(wire::kReset, "Failed to send Reset request to Brokerd",
                         "Failed to apply settings reset");
}

bool SettingsManagerProxy::Save()
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent0<SettingsManagerProxy, bool>(this, &SettingsManagerProxy::Save))
            ->send(&mThread);
    }
    return simpleRequest(wire::kSave, "Failed to send Save request to Brokerd",
                         "Failed to save settings to disk");
}

void SettingsManagerProxy::shutdown()
{
    (new SyncEventAgent0<SettingsManagerProxy>(this, &SettingsManagerProxy::doShutdown))
        ->send(&mThread);
}

void SettingsManagerProxy::doShutdown()
{
    // The destructor calls shutdown again after an explicit one; the second run ends here.
    if (mClosed)
        return;
    mClosed = true;
    // The requester goes before the context, because zmq_ctx_term blocks while a socket of the
    // context is still open.
    mRequester.reset();
    if (mContext) {
        zmq_ctx_term(mContext);
        mContext = nullptr;
    }
    mThread.removeAgentsByReceiver(this);
}

} // namespace pavo_localui
