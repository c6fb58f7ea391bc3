/*
 * Holds the broker's table of named status strings, its named stopwatches and its counters, and
 * turns JSON posts and requests into changes and answers. A post goes through handlePostMessage
 * and dispatchPost to one operation, which leaves behind the text to publish, or an empty string
 * when nobody needs to hear of it. A request goes through handleRequestMessage and dispatchRequest
 * the same way, but ends with a reply, the error text included. Only getInstance takes a lock: the
 * tables and the two reused parse documents are unguarded, so posts and requests must be handled
 * one at a time, as the hub's single thread does.
 */
#include "StatusController.h"

#include "JsonText.h"
#include "SettingNames.h"
#include "StatusNames.h"
#include "StatusProtocol.h"
#include "pavocommon/Stopwatch.h"
#include "kz/SystemClock.h"

#include "kz/Log.h"
#include "kz/Mutex.h"

#include <cinttypes>
#include <cstring>
#include <string_view>

KZ_LOG_MODULE()

namespace wire = pavo_status::wire;

namespace {

// Shapes of the members that carry names and values. Anything else in a
// message is refused as a whole rather than half applied.
bool isStringObject(const Json::Value& value)
{
    // An object without members passes, so an empty status post counts as handled and changes
    // nothing.
    if (!value.isObject())
        return false;
    for (Json::Value::const_iterator it = value.begin(); it != value.end(); ++it) {
        if (!it->isString())
            return false;
    }
    return true;
}

bool isStringArray(const Json::Value& value)
{
    if (!value.isArray())
        return false;
    for (const Json::Value& item : value) {
        if (!item.isString())
            return false;
    }
    return true;
}

// The caller must have checked the array with isStringArray first. Order and duplicates are kept
// here; the users of the list collapse duplicates by writing into a map or a JSON object.
StatusController::StatusKeys toKeys(const Json::Value& array)
{
    StatusController::StatusKeys keys;
    for (const Json::Value& item : array)
        keys.push_back(item.asString());
    return keys;
}

// The first member of an object in name order, warning when it has company.
// Null for an object without members.
const Json::Value* firstMember(const Json::Value& object, std::string& name, const char* warning)
{
    // The result points into the object, so it is good only until the document is parsed into
    // again. When null is returned, name is left as it was.
    if (object.empty())
        return nullptr;
    if (object.size() > 1)
        KZ_LOG(2, "%s", warning);
    Json::Value::const_iterator first = object.begin();
    name = first.name();
    return &*first;
}

// The start of a notification, {"member":{ , written as writeJson would.
void openNotification(std::string& out, const char* member)
{
    // The member name is copied without escaping, so it must be plain text such as the wire
    // constants. Two levels are left open: whoever calls this must append "}}" after the last
    // value.
    out += "{\"";
    out += member;
    out += "\":{";
}

} // namespace

StatusController* StatusController::getInstance()
{
    // The lock covers the construction too, so two first callers cannot build two tables. The
    // constructor must not call getInstance itself, since instance is still null while it runs.
    static Tolvane::Mutex lock;
    static StatusController* instance = nullptr;   // never destroyed
    Tolvane::AutoLock guard(lock);
    if (!instance)
        instance = new StatusController;
    return instance;
}

StatusController::StatusController()
{
    loadDefaultStatus();
}

StatusController::~StatusController() = default;

void StatusController::loadDefaultStatus()
{
    KZ_LOG(5, "Loading in %u default status values", pavo_status::kDefaultStatusCount);
    // The settings loop comes second, so for a key found in both tables the setting's default
    // replaces the status default.
    for (const pavo_status::DefaultStatus& row : pavo_status::kDefaultStatus)
        mDefaultStatus[row.key] = row.value;
    // Every setting is a status too, and starts from the setting's default.
    for (const pavo_settings::DefaultSetting& row : pavo_settings::kDefaultSettings)
        mDefaultStatus[row.key] = row.value;
    // Posting the defaults into the still empty mStatus stores every one of them, so requests find
    // them from the start. mDefaultStatus is kept afterwards as the source for resets.
    std::string dropped;   // no socket is open yet
    handlePostedStatus(mDefaultStatus, dropped);
}

