/*
 * Runs the manager's interface against brokerd instead of the in-process store, with JSON messages
 * over ZeroMQ. On the manager's thread, operations without an answer go out on the post socket,
 * and those that need one go through mRequester and wait for its reply. A second thread blocks in
 * a receive loop and passes brokerd's notifications to the base class, which brings them to the
 * manager's thread and on to the listeners. The post and notify sockets stay on the threads that
 * made them. shutdown() ends the loop, closes the sockets and then terminates the context, in that
 * order.
 */
#include "StatusManagerProxy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zmq.h>

#include "BrokerRequester.h"
#include "JsonText.h"
#include "MessageFraming.h"
#include "StatusProtocol.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace wire = pavo_status::wire;

using Tolvane::AsyncEventAgent0;
using Tolvane::AsyncEventAgent1;
using Tolvane::AsyncEventAgent3;
using Tolvane::SyncEventAgent0;
using Tolvane::SyncEventAgent1;
using Tolvane::SyncRetEventAgent0;
using Tolvane::SyncRetEventAgent1;

namespace {

// The slots are those of the base class: an agent calls through them virtually and so arrives at
// the override here, this time on the manager's thread.
typedef void (StatusManager::*MapSlot)(StatusMap);
typedef void (StatusManager::*KeysSlot)(StatusKeys);
typedef void (StatusManager::*NameSlot)(std::string);

// A notification's value as the listeners get it: strings as they are, other
// JSON values (which no client sends) as their text, so nothing throws.
std::string valueText(const Json::Value& value)
{
    if (value.isString())
        return value.asString();
    if (value.isNull())
        return std::string();
    // JsonCpp turns these into text itself, 5 into "5" and true into "true"; for an object or
    // array its asString would throw, so those are written out as JSON below.
    if (value.isBool() || value.isNumeric())
        return value.asString();
    return wire::writeJson(value);
}

StatusMap objectToMap(const Json::Value& object)
{
    StatusMap values;
    for (auto it = object.begin(); it != object.end(); ++it)
        values[it.name()] = valueText(*it);
    return values;
}

std::string withMember(const char* name, const Json::Value& value)
{
    // Builds the one-member object that requests and posts are made of, the member's name being
    // the command: a timer name "t" becomes {command: "t"}.
    Json::Value root(Json::objectValue);
    root[name] = value;
    return wire::writeJson(root);
}

// Decimal text as a number; anything else is 0.
bool readDecimal(const std::string& text, uint64_t& out)
{
    // Twenty digits are the length of the largest 64-bit value, 18446744073709551615. A 20-digit
    // text above it gets past this test and is caught by ERANGE below.
    if (text.empty() || text.size() > 20)
        return false;
    // strtoull would accept leading blanks and a sign, and turn "-1" into a huge number, so
    // anything but digits is refused first.
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // strtoull sets errno on overflow but does not clear it on success; an old ERANGE would look
    // like a new one.
    errno = 0;
    const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    out = value;
    return true;
}

// Counters are 32 bits wide; a broker that says more is not believed.
uint32_t counterValue(uint64_t value, const std::string& name)
{
    // 4294967295 passes and 4294967296 is refused; a bare cast would turn 4294967297 into a
    // believable 1.
    if (value > UINT32_MAX) {
        KZ_LOG(2, "Counter [%s] value %" PRIu64 " is out of range", name.c_str(), value);
        return 0;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

// Blocks until initSockets has run on the manager's thread, its waits for brokerd included. The
// sockets are thus created where they will later be used, and no public call can overtake the
// set-up.
StatusManagerProxy::StatusManagerProxy(int connectWaitMs)
    : mConnectWaitMs(connectWaitMs),
      mAnsweredAtStart(false),
      mContext(nullptr),
      mPostSocket(nullptr),
      mNotifySocket(nullptr),
      mWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      mStopRequested(false),
      mClosed(false),
      mNotifyConnected(false),
      mReceiveThread("ProcessStatusMessage", 0)
{
    if (mWakeFd < 0)
        KZ_LOG(0, "Failed to create the receive loop's wake event: %s", strerror(errno));
    (new SyncEventAgent0<StatusManagerProxy>(this, &StatusManagerProxy::initSockets))
        ->send(dispatcher());
}

StatusManagerProxy::~StatusManagerProxy()
{
    // Order matters: the receive loop must have ended before its thread is shut down, and it polls
    // mWakeFd, so the descriptor is closed last.
    shutdown();
    mReceiveThread.shutdown();
    if (mWakeFd >= 0)
        close(mWakeFd);
}

// An early return leaves the members that would have been set later at null. sendRequest, sync and
// sendPost check for that and log a failure, so the process runs on without brokerd.
void StatusManagerProxy::initSockets()
{
    KZ_LOG(7, "Creating ZMQ context");
    mContext = zmq_ctx_new();
    if (!mContext) {
        KZ_LOG(0, "Failed to create ZMQ context");
        return;
    }
    KZ_LOG(7, "Creating ZMQ sockets");
    // A publisher drops what it sends before the broker's subscription has
    // reached it. The extended publisher speaks the same to the broker and
    // shows us that subscription, so start-up can wait for it.
    mPostSocket = zmq_socket(mContext, ZMQ_XPUB);
    if (!mPostSocket) {
        KZ_LOG(0, "Failed to create post socket");
        return;
    }
    // Posts still queued at close get a bounded time to leave.
    const int linger = kPostLingerMs;
    zmq_setsockopt(mPostSocket, ZMQ_LINGER, &linger, sizeof linger);
    KZ_LOG(7, "Connecting post socket");
    if (zmq_connect(mPostSocket, wire::kPostConnect) != 0) {
        KZ_LOG(0, "Failed to connect post socket");
        return;
    }
    mRequester.reset(new BrokerRequester(mContext, wire::kStatusRequestConnect));
    if (!mRequester->open())
        return;

    // Listening starts before the broker is reached, so that the
    // subscription is on its way by the time the process goes on.
    processStatusMessages();

    KZ_LOG(5, "Attempting to connect to brokerd");
    // Whoever waits for the broker to come up waits as long for its answer;
    // a short connect wait still leaves a broker that listens the time of a
    // request to answer.
    mAnsweredAtStart =
        mRequester->sync(std::max(mConnectWaitMs, BrokerRequester::kDefaultWaitMs), mConnectWaitMs);
    if (mAnsweredAtStart) {
        KZ_LOG(5, "Connection to brokerd successful");
        // The broker binds its post and notify ports before it answers, so
        // both connections follow within a reconnect interval. A broker that
        // came late may have taken the request socket's first and not yet
        // the others.
        waitForPostSubscriber(kPostReadyWaitMs);
        if (!waitForNotifications(kNotifyReadyWaitMs))
            KZ_LOG(2, "brokerd's notifications have not reached us after %d ms; those it sends until they do are lost",
                   kNotifyReadyWaitMs);
    } else {
        KZ_LOG(2, "Issue connecting to brokerd");
    }
    KZ_LOG(6, "Sending Sync on post socket");
    sendPost(wire::kSync);
}

const char* StatusManagerProxy::requestEndpoint()
{
    return wire::kStatusRequestConnect;
}

bool StatusManagerProxy::waitForPostSubscriber(int waitMs)
{
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    zmq_pollitem_t item = {mPostSocket, 0, ZMQ_POLLIN, 0};
    for (;;) {
        const long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
        // The remainder is worked out afresh on each pass, so interrupts and unrelated messages do
        // not stretch the wait: of 100 ms with 30 spent, 70 are left. A negative timeout would
        // make zmq_poll wait without end, hence no poll once the time is up.
        const long long left = waitMs - spent;
        const int ready = left > 0 ? zmq_poll(&item, 1, static_cast<long>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            KZ_LOG(2, "brokerd has not subscribed to our posts after %lld ms (%s); posts until it does are lost",
                   spent, ready < 0 ? strerror(errno) : "time-out");
            return false;
        }
        // Subscription messages: 1 (subscribe) or 0 (unsubscribe), then the prefix.
        char message[64];
        // Does not wait, since the next pass can poll again. Just the first byte counts, so a
        // prefix cut off at the buffer's end does not matter.
        const int size = zmq_recv(mPostSocket, message, sizeof message, ZMQ_DONTWAIT);
        if (size >= 1 && message[0] == 1) {
            KZ_LOG(7, "brokerd subscribed to our posts after %lld ms", spent);
            return true;
        }
    }
}

bool StatusManagerProxy::waitForNotifications(int waitMs)
{
    std::unique_lock<std::mutex> lock(mNotifyLock);
    // The predicate returns at once when the handshake came before this call and ignores wake-ups
    // without cause; on a time-out the result is the flag as it then stands.
    return mNotifyChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return mNotifyConnected; });
}

void StatusManagerProxy::markNotifyConnected()
{
    // The flag changes under the lock, so a waiter cannot test it and then miss the notification.
    // It is not cleared again: it tells of the first connection, not of the present state.
    std::lock_guard<std::mutex> guard(mNotifyLock);
    mNotifyConnected = true;
    mNotifyChanged.notify_all();
}

// ---------------------------------------------------------------------------
// Notifications

namespace {

// An inproc name is local to its ZeroMQ context, and each proxy makes a context of its own, so two
// proxies in one process do not collide.
const char kNotifyMonitor[] = "inproc://notify-handshake";

// A monitor of the notify socket's handshakes, read on the receive thread;
// null (logged) when it cannot be made.
void* monitorHandshakes(void* context, void* socket)
{
    // Has to happen before the socket connects, as a handshake from before the monitor exists is
    // not reported. The socket publishes its events on the inproc address, and the pair socket
    // made next is the reading end, which the caller closes.
    if (zmq_socket_monitor(socket, kNotifyMonitor, ZMQ_EVENT_HANDSHAKE_SUCCEEDED) != 0) {
        KZ_LOG(0, "Failed to monitor the notify socket: %s", zmq_strerror(errno));
        return nullptr;
    }
    void* monitor = zmq_socket(context, ZMQ_PAIR);
    const int linger = 0;
    if (monitor)
        zmq_setsockopt(monitor, ZMQ_LINGER, &linger, sizeof linger);
    if (!monitor || zmq_connect(monitor, kNotifyMonitor) != 0) {
        KZ_LOG(0, "Failed to read the notify socket's monitor: %s", zmq_strerror(errno));
        if (monitor)
            zmq_close(monitor);
        zmq_socket_monitor(socket, nullptr, 0);
        return nullptr;
    }
    return monitor;
}

// Whether the monitor's next event (two frames: event and value, then the
// address) is a handshake that succeeded.
bool handshakeSucceeded(void* monitor)
{
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    bool succeeded = false;
    // The first frame holds a 16-bit event number and a 32-bit value, 6 bytes in all; two are
    // enough for this test. memcpy is used because the frame's data need not be aligned for a
    // uint16_t.
    if (zmq_msg_recv(&frame, monitor, ZMQ_DONTWAIT) >= 2) {
        uint16_t event = 0;
        memcpy(&event, zmq_msg_data(&frame), sizeof event);
        succeeded = event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED;
    }
    // Takes the rest of the event, the address frame, so that the next read starts at an event
    // again.
    while (zmq_msg_more(&frame) && zmq_msg_recv(&frame, monitor, ZMQ_DONTWAIT) >= 0) {
    }
    zmq_msg_close(&frame);
    return succeeded;
}

} // namespace

void StatusManagerProxy::processStatusMessages()
{
    // Called from initSockets, this hands itself to the receive thread and returns, so start-up
    // goes on. There it stays in the loop until shutdown, and what is queued to that thread
    // meanwhile waits; closeReceiveSide counts on this.
    if (!mReceiveThread.isThreadCurrent()) {
        (new AsyncEventAgent0<StatusManagerProxy>(this, &StatusManagerProxy::processStatusMessages))
            ->send(&mReceiveThread);
        return;
    }
    KZ_LOG(7, "Creating notify socket");
    mNotifySocket = zmq_socket(mContext, ZMQ_SUB);
    if (!mNotifySocket) {
        KZ_LOG(0, "Failed to create notify socket");
        return;
    }
    const int linger = 0;
    zmq_setsockopt(mNotifySocket, ZMQ_LINGER, &linger, sizeof linger);
    // The broker publishes to the subscribers it has: what it sends before
    // this connection is up is lost. Start-up waits for its handshake, told
    // by a monitor; the subscription leaves right behind it.
    void* monitor = monitorHandshakes(mContext, mNotifySocket);
    if (!monitor)
        markNotifyConnected();   // nothing would tell: no one waits for it
    KZ_LOG(7, "Connecting notify socket");
    if (zmq_connect(mNotifySocket, wire::kNotifyConnect) != 0)
        KZ_LOG(0, "Failed to connect mNotifySocket");
    KZ_LOG(7, "Setting notify socket options");
    if (zmq_setsockopt(mNotifySocket, ZMQ_SUBSCRIBE, "", 0) != 0)
        KZ_LOG(0, "Failed to zmq_setsockopt mNotifySocket");

    KZ_LOG(7, "Beginning poll for messages on notify socket");
    while (!mStopRequested) {
        KZ_LOG(6, "Polling for messages on notify socket");
        // Built anew on each pass, because the monitor drops out after the handshake. With a wake
        // event and a monitor the slots are 0 notify, 1 wake and 2 monitor; afterwards itemCount
        // is 2. Without a wake event the monitor takes slot 1.
        zmq_pollitem_t items[3] = {{mNotifySocket, 0, ZMQ_POLLIN, 0}};
        int itemCount = 1;
        const int wake = mWakeFd >= 0 ? itemCount++ : -1;
        if (wake >= 0)
            items[wake] = {nullptr, mWakeFd, ZMQ_POLLIN, 0};
        const int watch = monitor ? itemCount++ : -1;
        if (watch >= 0)
            items[watch] = {monitor, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(items, itemCount, -1) < 0) {
            if (errno == EINTR)
                continue;
            KZ_LOG(0, "Polling the notify socket failed, errno = %d (%s); no more notifications",
                   errno, strerror(errno));
            break;
        }
        if (wake >= 0 && (items[wake].revents & ZMQ_POLLIN))
            break;
        // Other monitor events leave the monitor in place. After the first success it is stopped
        // and closed, and start-up, waiting in waitForNotifications, is released.
        if (watch >= 0 && (items[watch].revents & ZMQ_POLLIN) && handshakeSucceeded(monitor)) {
            KZ_LOG(7, "Notify socket connected to brokerd");
            zmq_socket_monitor(mNotifySocket, nullptr, 0);
            zmq_close(monitor);
            monitor = nullptr;
            markNotifyConnected();
        }
        if (!(items[0].revents & ZMQ_POLLIN))
            continue;
        std::string text;
        if (wire::receiveMessage(mNotifySocket, text, "Brokerd") != wire::ReceiveResult::Ok) {
            KZ_LOG(2, "Failed to receive valid message from Brokerd!");
        } else if (text == wire::kSync) {
            KZ_LOG(6, "Received Sync on notify socket");
        } else {
            handleNotifyMessage(text);
        }
    }
    // Still there when no handshake succeeded. It belongs to mContext too, and zmq_ctx_term would
    // block while it is open.
    if (monitor)
        zmq_close(monitor);
    zmq_close(mNotifySocket);
    mNotifySocket = nullptr;
}

// Runs on the receive thread; handleStatusUpdate and handleEventUpdate move the work to the
// manager's thread themselves. A message such as {kStatusUpdate: {"a": "1", "b": "2"}} becomes one
// update with two values, while each member of an events object becomes an event of its own.
void StatusManagerProxy::handleNotifyMessage(const std::string& text)
{
    KZ_LOG(6, "Handling notify message [%s]", text.c_str());
    Json::Value root;
    if (!wire::parseJson(text, root) || !root.isObject()) {
        KZ_LOG(0, "Failed to parse buf [%s]", text.c_str());
        return;
    }
    const Json::Value* statuses = wire::findMember(root, wire::kStatusUpdate);
    if (statuses && statuses->isObject()) {
        handleStatusUpdate(objectToMap(*statuses));
        return;
    }
    const Json::Value* events = wire::findMember(root, wire::kEventUpdate);
    if (events && events->isObject()) {
        for (auto it = events->begin(); it != events->end(); ++it)
            handleEventUpdate(it.name(), valueText(*it));
        return;
    }
    KZ_LOG(2, "Unhandled notify message [%s]", text.c_str());
}

// ---------------------------------------------------------------------------
// Requests and posts (manager thread)

bool StatusManagerProxy::sendRequest(const std::string& request, std::string& reply, int timeoutMs)
{
    if (!mRequester) {
        KZ_LOG(0, "Failed to send command [%s]", request.c_str());
        return false;
    }
    return mRequester->request(request, reply, timeoutMs);
}

void StatusManagerProxy::sendPost(std::string text)
{
    KZ_LOG(6, "Sending post message [%s]", text.c_str());
    // One way: a failure ends in the log, and callers of the posting operations are not told.
    if (!mPostSocket || !wire::sendMessage(mPostSocket, text))
        KZ_LOG(0, "Failed to send command [%s]", text.c_str());
}

bool StatusManagerProxy::requestObject(const std::string& request, const char* failure,
                                       std::string& reply)
{
    if (!sendRequest(request, reply, -1)) {
        KZ_LOG(0, "%s", failure);
        return false;
    }
    // An empty reply is logged but still counts as answered; requestNumber then turns it into 0,
    // as readDecimal refuses empty text.
    if (reply.empty())
        KZ_LOG(2, "Empty response from Brokerd!");
    return true;
}

// 0 is returned for a failed request, for a reply that is no number and for a true zero; the log
// tells them apart, the caller cannot.
uint64_t StatusManagerProxy::requestNumber(const std::string& request, const char* failure)
{
    std::string reply;
    if (!requestObject(request, failure, reply))
        return 0;
    uint64_t value = 0;
    if (!readDecimal(reply, value)) {
        KZ_LOG(2, "Reply [%s] to [%s] is not a number", reply.c_str(), request.c_str());
        return 0;
    }
    return value;
}

bool StatusManagerProxy::sync(int timeoutMs)
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, bool, int>(this, &StatusManager::sync,
                                                                 timeoutMs))
            ->send(dispatcher());
    }
    if (!mRequester) {
        KZ_LOG(0, "Failed to send command [%s]", wire::kSync);
        return false;
    }
    return mRequester->sync(timeoutMs);
}

