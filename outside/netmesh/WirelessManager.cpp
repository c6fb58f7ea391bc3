/*
 * Plays a wireless link from two text files: one gives its starting statuses, the other scripts
 * the survey levels and the pairing delay. Operations are logged, then turned into immediate or
 * timed events for mThread, which records the new statuses and posts them to the broker. mLock
 * guards the state shared between callers and that thread, while the ZeroMQ socket is used on
 * mThread alone until the destructor has stopped it. Pairing and survey timers carry a counter
 * value, and a timer whose value is outdated does nothing. init loads both files, so it comes
 * before the operations.
 */
#include "netmesh/WirelessManager.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include <zmq.h>

#include "kz/BoxPath.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "netmesh/NetworkInterfaceMonitor.h"
#include "StatusPost.h"

KZ_LOG_MODULE()

namespace pavo {
namespace net {

namespace {
// A status line longer than this is not one the link writes.
constexpr size_t kMaxLine = 512;
// Where the status broker takes posts.
constexpr char kBrokerPosts[] = "tcp://localhost:5556";
constexpr int kPostLingerMs = 1000;
// More levels than this in a script is a mistake, not a survey.
constexpr size_t kMaxSurveyLevels = 64;
// A day is 86400 s, or 86400000 ms, which the unsigned multiplication in startWpsConnection holds
// without overflow.
constexpr int kMaxWpsSeconds = 24 * 3600;

// These names key mStatuses as well as the posts, so a starting value from the link description is
// replaced by a post only if it is spelled the same there.
constexpr char kPrimarySSID[] = "Primary SSID";
constexpr char kNetworkConnectivity[] = "Network Connectivity";
constexpr char kSignalQuality[] = "Signal Quality (Wireless)";
constexpr char kSurveyRssi[] = "RSSI of strongest secondary SSID";

// "status=value" lines; comments, blank and malformed lines are skipped.
bool readPairs(const std::string& path, std::map<std::string, std::string>& out, bool quiet)
{
    std::ifstream in(path);
    if (!in) {
        if (!quiet)
            KZ_LOG(2, "WirelessManager: no link description at %s, the link reports nothing", path.c_str());
        return false;
    }
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() > kMaxLine || equals == std::string::npos || equals == 0) {
            KZ_LOG(2, "WirelessManager: %s line %u is no name=value, skipped", path.c_str(), number);
            continue;
        }
        // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c". Nothing is
        // trimmed, and a repeated name keeps its last value.
        out[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

// Accepts text only if strtol consumes all of it and the value lies in low..high: with 0..4, "3"
// passes while "5" and "3x" fail. On failure out keeps its old value.
bool readInt(const std::string& text, int low, int high, int& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || !end || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

// The script fields start with the same defaults readScript uses: a single level 0, steps of 1000
// ms, and -1 for a pairing that is never answered.
WirelessManager::WirelessManager()
    : mInterfaces(new NetworkInterfaceMonitor()),
      mStarted(false),
      mSurveyLevels{0},
      mSurveyStepMs(1000),
      mWpsSeconds(-1),
      mWpsSsid("TNQBridge"),
      mSurveyRound(0),
      mWpsAttempt(0),
      mSurveyIndex(0),
      mContext(nullptr),
      mPostSocket(nullptr),
      mSubscribed(false),
      mWaitedOnce(false),
      mThread("WirelessManager")
{
}

WirelessManager::~WirelessManager()
{
    // The thread must be finished before the socket goes, because doPost uses it there. The socket
    // in turn is closed before zmq_ctx_term, which blocks while the context still has an open one.
    mThread.removeAgentsByReceiver(this);
    mThread.shutdown();
    if (mPostSocket)
        zmq_close(mPostSocket);
    if (mContext)
        zmq_ctx_term(mContext);
}

Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> WirelessManager::getInterfaces()
{
    return mInterfaces->getInterfaces();
}

void WirelessManager::addInterfaceListener(INetworkInterfaceListener* listener)
{
    mInterfaces->addInterfaceListener(listener);
}

void WirelessManager::removeInterfaceListener(INetworkInterfaceListener* listener)
{
    mInterfaces->removeInterfaceListener(listener);
}

// May run again after a wake-up: both files are read afresh, and the loaded statuses replace the
// whole table, posted values included. The result tells only whether the link description could be
// opened; without it the table is empty, while a lacking script just means defaults.
bool WirelessManager::init()
{
    std::map<std::string, std::string> statuses;
    const bool ok = readPairs(Tolvane::boxPath(kConfigFile), statuses, false);
    readScript();
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStatuses.swap(statuses);
        KZ_LOG(5, "WirelessManager: link has %zu statuses", mStatuses.size());
    }
    // The broker's subscription takes a reconnect interval to arrive; the
    // socket is opened now so that it is there before the first post.
    (new Tolvane::AsyncEventAgent0<WirelessManager>(this, &WirelessManager::doOpen))->send(&mThread);
    return ok;
}

void WirelessManager::readScript()
{
    std::map<std::string, std::string> script;
    const std::string path = Tolvane::boxPath(kScriptFile);
    readPairs(path, script, true);
    std::vector<int> levels;
    unsigned stepMs = 1000;
    int wpsSeconds = -1;
    std::string ssid = "TNQBridge";
    for (const auto& entry : script) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        int number = 0;
        if (name == "survey.levels") {
            std::string word;
            // Running one past the end supplies a closing blank that flushes the last word: "3, 1"
            // collects 3 at the comma, finds an empty word at the space, and adds 1 at i == 4.
            for (size_t i = 0; i <= value.size(); ++i) {
                const char c = i < value.size() ? value[i] : ' ';
                if (c != ' ' && c != ',') {
                    word += c;
                    continue;
                }
                if (word.empty())
                    continue;
                if (readInt(word, 0, 4, number) && levels.size() < kMaxSurveyLevels)
                    levels.push_back(number);
                else
                    KZ_LOG(2, "WirelessManager: %s: survey level \"%s\" skipped", path.c_str(), word.c_str());
                word.clear();
            }
        } else if (name == "survey.stepMs") {
            if (readInt(value, 1, 60000, number))
                stepMs = static_cast<unsigned>(number);
            else
                KZ_LOG(2, "WirelessManager: %s: survey.stepMs \"%s\" is no time, 1000 holds", path.c_str(),
                       value.c_str());
        } else if (name == "wps.seconds") {
            if (value == "never")
                wpsSeconds = -1;
            else if (readInt(value, 0, kMaxWpsSeconds, number))
                wpsSeconds = number;
            else
                KZ_LOG(2, "WirelessManager: %s: wps.seconds \"%s\" is no time, never answered", path.c_str(),
                       value.c_str());
        } else if (name == "wps.ssid") {
            ssid = value;
        } else {
            KZ_LOG(2, "WirelessManager: %s: unknown entry \"%s\" skipped", path.c_str(), name.c_str());
        }
    }
    // surveyStep indexes with size() - 1, so the list must hold at least one level.
    if (levels.empty())
        levels.push_back(0);
    // Parsing into locals first means a running survey or pairing sees either the old script or
    // the new one, not a mixture, and the lock is not held while the file is read.
    std::lock_guard<std::mutex> guard(mLock);
    mSurveyLevels = levels;
    mSurveyStepMs = stepMs;
    mWpsSeconds = wpsSeconds;
    mWpsSsid = ssid;
}

// The flag only feeds isStarted; the operations below do not look at it.
void WirelessManager::start()
{
    std::lock_guard<std::mutex> guard(mLock);
    mStarted = true;
}

void WirelessManager::stop()
{
    std::lock_guard<std::mutex> guard(mLock);
    mStarted = false;
}

bool WirelessManager::isStarted()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mStarted;
}

std::string WirelessManager::getStatus(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mLock);
    const auto found = mStatuses.find(name);
    return found == mStatuses.end() ? std::string() : found->second;
}

std::vector<std::string> WirelessManager::getCallLog()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mCalls;
}

