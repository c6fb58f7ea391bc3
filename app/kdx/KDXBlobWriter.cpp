/*
 * Collects device state and event histories from the status broker and turns them into a JSON
 * report, posted back to the broker as an event. Status callbacks store the latest values, while
 * event callbacks append to histories that are also posted one by one, spaced out in time. A
 * report is built on a timer, on request or when the reporting interval changes; it reads the
 * stored state, then clears the histories and restarts the periods being measured. The shared
 * state belongs to mThread: callbacks, timed agents and report building run there, and calls from
 * other threads are sent over to it.
 */
#include "KDXBlobWriter.h"

#include <json/json.h>
#include <utf8.h>

#include <cassert>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "pavocommon/PavoUtil.h"
#include "StatusManager.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

#define PAVO_ASSERT_THREAD(d) assert(!(d) || (d)->isThreadCurrent())

namespace pavo_kdx {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// The first name is the event this class posts with the finished report; the other three are
// events it listens for.
const char* const kWriteBlobEvent = "Write KDX Blob Event";
const char* const kTrackedEvent = "KDX Tracked Parameter Event";
const char* const kStreamDefinitionEvent = "Media Stream Definition Event";
const char* const kMediaStateEvent = "Media State Event";

// The timers and the counter live in the broker under these names. This class starts, stops,
// resets and reads them there and keeps no copy.
const char* const kUptimeTimer = "Uptime Timer";
const char* const kConnectedTimer = "Connected Timer";
const char* const kLowRssiTimer = "Low RSSI Timer";
const char* const kWifiErrorCounter = "Wifi Error Counter";
const char* const kConnected = "Common.Connected";

// The histories in report order of their sources: the twelve tracked values,
// then low RSSI and the two media events.
const size_t kTrackedCount = 12;
// These three are positions in kHistoryRows and therefore in mHistories. A row inserted before
// them means changing them and kTrackedCount together.
const size_t kLowRssi = 12;
const size_t kStreamDefinitions = 13;
const size_t kMediaStates = 14;

// What sets one history apart: source is matched against the value of a tracked event, tag appears
// in the log, status is the broker name the history is posted under, and key is its member name in
// the report.
struct HistoryRow
{
    const char* source;
    const char* tag;
    const char* status;
    const char* key;
};

// Row order becomes the index in mHistories. The first twelve sources are compared with event
// values; the last three rows are reached through their index constants instead.
const HistoryRow kHistoryRows[] = {
    {"Connection Failure", "CONNECTION_FAILURE", "Connection Failure History", "connection_failures"},
    {"Demux Buffer Empty", "DEMUX_BUFFER_EMPTY", "Demux Buffer History", "demux_buffer_empty_count"},
    {"Pavo Abort", "PAVO_ABORT", "Pavo Abort History", "abort_count"},
    {"Pavo Segfault", "PAVO_SEGFAULT", "Pavo Segfault History", "segfault_count"},
    {"RVU Command Failure", "RVU_COMMAND_FAILURE", "RVU Command Failure History", "rvu_command_failures"},
    {"Dropped Key", "DROPPED_KEY", "Dropped Key History", "DroppedKeys"},
    {"MSearch No Response", "MSEARCH_NO_RESPONSE", "MSearch No Response History", "msearch_no_response"},
    {"UPnP Failure", "UPNP_FAILURE", "UPnP Failure History", "upnp_failures"},
    {"Server Disconnect", "SERVER_DISCONNECT", "Server Disconnect History", "server_disconnect_count"},
    {"Socket Health Error", "SOCKET_HEALTH_ERROR", "Socket Health Error History", "socket_health_errors"},
    {"Audio Decoder Error", "AUDIO_DECODER_ERROR", "Audio Decoder Error History", "audio_decoder_errors"},
    {"Video Decoder Error", "VIDEO_DECODER_ERROR", "Video Decoder Error History", "video_decoder_errors"},
    {"Front Panel Status Color", "LOW_RSSI", "Low RSSI History", "Low_RSSI_count"},
    {kStreamDefinitionEvent, "MEDIA_STREAM_DEFINITION", "Media Stream Definition History", "media_stream_definitions"},
    {kMediaStateEvent, "MEDIA_STATE", "Media State History", "media_state"},
};

// The order fixes the bit of each resolution in the supported mask, so moving an entry changes the
// meaning of the reported number.
const char* const kResolutions[] = {
    "HDTV.TVResolutions.480i",  "HDTV.TVResolutions.480p",  "HDTV.TVResolutions.720p",
    "HDTV.TVResolutions.1080i", "HDTV.TVResolutions.1080p", "HDTV.TVResolutions.2160p",
    "HDTV.TVResolutions.4320p",
};

// Text as the report may carry it: the broker's values come from other
// processes, and a byte that is not UTF-8 would make the whole report
// unreadable as JSON. Such bytes become U+FFFD.
std::string validText(const std::string& text, const char* what)
{
    if (utf8::is_valid(text.begin(), text.end()))
        return text;
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
    // The log names the source of the text and leaves out the text itself.
    KZ_LOG(2, "%s is not UTF-8; kept with replacement characters", what);
    return repaired;
}

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// Keeps the writer's default indentation. It serves the level 7 log, where a person reads the
// history.
std::string styled(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

} // namespace

KDXBlobWriter::KDXBlobWriter()
    : mReportingInterval(kMinInterval),
      mStatusManager(StatusManager::getInstance(false)),
      mChannel(0),
      mCongestion(0),
      mSnr(0),
      mSupportedResolutions(0),
      mInStandby(false),
      mHdmiControl(false),
      mNative(false),
      mDolbyDigital(false),
      mLowRssi(false),
      mThread("KDXBlobWriter", 0)
{
    // One History per row in the same order, starting with no entries, a count of 0 and both post
    // flags off.
    for (const HistoryRow& row : kHistoryRows)
        mHistories.push_back(History{row.source, row.tag, row.status, row.key, {}, 0, false, false});
    mOnOffTexts = {{kConnected, "On"}, {"Common.NotConnected", "Off"}};
    // One table serves several settings, since the full dotted names cannot collide; the numbers
    // start again for each setting. Screen formats begin at 1, so there 0 is left for a value that
    // is not listed.
    mValueIndexes = {
        {"HDTV.TVRatio.AspectRatio.Standard", 0}, {"HDTV.TVRatio.AspectRatio.Widescreen", 1},
        {"HDTV.TVResolutions.480i", 0},           {"HDTV.TVResolutions.480p", 1},
        {"HDTV.TVResolutions.720p", 2},           {"HDTV.TVResolutions.1080i", 3},
        {"HDTV.TVResolutions.1080p", 4},          {"HDTV.TVResolutions.2160p", 5},
        {"HDTV.Video.ScreenFormat.Letterbox", 1}, {"HDTV.Video.ScreenFormat.Stretch", 2},
        {"HDTV.Video.ScreenFormat.Crop", 3},      {"HDTV.Video.ScreenFormat.Pillarbox", 4},
        {"HDTV.Video.ScreenFormat.Original", 5},  {"HDTV.Video.BarColor.Black", 0},
        {"HDTV.Video.BarColor.DarkGray", 1},      {"HDTV.Video.BarColor.Gray", 2},
        {"PowerSaving.Enabled.Off", 0},           {"PowerSaving.Enabled.On", 1},
    };
    // The bits run 1, 2, 4 up to 64 in list order: 480i is 1, 720p is 4, 1080p is 16.
    int32_t bit = 1;
    for (const char* resolution : kResolutions) {
        mResolutionBits[resolution] = bit;
        mResolutionList.push_back(resolution);
        bit <<= 1;
    }

    // The tables above have to be complete before the listener is registered, because callbacks
    // arrive on mThread and use the histories and the resolution list. No status is known yet, so
    // this reset() takes the not-connected branch for the timer.
    reset();
    mStatusManager->registerListener(this, &mThread);
    StatusKeys keys = {"KDX Reporting Interval", "Client Connection Status", "Client Connection Type"};
    // Without wifi these keys are not requested, their members keep their initial values, and the
    // report writes empty or zero fields for them.
    if (gPlatform.hasWifi()) {
        keys.insert(keys.end(), {"AP MAC Address", "Channel", "SNR", "Network Name", "Front Panel Status Color",
                                 "Wifi Congestion"});
    }
    keys.insert(keys.end(), {"HDTV.TVRatio.AspectRatio", "HDTV.TVResolutions.CurrentResolution",
                             "HDTV.TVResolutions.SelectedResolution", "Last Remote Key", "In Standby",
                             "CEC Capability", "CEC TV Version", "CEC TV Active Source", "CEC TV On",
                             "HDTV.Video.HDMIControl", "PowerSaving.Enabled", "HDTV.Video.ScreenFormat",
                             "HDTV.Video.Native", "HDTV.Video.BarColor", "Audio.Dolby.DolbyDigital"});
    // Each resolution is also a setting of its own with an on/off value, which
    // notifyStatusChanged() gathers into the mask.
    keys.insert(keys.end(), mResolutionList.begin(), mResolutionList.end());
    mStatusManager->registerForStatus(this, keys);
    mStatusManager->registerForEvent(this, EventKeys{kTrackedEvent, kStreamDefinitionEvent, kMediaStateEvent});
    // Set going once here. reset() leaves this timer alone, so unlike the connected timer it is
    // not cut into reporting periods.
    mStatusManager->restartTimer(kUptimeTimer);
}

KDXBlobWriter::~KDXBlobWriter()
{
    // The broker's callbacks first: none may reach a writer that is going.
    mStatusManager->unregisterListener(this);
    // Agents still queued for this object, such as a post spacing or a timed report, would
    // otherwise call into it after its destruction.
    mThread.removeAgentsByReceiver(this);
    // doStop() has to run on mThread, so the thread may be shut down just after this call.
    stop();
    mThread.shutdown();
}

// ---------------------------------------------------------------------------
// The periodic report

void KDXBlobWriter::start()
{
    (new Tolvane::AsyncEventAgent0<KDXBlobWriter>(this, &KDXBlobWriter::doStart))->send(&mThread);
}

// A report already pending makes a second start harmless. The first report comes after one full
// interval, not at once.
void KDXBlobWriter::doStart()
{
    PAVO_ASSERT_THREAD(&mThread);
    if (mPendingReport)
        return;
    mPendingReport = new ReportAgent(this, &KDXBlobWriter::createJSONKDXBlob, true);
    // The interval is in seconds and the agent takes milliseconds, so 60 would become 60000.
    mPendingReport->sendTimed(&mThread, mReportingInterval * 1000u);
}

void KDXBlobWriter::stop()
{
    (new Tolvane::SyncEventAgent0<KDXBlobWriter>(this, &KDXBlobWriter::doStop))->send(&mThread);
}

// mPendingReport is either null or the timed agent of the next periodic report. Clearing it after
// the removal keeps that true and lets a later start() arm a new one.
void KDXBlobWriter::doStop()
{
    PAVO_ASSERT_THREAD(&mThread);
    if (mPendingReport) {
        mPendingReport->remove(&mThread);
        mPendingReport = nullptr;
    }
}

// Builds a report outside the timer's rhythm. Called from another thread it returns once the
// request is queued, so true does not mean that the report has been posted. The histories are
// cleared here too, and the next periodic report covers just the time since.
bool KDXBlobWriter::genKdxDataBlob()
{
    KZ_LOG(5, "GenKDXData command received, creating KDX Diagnostics Blob");
    createJSONKDXBlob(false);
    return true;
}

void KDXBlobWriter::createJSONKDXBlob(bool periodic)
{
    // Off mThread the method sends itself there with the same argument. The members can then be
    // read and cleared without a lock.
    if (!mThread.isThreadCurrent()) {
        (new ReportAgent(this, &KDXBlobWriter::createJSONKDXBlob, periodic))->send(&mThread);
        return;
    }
    // A periodic call may be the timed agent firing, or setInterval() calling while that agent
    // still waits. Dropping the pending one first keeps a single chain of periodic reports.
    if (periodic && mPendingReport) {
        mPendingReport->remove(&mThread);
        mPendingReport = nullptr;
    }

    typedef Json::Value (KDXBlobWriter::*Builder)();
    // Pairs each section name with the method that builds it. jsoncpp keeps object members sorted
    // by key, so this order decides when a section is built and not where it appears in the text.
    const struct
    {
        const char* name;
        Builder build;
    } sections[] = {
        {"C-ClientParameters", &KDXBlobWriter::createJSONKDXCClient},
        {"Network", &KDXBlobWriter::createJSONKDXNetwork},
        {"Display", &KDXBlobWriter::createJSONKDXDisplay},
        {"Remote", &KDXBlobWriter::createJSONKDXRemote},
        {"Info", &KDXBlobWriter::createJSONKDXInfo},
        {"Other", &KDXBlobWriter::createJSONKDXOther},
    };
    Json::Value report(Json::objectValue);
    for (const auto& section : sections) {
        KZ_LOG(7, "Populating [%s]", section.name);
        report[section.name] = (this->*section.build)();
    }
    Json::Value document(Json::objectValue);
    // The time of the report is the single top-level key, and the sections sit beneath it.
    document[getCurrentTimestamp()] = report;

    KZ_LOG(7, "Converting JSON object to string");
    const std::string text = compact(document);
    KZ_LOG(7, "KDX JSON Blob [%s]", text.c_str());
    KZ_LOG(7, "Posting Blob String with length [%u] to WRITE_KDX_BLOB", static_cast<unsigned>(text.size()));
    // The text is complete and handed over before reset() clears the histories and timers it was
    // built from. In the other order the report would come out empty.
    mStatusManager->postEvent(kWriteBlobEvent, text, 0);
    reset();

    if (periodic) {
        KZ_LOG(7, "Rescheduling blob gen in %u seconds", mReportingInterval);
        // The next report is timed after this one is done and with the interval in force now. An
        // on-demand report skips this step and leaves the pending one in place.
        mPendingReport = new ReportAgent(this, &KDXBlobWriter::createJSONKDXBlob, true);
        mPendingReport->sendTimed(&mThread, mReportingInterval * 1000u);
    }
}

// Begins a new reporting period: histories, their numbering and the measured durations start
// again. The latest status values stay, so the next report repeats those that have not changed.
void KDXBlobWriter::reset()
{
    for (History& history : mHistories) {
        // postHeld is left as it is, because its timed agent is still on the way. Clearing it
        // would let a second spacing start for the same history.
        history.entries.clear();
        history.count = 0;
        history.postDue = false;   // what it held went into the report
    }
    if (gPlatform.hasWifi()) {
        mStatusManager->setCounterValue(kWifiErrorCounter, 0);
        // While the signal is still low, the timer is restarted so that the next report counts its
        // own share of the condition; otherwise it is just reset. The connected timer below
        // follows the same pattern.
        if (mLowRssi)
            mStatusManager->restartTimer(kLowRssiTimer);
        else
            mStatusManager->resetTimer(kLowRssiTimer);
    }
    if (mConnectionStatus == kConnected)
        mStatusManager->restartTimer(kConnectedTimer);
    else
        mStatusManager->resetTimer(kConnectedTimer);
}

std::string KDXBlobWriter::getCurrentTimestamp()
{
    const time_t now = time(nullptr);
    struct tm utc;
    // Ten characters of date, "T", eight of time and "Z" make 20, plus the terminator 21. If the
    // time cannot be converted, the initial empty text is returned.
    char text[21] = "";
    if (gmtime_r(&now, &utc))
        strftime(text, sizeof(text), "%FT%TZ", &utc);
    return text;
}

// ---------------------------------------------------------------------------
// Histories

void KDXBlobWriter::updateKDXParameterTimestamp(History& history, const std::string& value)
{
    // Adds one entry of either kind: with an empty value it is numbered, otherwise it carries the
    // value. The number comes from count, which goes on rising after old entries are dropped, so a
    // reader can tell how many there were since the last report.
    Entry entry;
    entry.time = getCurrentTimestamp();
    entry.numbered = value.empty();
    entry.number = history.count + 1;
    entry.value = value;
    ++history.count;
    history.entries.push_back(entry);
    // One entry is added per call, so removing the oldest one is enough to hold the limit.
    if (history.entries.size() > kHistoryLimit)
        history.entries.pop_front();
    // The check keeps the whole history from being formatted when level 7 is off.
    if (KZ_LOG_ON(7))
        KZ_LOG(7, "val: %s", styled(historyJson(history)).c_str());
}

Json::Value KDXBlobWriter::historyJson(const History& history) const
{
    // Created as an array so that a history without entries is written as [] and not as null.
    Json::Value array(Json::arrayValue);
    for (const Entry& entry : history.entries) {
        Json::Value pair(Json::arrayValue);
        // Numbered entries become [number, time], the others [time, value]. The type of the first
        // element tells a reader which form it has.
        if (entry.numbered) {
            pair.append(Json::UInt(entry.number));
            pair.append(entry.time);
        } else {
            pair.append(entry.time);
            pair.append(entry.value);
        }
        array.append(pair);
    }
    return array;
}

// Limits how often one history is posted. The first entry is posted at once and starts a spacing;
// later ones within it just mark a post as due. Three entries in quick succession therefore give
// two posts, the second holding the whole history.
void KDXBlobWriter::historyGrew(size_t index)
{
    History& history = mHistories[index];
    if (history.postHeld) {
        history.postDue = true;
        return;
    }
    postHistory(history);
    history.postHeld = true;
    (new Tolvane::AsyncEventAgent1<KDXBlobWriter, int>(this, &KDXBlobWriter::postSpacingEnded,
                                                       static_cast<int>(index)))
        ->sendTimed(&mThread, kPostSpacingMs);
}

void KDXBlobWriter::postSpacingEnded(int index)
{
    PAVO_ASSERT_THREAD(&mThread);
    History& history = mHistories[static_cast<size_t>(index)];
    // Has to be cleared before historyGrew() is called, which would otherwise just mark the post
    // as due again with no agent left to send it. That call also opens a new spacing, so a steady
    // stream stays spaced out.
    history.postHeld = false;
    if (history.postDue)
        historyGrew(static_cast<size_t>(index));
}

// Posts the full list of entries kept since the last report, not just the newest one, so a skipped
// post loses nothing that is still in the list.
void KDXBlobWriter::postHistory(History& history)
{
    history.postDue = false;
    mStatusManager->postStatus(history.status, compact(historyJson(history)));
}

// ---------------------------------------------------------------------------
// The broker's callbacks

void KDXBlobWriter::notifyStatusChanged(StatusMap values)
{
    // The map may hold a single key or many. A key that is absent leaves its member at the last
    // known value.
    PAVO_ASSERT_THREAD(&mThread);
    // Reports whether the key is present and copies its value, repaired to valid UTF-8. When the
    // key is absent the output keeps its old content, so it may be read just after a true result.
    auto has = [&values](const char* key, std::string& value) {
        const auto found = values.find(key);
        if (found == values.end())
            return false;
        value = validText(found->second, key);
        return true;
    };
    // A text that cannot be parsed is logged and the previous number stays.
    auto parse = [](const std::string& value, uint32_t& number, const char* what) {
        unsigned int parsed = 0;
        if (pavo_util::fromString(parsed, value))
            number = parsed;
        else
            KZ_LOG(1, "Unable to parse wifi %s status [%s]", what, value.c_str());
    };

    std::string value;
    if (has("Client Connection Status", value)) {
        // Kept as text, since reset() compares it and the client section translates it. The timer
        // is started or stopped here; beginning the count afresh is left to reset().
        mConnectionStatus = value;
        if (value == kConnected)
            mStatusManager->startTimer(kConnectedTimer);
        else
            mStatusManager->stopTimer(kConnectedTimer);
    }
    if (has("Client Connection Type", value))
        mConnectionType = value;
    if (has("AP MAC Address", value))
        mApMacAddress = value;
    if (has("Channel", value))
        parse(value, mChannel, "channel");
    if (has("SNR", value))
        parse(value, mSnr, "snr");
    if (has("Network Name", value))
        mNetworkName = value;
    if (has("Front Panel Status Color", value)) {
        // Both values count as low signal, and each arrival adds an entry, even when the signal
        // was low already. The empty value passed below makes it a numbered entry.
        if (value == "Red" || value == "Blink") {
            mLowRssi = true;
            updateKDXParameterTimestamp(mHistories[kLowRssi], std::string());
            mStatusManager->startTimer(kLowRssiTimer);
            historyGrew(kLowRssi);
        } else {
            mLowRssi = false;
            mStatusManager->stopTimer(kLowRssiTimer);
        }
    }
    if (has("Wifi Congestion", value))
        parse(value, mCongestion, "congestion");
    if (has("HDTV.TVRatio.AspectRatio", value))
        mAspectRatio = value;
    if (has("HDTV.TVResolutions.CurrentResolution", value)) {
        mCurrentResolution = value;
        KZ_LOG(7, "CURRENT_RESOLUTION = [%s]", value.c_str());
    }
    if (has("HDTV.TVResolutions.SelectedResolution", value)) {
        mSelectedResolution = value;
        KZ_LOG(7, "SELECTED_RESOLUTION = [%s]", value.c_str());
    }
    if (has("Last Remote Key", value))
        mLastRemoteKey = value;
    // Whatever is not exactly "False" counts as standby. The HDMI control, native and Dolby flags
    // work the other way round: they are true for their exact On value alone.
    if (has("In Standby", value))
        mInStandby = value != "False";
    if (has("CEC Capability", value))
        mCecCapability = value;
    if (has("CEC TV Version", value))
        mCecTvVersion = value;
    if (has("CEC TV Active Source", value))
        mCecActiveSource = value;
    if (has("CEC TV On", value))
        mCecTvOn = value;
    if (has("HDTV.Video.HDMIControl", value))
        mHdmiControl = value == "HDTV.Video.HDMIControl.On";
    if (has("PowerSaving.Enabled", value))
        mPowerSaving = value;
    if (has("HDTV.Video.ScreenFormat", value))
        mScreenFormat = value;
    if (has("HDTV.Video.Native", value))
        mNative = value == "HDTV.Video.Native.On";
    if (has("HDTV.Video.BarColor", value))
        mBarColor = value;
    if (has("Audio.Dolby.DolbyDigital", value))
        mDolbyDigital = value == "Audio.Dolby.DolbyDigital.On";
    for (const std::string& resolution : mResolutionList) {
        if (!has(resolution.c_str(), value))
            continue;
        // Made unsigned before it is inverted below. With 720p (4) and 1080p (16) set the mask is
        // 20; switching 720p off leaves 16.
        const uint32_t bit = static_cast<uint32_t>(mResolutionBits[resolution]);
        if (value == "Common.On")
            mSupportedResolutions |= bit;
        else
            mSupportedResolutions &= ~bit;
    }
    // Handled last because a changed interval sends a report immediately, and that report should
    // include the other values from the same map.
    if (has("KDX Reporting Interval", value))
        setInterval(value);
}

void KDXBlobWriter::setInterval(const std::string& text)
{
    // As atoi reads it (leading digits, 0 for none), without its undefined
    // overflow: a number beyond the range is simply clamped.
    const long long seconds = strtoll(text.c_str(), nullptr, 10);
    // Text without digits or with a negative number ends at kMinInterval. A number too long for
    // the type is capped by strtoll at its largest value and so ends at kMaxInterval.
    uint32_t interval = kMinInterval;
    if (seconds > static_cast<long long>(kMaxInterval))
        interval = kMaxInterval;
    else if (seconds > static_cast<long long>(kMinInterval))
        interval = static_cast<uint32_t>(seconds);
    // Repeating the current interval must not cause a report, which would also clear the
    // histories.
    if (interval == mReportingInterval)
        return;
    mReportingInterval = interval;
    KZ_LOG(5, "KDX reporting interval is now %u s", interval);
    // Runs directly, as this is already mThread. It drops the report timed with the old interval,
    // posts one now and times the next with the new interval.
    createJSONKDXBlob(true);
}

// Handles two kinds of event. A tracked event names its history in the value and leaves a numbered
// entry; a media event has a history of its own and its value is stored as data.
void KDXBlobWriter::notifyEventPosted(std::string name, std::string value)
{
    PAVO_ASSERT_THREAD(&mThread);
    if (name == kTrackedEvent) {
        // The bound keeps the last three rows out of the comparison. A value that matches none of
        // the twelve sources is ignored.
        for (size_t i = 0; i < kTrackedCount; ++i) {
            if (value == mHistories[i].source) {
                KZ_LOG(7, "Timestamp logged for %s", mHistories[i].tag);
                updateKDXParameterTimestamp(mHistories[i], std::string());
                historyGrew(i);
                return;
            }
        }
        return;
    }
    size_t index;
    if (name == kStreamDefinitionEvent)
        index = kStreamDefinitions;
    else if (name == kMediaStateEvent)
        index = kMediaStates;
    else
        return;
    KZ_LOG(7, "Data logged for %s", mHistories[index].tag);
    // This text goes into the JSON, so it is repaired first. A tracked value is just compared and
    // needs no repair.
    updateKDXParameterTimestamp(mHistories[index], validText(value, name.c_str()));
    historyGrew(index);
}

// ---------------------------------------------------------------------------
// The sections of the report

uint32_t KDXBlobWriter::valueIndex(const std::string& value) const
{
    // Gives the number used in the report for a dotted value. A value that is not in the table, or
    // has not arrived yet, reads as 0.
    const auto found = mValueIndexes.find(value);
    return found == mValueIndexes.end() ? 0u : static_cast<uint32_t>(found->second);
}

Json::Value KDXBlobWriter::createJSONKDXCClient()
{
    Json::Value section(Json::objectValue);
    // Three outcomes: "On", "Off", or an empty text for a status that is neither of the two known
    // ones, including the time before the first status arrives.
    const auto onOff = mOnOffTexts.find(mConnectionStatus);
    section["connected"] = onOff == mOnOffTexts.end() ? std::string() : onOff->second;
    section["connection_duration"] = Json::UInt64(mStatusManager->getTimerElapsedSeconds(kConnectedTimer));
    // Each history gets its member even when it has no entries, so the set of keys is the same in
    // each report.
    for (const History& history : mHistories)
        section[history.key] = historyJson(history);
    section["connection_wireless"] = mConnectionType;
    section["wifi_errors"] = Json::UInt(gPlatform.hasWifi() ? mStatusManager->getCounterValue(kWifiErrorCounter) : 0);
    section["Reporting_Interval"] = Json::UInt(mReportingInterval);
    return section;
}

// The members are written with or without wifi; without it they hold empty texts and zeros, which
// keeps the shape of the section constant.
Json::Value KDXBlobWriter::createJSONKDXNetwork()
{
    const bool wifi = gPlatform.hasWifi();
    Json::Value link(Json::objectValue);
    link["ap_mac_address"] = wifi ? mApMacAddress : std::string();
    link["channel"] = Json::UInt(wifi ? mChannel : 0);
    link["SNR"] = Json::UInt(wifi ? mSnr : 0);
    link["SSID"] = wifi ? mNetworkName : std::string();
    link["Low_RSSI_duration"] = Json::UInt64(wifi ? mStatusManager->getTimerElapsedSeconds(kLowRssiTimer) : 0);
    link["congestion_count"] = Json::UInt(wifi ? mCongestion : 0);
    Json::Value section(Json::objectValue);
    section["WiFi"] = link;
    return section;
}

Json::Value KDXBlobWriter::createJSONKDXDisplay()
{
    Json::Value hdmi(Json::objectValue);
    hdmi["CEC"] = mHdmiControl;
    hdmi["CEC_Capability"] = mCecCapability;
    hdmi["CEC_Version"] = mCecTvVersion;
    // The active source is left out entirely while HDMI control is off, so a reader must expect
    // this key to be missing.
    if (mHdmiControl)
        hdmi["CEC_ActiveSource"] = mCecActiveSource;
    hdmi["CEC_TV_On"] = mCecTvOn;

    Json::Value resolution(Json::objectValue);
    // Current and Selected are table indexes, while Supported below is a bit mask: 1080p is 4 here
    // and 16 there. With 480p and 1080p enabled, Supported is 2 + 16 = 18.
    resolution["Current"] = Json::UInt(valueIndex(mCurrentResolution));
    resolution["Selected"] = Json::UInt(valueIndex(mSelectedResolution));
    Json::Value supported(Json::objectValue);
    supported["Supported"] = Json::UInt(mSupportedResolutions);

    Json::Value tv(Json::objectValue);
    tv["Aspect"] = Json::UInt(valueIndex(mAspectRatio));
    tv["Format"] = Json::UInt(valueIndex(mScreenFormat));
    tv["Native"] = mNative;
    tv["Resolution"] = resolution;
    tv["Res"] = supported;
    tv["HDMI"] = hdmi;

    Json::Value audio(Json::objectValue);
    audio["DolbyDigital"] = mDolbyDigital;

    Json::Value section(Json::objectValue);
    section["Bar"] = Json::UInt(valueIndex(mBarColor));
    section["TV"] = tv;
    section["Audio"] = audio;
    return section;
}

Json::Value KDXBlobWriter::createJSONKDXRemote()
{
    Json::Value section(Json::objectValue);
    // reset() does not clear the key, so it is repeated until another one is reported.
    section["LastCommand"] = mLastRemoteKey;
    return section;
}

Json::Value KDXBlobWriter::createJSONKDXInfo()
{
    Json::Value section(Json::objectValue);
    // 1 for "PowerSaving.Enabled.On"; 0 for Off and also before a value has arrived.
    section["PowerMode"] = Json::UInt(valueIndex(mPowerSaving));
    return section;
}

Json::Value KDXBlobWriter::createJSONKDXOther()
{
    Json::Value section(Json::objectValue);
    section["In_Standby"] = mInStandby;
    return section;
}

} // namespace pavo_kdx