StatusMap StatusManagerProxy::getClientInfo()
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent0<StatusManager, StatusMap>(this, &StatusManager::getClientInfo))
            ->send(dispatcher());
    }
    std::string reply;
    // The argument is the text "null" as a JSON string, not a JSON null. A failure gives an empty
    // map, which registerForStatus passes on as a first callback without values.
    if (!requestObject(withMember(wire::kGetClientInfo, "null"),
                       "Failed to send getClientInfo request to Brokerd", reply))
        return StatusMap();
    Json::Value root;
    if (!wire::parseJson(reply, root) || !root.isObject()) {
        KZ_LOG(0, "Failed to parse buf [%s]", reply.c_str());
        return StatusMap();
    }
    return objectToMap(root);
}

std::string StatusManagerProxy::getClientInfoValue(const std::string& key)
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, std::string, const std::string&>(
                    this, &StatusManager::getClientInfoValue, key))
            ->send(dispatcher());
    }
    KZ_LOG(7, "Status value for status key[%s] requested", key.c_str());
    std::string reply;
    if (!sendRequest(withMember(wire::kGetClientInfoValue, key), reply, -1)) {
        KZ_LOG(0, "Failed to send getClientInfoValue [%s] request to Brokerd", key.c_str());
        return std::string();
    }
    if (reply.empty())
        KZ_LOG(2, "Empty response from Brokerd!");
    Json::Value root;
    if (!wire::parseJson(reply, root) || !root.isObject()) {
        KZ_LOG(0, "Failed to parse buf [%s]", reply.c_str());
        return std::string();
    }
    const Json::Value* value = wire::findMember(root, wire::kStatusValue);
    const std::string text = value ? valueText(*value) : std::string();
    KZ_LOG(7, "Received requested status value, status[%s] = value[%s]", key.c_str(), text.c_str());
    return text;
}