// Takes mLock itself, and std::mutex is not recursive, so the operations call it before they lock.
void WirelessManager::note(const std::string& call)
{
    KZ_LOG(5, "WirelessManager: %s", call.c_str());
    std::lock_guard<std::mutex> guard(mLock);
    mCalls.push_back(call);
    // Written under the lock so that the file gets the calls in the same order as mCalls. The
    // temporary stream closes at the end of the statement, which flushes the line.
    std::ofstream(Tolvane::boxPath(kCallLogFile), std::ios::app) << call << "\n";
}

// --- operations --------------------------------------------------------------
// Timers start when the operation is called, not when the manager's thread
// gets to it: a caller that moves the clock next sees them fall due in time.

void WirelessManager::resetConnection()
{
    note("resetConnection");
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Outdates a pairing still pending, which would otherwise report the network connected
        // again after this reset.
        ++mWpsAttempt;
    }
    postStatus({{kPrimarySSID, ""}, {kNetworkConnectivity, "Network Not Connected"}});
}

void WirelessManager::startWpsConnection()
{
    note("startWpsConnection");
    std::lock_guard<std::mutex> guard(mLock);
    // Counted up before the check below, so a new call outdates an earlier timer even when the
    // script now says never.
    const unsigned attempt = ++mWpsAttempt;
    if (mWpsSeconds < 0)
        return;
    (new Tolvane::AsyncEventAgent1<WirelessManager, unsigned>(this, &WirelessManager::wpsDone, attempt))
        ->sendTimed(&mThread, static_cast<unsigned>(mWpsSeconds) * 1000u);
}