// ---------------------------------------------------------------------------
// Posts

void StatusController::handlePostMessage(const std::string& post, std::string& notification)
{
    KZ_LOG(6, "Handling post message [%s]", post.c_str());
    // The hub passes the same string for post after post and publishes whatever is not empty, so
    // text left from the previous post would go out again.
    notification.clear();
    if (!wire::parseJson(post, mPostDocument)) {
        KZ_LOG(0, "Failed to parse buf [%s]", post.c_str());
        return;
    }
    bool handled = false;
    // False means a known member with a value of the wrong shape; true with handled unset means
    // that nothing in the post was recognised. They differ only in the log, as neither changes any
    // state.
    if (!dispatchPost(mPostDocument, notification, handled)) {
        KZ_LOG(2, "Malformed post message [%s]", post.c_str());
        notification.clear();
        return;
    }
    if (!handled) {
        KZ_LOG(2, "Unhandled post message [%s]", post.c_str());
        return;
    }
    KZ_LOG(6, "Sending notify message [%s] in response to post message [%s]",
           notification.c_str(), post.c_str());
}

bool StatusController::dispatchPost(const Json::Value& root, std::string& notification,
                                    bool& handled)
{
    handled = true;
    // Members are tried in a fixed order and the first one found ends the search: a post that
    // holds both a status and a reset has only its status applied. Each shape is checked in full
    // before the operation runs, so a bad value late in the list cannot leave earlier ones stored.
    if (const Json::Value* values = wire::findMember(root, wire::kPostStatus)) {
        if (!isStringObject(*values))
            return false;
        applyPostedStatus(*values, notification);
        return true;
    }
    if (const Json::Value* names = wire::findMember(root, wire::kResetStatus)) {
        if (!isStringArray(*names))
            return false;
        handleResetStatus(toKeys(*names), notification);
        return true;
    }
    if (const Json::Value* event = wire::findMember(root, wire::kPostEvent)) {
        if (!event->isObject())
            return false;
        std::string name;
        const Json::Value* value =
            firstMember(*event, name, "Expected only one member in PostEvent json object!");
        // An empty event object is reported as unhandled, not as malformed.
        if (!value) {
            handled = false;
            return true;
        }
        if (!value->isString())
            return false;
        handlePostedEvent(name, value->asString(), notification);
        return true;
    }
    if (const Json::Value* seconds = wire::findMember(root, wire::kUpdateSystemTime)) {
        // Negative numbers, strings and values above 4294967295 are refused here, before asUInt
        // could fail on them. From here down the operations leave the notification empty, so
        // clock, timer and counter posts are not announced to subscribers.
        if (!seconds->isUInt())
            return false;
        updateSystemTime(seconds->asUInt());
        return true;
    }
    struct TimerPost {
        const char* member;
        void (StatusController::*operation)(const std::string&);
    };
    static const TimerPost kTimerPosts[] = {
        {wire::kStartTimer, &StatusController::startTimer},
        {wire::kStopTimer, &StatusController::stopTimer},
        {wire::kResetTimer, &StatusController::resetTimer},
        {wire::kRestartTimer, &StatusController::restartTimer},
    };
    // The table order decides when a post names several timer operations: start is found before
    // stop, and only the first is carried out.
    for (const TimerPost& timer : kTimerPosts) {
        if (const Json::Value* name = wire::findMember(root, timer.member)) {
            if (!name->isString())
                return false;
            (this->*timer.operation)(name->asString());
            return true;
        }
    }
    if (const Json::Value* counter = wire::findMember(root, wire::kSetCounterValue)) {
        if (!counter->isObject())
            return false;
        std::string name;
        const Json::Value* value =
            firstMember(*counter, name, "Expected only one member in SetCounter json object!");
        if (!value) {
            handled = false;
            return true;
        }
        if (!value->isUInt())
            return false;
        setCounterValue(name, value->asUInt());
        return true;
    }
    handled = false;
    return true;
}