StatusMap StatusManagerProxy::getClientInfoValues(const StatusKeys& keys)
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, StatusMap, const StatusKeys&>(
                    this, &StatusManager::getClientInfoValues, keys))
            ->send(dispatcher());
    }
    KZ_LOG(7, "Status value for %u status keys requested", static_cast<unsigned>(keys.size()));
    // Created as an array, so an empty key list is sent as [] and not as null.
    Json::Value list(Json::arrayValue);
    unsigned index = 0;
    for (const std::string& key : keys) {
        KZ_LOG(7, "Key[%u] = [%s]", index++, key.c_str());
        list.append(key);
    }
    std::string reply;
    if (!requestObject(withMember(wire::kGetClientInfoValues, list),
                       "Failed to send getClientInfoValues request to Brokerd", reply))
        return StatusMap();
    Json::Value root;
    if (!wire::parseJson(reply, root) || !root.isObject()) {
        KZ_LOG(0, "Failed to parse buf [%s]", reply.c_str());
        return StatusMap();
    }
    StatusMap values = objectToMap(root);
    if (KZ_LOG_ON(7)) {
        KZ_LOG(7, "Received requested status value pairs for %u status keys",
               static_cast<unsigned>(values.size()));
        index = 0;
        for (const auto& entry : values)
            KZ_LOG(7, "Pair[%u]: Key[%s] = [%s]", index++, entry.first.c_str(), entry.second.c_str());
    }
    return values;
}