void WirelessManager::cancelWpsConnection()
{
    note("cancelWpsConnection");
    std::lock_guard<std::mutex> guard(mLock);
    ++mWpsAttempt;
}

void WirelessManager::enterSurveyMode()
{
    note("enterSurveyMode");
    std::lock_guard<std::mutex> guard(mLock);
    // Each survey replays the levels from the first one, which is due one step after this call:
    // with levels "2,4" and 1000 ms, 2 comes after about 1 s and 4 after about 2 s.
    mSurveyIndex = 0;
    const unsigned round = ++mSurveyRound;
    (new Tolvane::AsyncEventAgent1<WirelessManager, unsigned>(this, &WirelessManager::surveyStep, round))
        ->sendTimed(&mThread, mSurveyStepMs);
}

void WirelessManager::exitSurveyMode()
{
    note("exitSurveyMode");
    std::lock_guard<std::mutex> guard(mLock);
    // The step still queued finds another round and returns without posting or setting a next one.
    ++mSurveyRound;
}

void WirelessManager::loseSignal()
{
    note("loseSignal");
    postStatus({{kSignalQuality, "Signal Lost"}, {kNetworkConnectivity, "Network Not Connected"}});
}

void WirelessManager::recoverSignal()
{
    note("recoverSignal");
    postStatus({{kNetworkConnectivity, "Network Connected"}, {kSignalQuality, "Good"}});
}

void WirelessManager::doOpen()
{
    openPostSocket();
}

void WirelessManager::surveyStep(unsigned round)
{
    int level = 0;
    unsigned stepMs = 0;
    bool more = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (round != mSurveyRound)
            return;
        // init may have put in a shorter list while the survey runs. With index 3 and only two
        // levels, the second is posted and more is false, which ends the survey.
        level = mSurveyLevels[std::min(mSurveyIndex, mSurveyLevels.size() - 1)];
        more = mSurveyIndex + 1 < mSurveyLevels.size();
        stepMs = mSurveyStepMs;
        ++mSurveyIndex;
    }
    // The next step is due from this one's time: set it before the post, so
    // whoever hears the level and then moves the clock finds it already set.
    if (more)
        (new Tolvane::AsyncEventAgent1<WirelessManager, unsigned>(this, &WirelessManager::surveyStep, round))
            ->sendTimed(&mThread, stepMs);
    doPost({{kSurveyRssi, std::to_string(level)}});
}