void StatusController::handlePostedStatus(const StatusMap& values, std::string& notification)
{
    notification.clear();
    Json::Value changed(Json::objectValue);
    // Only real changes are announced. With A=1 and B=2 stored, posting A=1 and B=3 skips A,
    // stores B and puts only B in the notification.
    for (const auto& entry : values) {
        auto stored = mStatus.find(entry.first);
        if (stored != mStatus.end()) {
            if (stored->second == entry.second)
                continue;
            stored->second = entry.second;
        } else {
            // Here stored is end(), which is merely a hint: the entry still lands in its sorted
            // place.
            mStatus.emplace_hint(stored, entry.first, entry.second);
        }
        changed[entry.first] = entry.second;
    }
    if (changed.empty())
        return;
    Json::Value root;
    root[wire::kStatusUpdate] = std::move(changed);
    notification = wire::writeJson(root);
}

// As handlePostedStatus, straight from the parsed post: every post passes
// here, and a map of copies first, or a JSON value for the notification,
// would cost more than the comparison. The text is the one writeJson makes.
void StatusController::applyPostedStatus(const Json::Value& values, std::string& notification)
{
    notification.clear();
    for (Json::Value::const_iterator it = values.begin(); it != values.end(); ++it) {
        const char* begin = nullptr;
        const char* end = nullptr;
        // This relies on isStringObject having passed: getString yields a range only for a string
        // value. Working with the range instead of a C string keeps text after an embedded NUL.
        it->getString(&begin, &end);
        const size_t length = static_cast<size_t>(end - begin);
        const char* keyEnd = nullptr;
        const char* keyBegin = it.memberName(&keyEnd);
        const std::string_view key(keyBegin, static_cast<size_t>(keyEnd - keyBegin));
        KZ_LOG(7, "Adding to map Key [%s] Value [%s]", keyBegin, it->asCString());
        // lower_bound yields either the key's entry or the place where it belongs, so one search
        // serves both the update and the insertion hint. The map's ordering must accept a
        // string_view for this to compile.
        auto stored = mStatus.lower_bound(key);
        if (stored != mStatus.end() && stored->first == key) {
            // The sizes are compared first, so memcmp never reads beyond the stored value.
            if (stored->second.size() == length && memcmp(stored->second.data(), begin, length) == 0)
                continue;
            stored->second.assign(begin, length);
        } else {
            mStatus.emplace_hint(stored, std::string(key), std::string(begin, length));
        }
        // The opening is written only at the first change, so a post that changes nothing leaves
        // the text empty. With A=1 and B=2 stored, posting A=1, B=3 and C=4 skips A, opens the
        // object at B and puts a comma before C.
        if (notification.empty())
            openNotification(notification, wire::kStatusUpdate);
        else
            notification += ',';
        wire::appendJsonString(notification, key.data(), key.size());
        notification += ':';
        wire::appendJsonString(notification, begin, length);
    }
    if (!notification.empty())
        notification += "}}";
}

void StatusController::handleResetStatus(const StatusKeys& names, std::string& notification)
{
    StatusMap values;
    for (const std::string& name : names) {
        auto def = mDefaultStatus.find(name);
        // A name without a default is set to an empty string, not removed, and is added if it was
        // not there. Going through handlePostedStatus means that names already at their default
        // are not announced.
        values[name] = def != mDefaultStatus.end() ? def->second : std::string();
    }
    handlePostedStatus(values, notification);
}