uint64_t StatusManagerProxy::getTimerElapsed(const std::string& name)
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint64_t, const std::string&>(
                    this, &StatusManager::getTimerElapsed, name))
            ->send(dispatcher());
    }
    // The base class's own timers stay out of this: the figure is brokerd's.
    // getTimerElapsedSeconds reaches this override through its virtual call.
    return requestNumber(withMember(wire::kGetTimerElapsed, name),
                         "Failed to send getTimerElapsed request to Brokerd");
}

uint64_t StatusManagerProxy::getTimerLastStarted(const std::string& name)
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint64_t, const std::string&>(
                    this, &StatusManager::getTimerLastStarted, name))
            ->send(dispatcher());
    }
    return requestNumber(withMember(wire::kGetTimerLastStarted, name),
                         "Failed to send getTimerLastStarted request to Brokerd");
}

uint32_t StatusManagerProxy::getCounterValue(const std::string& name)
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint32_t, const std::string&>(
                    this, &StatusManager::getCounterValue, name))
            ->send(dispatcher());
    }
    return counterValue(requestNumber(withMember(wire::kGetCounterValue, name),
                                      "Failed to send getCounterValue request to Brokerd"),
                        name);
}

uint32_t StatusManagerProxy::incrementCounter(const std::string& name)
{
    if (!dispatcher()->isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint32_t, const std::string&>(
                    this, &StatusManager::incrementCounter, name))
            ->send(dispatcher());
    }
    // A request and not a post, because the caller needs the new value. A result of 0 does not
    // show whether brokerd has counted.
    return counterValue(requestNumber(withMember(wire::kIncrementCounter, name),
                                      "Failed to send incrementCounter request to Brokerd"),
                        name);
}