void WirelessManager::wpsDone(unsigned attempt)
{
    std::string ssid;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // If attempt 1 is pending and cancelWpsConnection moves the counter to 2, the timer for 1
        // stops here.
        if (attempt != mWpsAttempt)
            return;
        ssid = mWpsSsid;
    }
    KZ_LOG(4, "WirelessManager: paired with [%s]", ssid.c_str());
    // The network first: whoever hears the link stand reads the SSID.
    doPost({{kPrimarySSID, ssid}, {kNetworkConnectivity, "Network Connected"}});
    doPost({{kSignalQuality, "Good"}});
}

// --- posts -------------------------------------------------------------------

void WirelessManager::postStatus(std::map<std::string, std::string> values)
{
    (new Tolvane::AsyncEventAgent1<WirelessManager, std::map<std::string, std::string>>(
         this, &WirelessManager::doPost, values))
        ->send(&mThread);
}

// doPost calls this before each post, so a failed opening is tried again by the next one. The
// context survives a failure and is reused.
bool WirelessManager::openPostSocket()
{
    if (mPostSocket)
        return true;
    if (!mContext)
        mContext = zmq_ctx_new();
    // The extended publisher shows the broker's subscription, so that no
    // post goes out before the broker would take it.
    mPostSocket = mContext ? zmq_socket(mContext, ZMQ_XPUB) : nullptr;
    if (!mPostSocket) {
        KZ_LOG(0, "WirelessManager: no post socket: %s", zmq_strerror(zmq_errno()));
        return false;
    }
    // zmq_ctx_term waits for unsent messages of closed sockets; this limits that wait to one
    // second.
    const int linger = kPostLingerMs;
    zmq_setsockopt(mPostSocket, ZMQ_LINGER, &linger, sizeof linger);
    // For tcp, zmq_connect succeeds before any connection stands, so success here does not show
    // that the broker is running; its subscription does.
    if (zmq_connect(mPostSocket, kBrokerPosts) != 0) {
        KZ_LOG(0, "WirelessManager: cannot reach the broker at %s: %s", kBrokerPosts, zmq_strerror(zmq_errno()));
        zmq_close(mPostSocket);
        mPostSocket = nullptr;
        return false;
    }
    return true;
}

// waitMs bounds the whole wait, not each poll: if another message arrives after 300 of 1000 ms,
// the next poll gets 700. With 0 it only looks through what has already arrived.
bool WirelessManager::waitForSubscriber(int waitMs)
{
    const auto start = std::chrono::steady_clock::now();
    zmq_pollitem_t item = {mPostSocket, 0, ZMQ_POLLIN, 0};
    for (;;) {
        const long long spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const long long left = waitMs - spent;
        const int ready = zmq_poll(&item, 1, left > 0 ? static_cast<long>(left) : 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // 1 and the prefix for a subscription, 0 for its end.
        char message[64];
        const int size = zmq_recv(mPostSocket, message, sizeof message, ZMQ_DONTWAIT);
        if (size >= 1 && message[0] == 1)
            return true;
    }
}

// Runs on mThread, so the one long wait for the broker also holds up the timers and posts queued
// behind it.
void WirelessManager::doPost(std::map<std::string, std::string> values)
{
    {
        // Recorded before sending, so getStatus gives the new values even if the post is lost.
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& entry : values)
            mStatuses[entry.first] = entry.second;
    }
    if (!openPostSocket())
        return;
    if (!mSubscribed) {
        // Bounded once; afterwards a broker that comes late is still noticed.
        mSubscribed = waitForSubscriber(mWaitedOnce ? 0 : kSubscribeWaitMs);
        mWaitedOnce = true;
        if (!mSubscribed) {
            KZ_LOG(2, "WirelessManager: the broker has not subscribed; post of %zu statuses lost", values.size());
            return;
        }
    }
    postStatuses(mPostSocket, values, "WirelessManager");
}

} // namespace net
} // namespace pavo