void StatusController::handlePostedEvent(const std::string& name, const std::string& value,
                                         std::string& notification)
{
    // Events are neither stored nor compared with earlier ones, so the same event posted twice is
    // announced twice.
    notification.clear();
    openNotification(notification, wire::kEventUpdate);
    wire::appendJsonString(notification, name.data(), name.size());
    notification += ':';
    wire::appendJsonString(notification, value.data(), value.size());
    notification += "}}";
}

void StatusController::updateSystemTime(uint32_t secondsSinceEpoch)
{
    // The clock follows every post, also before any timer exists. Running
    // timers measure wall-clock time and move with it.
    Tolvane::setSystemClock(secondsSinceEpoch);
}

// ---------------------------------------------------------------------------
// Timers and counters

pavocommon::Stopwatch* StatusController::getTimer(std::string name)
{
    if (name.empty()) {
        KZ_LOG(2, "Timer name is empty");
        return nullptr;
    }
    // Any use of an unknown name creates its timer, even a stop or a query, and no operation here
    // removes one. The list holds pointers to the timers, so a returned pointer stays good when
    // the list grows.
    for (const auto& timer : mTimers) {
        if (timer->getName() == name)
            return timer.get();
    }
    KZ_LOG(7, "Creating new timer");
    mTimers.push_back(std::make_unique<pavocommon::Stopwatch>(std::move(name)));
    return mTimers.back().get();
}

void StatusController::startTimer(const std::string& name)
{
    if (pavocommon::Stopwatch* timer = getTimer(name))
        timer->start();
}

void StatusController::stopTimer(const std::string& name)
{
    if (pavocommon::Stopwatch* timer = getTimer(name))
        timer->stop();
}

void StatusController::resetTimer(const std::string& name)
{
    if (pavocommon::Stopwatch* timer = getTimer(name))
        timer->reset();
}

void StatusController::restartTimer(const std::string& name)
{
    if (pavocommon::Stopwatch* timer = getTimer(name))
        timer->restart();
}

void StatusController::getTimerElapsed(const std::string& name, std::string& reply)
{
    // This answer stands when the name is empty and getTimer returns null.
    reply = "0";
    if (pavocommon::Stopwatch* timer = getTimer(name))
        reply = std::to_string(timer->getElapsedTime());
}

void StatusController::getTimerLastStarted(const std::string& name, std::string& reply)
{
    reply = "0";
    if (pavocommon::Stopwatch* timer = getTimer(name)) {
        const auto& started = timer->getLastStartTime();
        // Microseconds, with the remainder cut off: 2 s and 3500 ns give 2000000 + 3 = 2000003.
        // The cast comes before the multiplication so that it is done in 64 bits whatever the
        // width of tv_sec.
        const int64_t us = static_cast<int64_t>(started.tv_sec) * 1000000 +
                           static_cast<int64_t>(started.tv_nsec) / 1000;
        reply = std::to_string(us);
    }
}

StatusController::Counter* StatusController::getCounter(std::string name)
{
    if (name.empty()) {
        KZ_LOG(2, "Counter name is empty");
        return nullptr;
    }
    // Works as getTimer does: an unknown name gets a counter starting at 0, so merely reading it
    // adds an entry.
    for (const auto& counter : mCounters) {
        if (counter->name == name)
            return counter.get();
    }
    mCounters.push_back(std::make_unique<Counter>(Counter{std::move(name), 0}));
    return mCounters.back().get();
}

void StatusController::setCounterValue(const std::string& name, uint32_t value)
{
    if (Counter* counter = getCounter(name))
        counter->value = value;
}

void StatusController::getCounterValue(const std::string& name, std::string& reply)
{
    reply = "0";
    if (Counter* counter = getCounter(name))
        reply = std::to_string(counter->value);
}

void StatusController::incementCounter(const std::string& name, std::string& reply)
{
    // The reply carries the value after the increment: the first increment of a new name answers
    // "1", while "0" comes back for an empty name or after a wrap.
    reply = "0";
    if (Counter* counter = getCounter(name)) {
        ++counter->value;   // unsigned: wraps to 0 after 4294967295
        reply = std::to_string(counter->value);
    }
}