void StatusManagerProxy::updateSystemTime(uint32_t secondsSinceEpoch)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new SyncEventAgent1<StatusManager, uint32_t>(this, &StatusManager::updateSystemTime,
                                                     secondsSinceEpoch))
            ->send(dispatcher());
        return;
    }
    // The clock is not set by this process. The caller's wait ends when the post is handed to the
    // socket, not when brokerd has acted on it.
    sendPost(withMember(wire::kUpdateSystemTime, Json::Value(Json::UInt(secondsSinceEpoch))));
}

void StatusManagerProxy::startTimer(std::string name)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(
             this, static_cast<NameSlot>(&StatusManager::startTimer), name))
            ->send(dispatcher());
        return;
    }
    sendPost(withMember(wire::kStartTimer, name));
}

void StatusManagerProxy::stopTimer(std::string name)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(
             this, static_cast<NameSlot>(&StatusManager::stopTimer), name))
            ->send(dispatcher());
        return;
    }
    sendPost(withMember(wire::kStopTimer, name));
}

void StatusManagerProxy::resetTimer(std::string name)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(
             this, static_cast<NameSlot>(&StatusManager::resetTimer), name))
            ->send(dispatcher());
        return;
    }
    sendPost(withMember(wire::kResetTimer, name));
}

void StatusManagerProxy::restartTimer(std::string name)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(
             this, static_cast<NameSlot>(&StatusManager::restartTimer), name))
            ->send(dispatcher());
        return;
    }
    sendPost(withMember(wire::kRestartTimer, name));
}

