#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ConfigurationManagementListener.h"
#include "IStatusUpdateListener.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"

namespace Json {
class Value;
}
class StatusManager;

namespace pavo_kdx {

// Keeps the diagnostics state of the box and turns it into the diagnostics
// report: one compact JSON document, its members sorted by name, under the
// UTC time it was made, handed to the broker as "Write KDX Blob Event" every
// reporting interval (900 to 43200 s) and whenever the server asks
// (genKdxDataBlob). It follows the statuses and events of the other
// processes (connection, Wi-Fi, television and HDMI, remote keys, standby,
// tracked failures, media streams), keeps the history of each tracked kind
// since the last report and publishes it as a status of its own as it
// grows. Every report starts the next period afresh: histories emptied,
// timers restarted, the Wi-Fi error counter cleared.
//
// A history keeps its last 256 entries; the numbering of entries goes on
// past them. Its status is posted at once when it grows, and further growth
// within the next second goes out as one post at its end, so a flood of
// events costs neither memory nor a flood of posts.
//
// Threads: public calls may come from any thread. Everything runs on the
// writer's own "KDXBlobWriter" thread, where the broker delivers the
// callbacks; start and createJSONKDXBlob re-post themselves there, stop and
// the destructor wait for it.
class KDXBlobWriter : public ConfigurationManagementListener, public IStatusUpdateListener
{
public:
    static constexpr uint32_t kMinInterval = 900;   // seconds
    static constexpr uint32_t kMaxInterval = 43200;
    static constexpr size_t kHistoryLimit = 256;
    static constexpr unsigned kPostSpacingMs = 1000;

    KDXBlobWriter();
    ~KDXBlobWriter() override;   // no callback and no report after it

    // Queues a report now; the periodic one stays as it is.
    bool genKdxDataBlob() override;
    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    void start();   // arms the periodic report
    void stop();    // (sync) disarms it
    // Makes and posts one report; a periodic one arms the next.
    void createJSONKDXBlob(bool periodic);

private:
    typedef Tolvane::AsyncEventAgent1<KDXBlobWriter, bool> ReportAgent;

    struct Entry
    {
        bool numbered;        // [number, time] rather than [time, value]
        uint32_t number;
        std::string time;
        std::string value;
    };
    struct History
    {
        const char* source;   // the tracked value, or the event, it is filled from
        const char* tag;      // in the log
        const char* status;   // posted as it grows
        const char* key;      // in the report
        std::deque<Entry> entries;   // the last kHistoryLimit
        uint32_t count;       // entries since the last report, dropped ones too
        bool postDue;         // grew since its last post
        bool postHeld;        // a post went out less than kPostSpacingMs ago
    };

    void doStart();
    void doStop();
    void reset();
    static std::string getCurrentTimestamp();
    void updateKDXParameterTimestamp(History& history, const std::string& value);
    void historyGrew(size_t index);
    void postSpacingEnded(int index);
    void postHistory(History& history);
    void setInterval(const std::string& text);
    uint32_t valueIndex(const std::string& value) const;

    Json::Value historyJson(const History& history) const;
    Json::Value createJSONKDXCClient();
    Json::Value createJSONKDXNetwork();
    Json::Value createJSONKDXDisplay();
    Json::Value createJSONKDXRemote();
    Json::Value createJSONKDXInfo();
    Json::Value createJSONKDXOther();

    uint32_t mReportingInterval;                 // seconds
    Tolvane::SmartPtr<ReportAgent> mPendingReport;   // the armed periodic report
    std::vector<History> mHistories;
    StatusManager* mStatusManager;               // process-wide
    std::string mConnectionStatus;
    std::string mConnectionType;
    std::string mApMacAddress;
    std::string mNetworkName;
    std::string mAspectRatio;
    std::string mCurrentResolution;
    std::string mSelectedResolution;
    std::string mLastRemoteKey;
    std::string mCecCapability;
    std::string mCecTvVersion;
    std::string mCecActiveSource;
    std::string mCecTvOn;
    std::string mScreenFormat;
    std::string mBarColor;
    std::string mPowerSaving;
    uint32_t mChannel;
    uint32_t mCongestion;
    uint32_t mSnr;
    uint32_t mSupportedResolutions;   // bit mask
    bool mInStandby;
    bool mHdmiControl;
    bool mNative;
    bool mDolbyDigital;
    bool mLowRssi;
    std::map<std::string, std::string> mOnOffTexts;
    std::map<std::string, int32_t> mValueIndexes;
    std::map<std::string, int32_t> mResolutionBits;
    std::vector<std::string> mResolutionList;
    Tolvane::EventThread mThread;   // declared last: stopped before the state goes
};

} // namespace pavo_kdx