// ---------------------------------------------------------------------------
// Requests

void StatusController::getClientInfo(std::string& reply)
{
    // Made an object explicitly so that an empty table would be written as {} and not as null.
    Json::Value all(Json::objectValue);
    for (const auto& entry : mStatus)
        all[entry.first] = entry.second;
    reply = wire::writeJson(all);
}

void StatusController::getClientInfoValue(const std::string& name, std::string& reply)
{
    auto stored = mStatus.find(name);
    Json::Value root;
    // An unknown name answers with an empty string, just like a status stored empty, and unlike
    // timers and counters it is not created by asking.
    root[wire::kStatusValue] = stored != mStatus.end() ? stored->second : std::string();
    reply = wire::writeJson(root);
}

void StatusController::getClientInfoValues(const StatusKeys& names, std::string& reply)
{
    Json::Value values(Json::objectValue);
    for (const std::string& name : names) {
        auto stored = mStatus.find(name);
        // The names themselves are the members of the reply, with no enclosing member as in the
        // single-value answer. A name asked for twice appears once.
        values[name] = stored != mStatus.end() ? stored->second : std::string();
    }
    reply = wire::writeJson(values);
}

void StatusController::handleRequestMessage(const std::string& request, std::string& reply)
{
    KZ_LOG(6, "Handling request message [%s]", request.c_str());
    bool handled = false;
    // The reply is not cleared on entry, so each path has to assign it: the operations write their
    // answer, and the three failures write the error text.
    if (!wire::parseJson(request, mRequestDocument)) {
        KZ_LOG(0, "Failed to parse buf [%s]", request.c_str());
        reply = wire::kError;
    } else if (!dispatchRequest(mRequestDocument, reply, handled)) {
        KZ_LOG(0, "Malformed request message [%s]", request.c_str());
        reply = wire::kError;
    } else if (!handled) {
        KZ_LOG(0, "Unhandled command [%s]", request.c_str());
        reply = wire::kError;
    }
    KZ_LOG(6, "Replying with message [%s] in response to request message [%s]",
           reply.c_str(), request.c_str());
}

bool StatusController::dispatchRequest(const Json::Value& root, std::string& reply, bool& handled)
{
    handled = true;
    // As with posts, the first member found decides and the rest are ignored.
    if (wire::findMember(root, wire::kGetClientInfo)) {
        // The clients send "null"; what the member holds does not matter.
        getClientInfo(reply);
        return true;
    }
    if (const Json::Value* name = wire::findMember(root, wire::kGetClientInfoValue)) {
        if (!name->isString())
            return false;
        getClientInfoValue(name->asString(), reply);
        return true;
    }
    if (const Json::Value* names = wire::findMember(root, wire::kGetClientInfoValues)) {
        if (!isStringArray(*names))
            return false;
        getClientInfoValues(toKeys(*names), reply);
        return true;
    }
    struct NamedRequest {
        const char* member;
        void (StatusController::*operation)(const std::string&, std::string&);
    };
    // Incrementing is a request and not a post because the client needs the new value back. It is
    // the one entry here meant to change a stored value.
    static const NamedRequest kNamedRequests[] = {
        {wire::kGetTimerElapsed, &StatusController::getTimerElapsed},
        {wire::kGetTimerLastStarted, &StatusController::getTimerLastStarted},
        {wire::kIncrementCounter, &StatusController::incementCounter},
        {wire::kGetCounterValue, &StatusController::getCounterValue},
    };
    for (const NamedRequest& named : kNamedRequests) {
        if (const Json::Value* name = wire::findMember(root, named.member)) {
            if (!name->isString())
                return false;
            (this->*named.operation)(name->asString(), reply);
            return true;
        }
    }
    handled = false;
    return true;
}