void StatusManagerProxy::setCounterValue(std::string name, uint32_t value)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent2<StatusManager, std::string, uint32_t>(
             this, &StatusManager::setCounterValue, name, value))
            ->send(dispatcher());
        return;
    }
    // An object inside the command carries both parts: counter "c" set to 3 is sent as
    // {kSetCounterValue: {"c": 3}}.
    Json::Value counter(Json::objectValue);
    counter[name] = Json::UInt(value);
    sendPost(withMember(wire::kSetCounterValue, counter));
}

void StatusManagerProxy::postStatus(StatusMap values)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, StatusMap>(
             this, static_cast<MapSlot>(&StatusManager::postStatus), values))
            ->send(dispatcher());
        return;
    }
    // Sent unfiltered, as nothing is compared with a local store. Listeners in this process are
    // not told here either; they hear of the change when brokerd's notification comes in.
    Json::Value object(Json::objectValue);
    for (const auto& entry : values)
        object[entry.first] = entry.second;
    sendPost(withMember(wire::kPostStatus, object));
}

void StatusManagerProxy::resetStatus(StatusKeys keys)
{
    if (!dispatcher()->isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, StatusKeys>(
             this, static_cast<KeysSlot>(&StatusManager::resetStatus), keys))
            ->send(dispatcher());
        return;
    }
    Json::Value list(Json::arrayValue);
    unsigned index = 0;
    for (const std::string& key : keys) {
        KZ_LOG(7, "Key[%u] = [%s]", index++, key.c_str());
        list.append(key);
    }
    sendPost(withMember(wire::kResetStatus, list));
}

void StatusManagerProxy::postEvent(std::string name, std::string value, uint32_t delayMs)
{
    if (!dispatcher()->isThreadCurrent()) {
        // The delay is served in the dispatcher's queue before the agent runs. It is not part of
        // the message, so posts made after a delayed event can leave before it.
        auto* agent = new AsyncEventAgent3<StatusManager, std::string, std::string, uint32_t>(
            this, &StatusManager::postEvent, name, value, delayMs);
        if (delayMs > 0)
            agent->sendTimed(dispatcher(), delayMs);
        else
            agent->send(dispatcher());
        return;
    }
    Json::Value event(Json::objectValue);
    event[name] = value;
    sendPost(withMember(wire::kPostEvent, event));
}

// ---------------------------------------------------------------------------
// Shutdown

void StatusManagerProxy::shutdown()
{
    {
        // Both an explicit call and the destructor come through here; the flag lets the first do
        // the work. A second caller returns at once, without waiting for the first to finish.
        std::lock_guard<std::mutex> guard(mShutdownLock);
        if (mClosed)
            return;
        mClosed = true;
    }
    // Set before the wake event is written: the flag ends a loop that is between polls, the event
    // one that sleeps in zmq_poll.
    mStopRequested = true;
    if (mWakeFd >= 0) {
        // An eventfd takes writes of 8 bytes, added to its counter. The loop does not read it
        // back, so it stays readable even if the loop gets to its poll later.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(mWakeFd, &one, sizeof one);
    }
    // Queued behind the receive loop: returns once the loop has closed its socket.
    (new SyncEventAgent0<StatusManagerProxy>(this, &StatusManagerProxy::closeReceiveSide))
        ->send(&mReceiveThread);
    (new SyncEventAgent0<StatusManagerProxy>(this, &StatusManagerProxy::closeManagerSockets))
        ->send(dispatcher());
    if (mContext) {
        // Returns once queued posts have left, or the post linger is over.
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        // zmq_ctx_term blocks while a socket of the context is open, which is why both closing
        // steps come first.
        zmq_ctx_term(mContext);
        mContext = nullptr;
        const long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
        if (spent >= kPostLingerMs)
            KZ_LOG(2, "Closing the broker connection took %lld ms: posts brokerd had not taken by then are lost",
                   spent);
    }
    mReceiveThread.removeAgentsByReceiver(this);
}

void StatusManagerProxy::closeReceiveSide()
{
    // The loop has ended and closed the notify socket when this runs; if it
    // never started, there is nothing to close.
    if (mNotifySocket) {
        zmq_close(mNotifySocket);
        mNotifySocket = nullptr;
    }
}

void StatusManagerProxy::closeManagerSockets()
{
    // Calls still queued are dropped first, so none runs against closed sockets. This happens on
    // the manager's thread, where the sockets were made.
    dispatcher()->removeAgentsByReceiver(this);
    // Null from here on: later calls find no requester and no post socket, log that and return
    // their empty results.
    mRequester.reset();
    if (mPostSocket) {
        zmq_close(mPostSocket);
        mPostSocket = nullptr;
    }
}
