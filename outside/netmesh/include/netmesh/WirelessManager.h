#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo {
namespace net {

// The network monitor of a box on a Wi-Fi home network: the interfaces as
// the wired monitor sees them, the Wi-Fi link's statuses ("Primary SSID",
// "Network Connectivity", ...) and the operations that set the link to the
// bridge up. The simulated box has no radio: its link is what
// "<root>/wifi.conf" says, one "status=value" a line, read by init, and what
// the operations do is scripted in "<root>/wifi_script.conf" (same form):
//
//   survey.levels=0 2 3    signal levels the survey reports, one per step;
//                          the last one stays (default: 0)
//   survey.stepMs=1000     time between two reports
//   wps.seconds=5          pairing succeeds after this long; "never" (the
//                          default) leaves it unanswered
//   wps.ssid=Bridge        the network that pairing joins
//
// Outcomes reach the client only as statuses posted to the status broker,
// on the manager's own thread and its clock (a test clock steps it). Every
// operation is noted in a call log, kept in memory and appended to
// "<root>/wifi_calls.log".
//
// Threads: any; one lock guards the statuses and the log.
class WirelessManager final : public INetworkInterfaceMonitor
{
public:
    WirelessManager();

    Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> getInterfaces() override;
    void addInterfaceListener(INetworkInterfaceListener* listener) override;
    void removeInterfaceListener(INetworkInterfaceListener* listener) override;

    bool init() override;    // false when the link's description cannot be read
    void start() override;
    void stop() override;

    bool isStarted();
    // "" when the link does not report it.
    std::string getStatus(const std::string& name);

    // The link operations; each returns at once.
    void resetConnection();       // forget the bridge
    void startWpsConnection();    // pair with a bridge by WPS
    void cancelWpsConnection();   // stop that attempt
    void enterSurveyMode();       // look for bridges and report their signal
    void exitSurveyMode();        // stop looking

    // Test hooks: the video link to the bridge drops, or stands again.
    void loseSignal();
    void recoverSignal();

    std::vector<std::string> getCallLog();

    static constexpr const char* kConfigFile = "/wifi.conf";          // in the box root
    static constexpr const char* kScriptFile = "/wifi_script.conf";   // in the box root
    static constexpr const char* kCallLogFile = "/wifi_calls.log";    // in the box root
    // How long the first post waits for the broker to subscribe.
    static constexpr int kSubscribeWaitMs = 5000;

private:
    ~WirelessManager() override;   // only Release() deletes

    void note(const std::string& call);
    void readScript();
    void postStatus(std::map<std::string, std::string> values);   // from any thread
    void doPost(std::map<std::string, std::string> values);       // on mThread
    bool openPostSocket();
    bool waitForSubscriber(int waitMs);
    void doOpen();
    void surveyStep(unsigned round);
    void wpsDone(unsigned attempt);

    Tolvane::SmartPtr<INetworkInterfaceMonitor> mInterfaces;
    std::mutex mLock;
    std::map<std::string, std::string> mStatuses;
    std::vector<std::string> mCalls;
    bool mStarted;

    // The script; read by init.
    std::vector<int> mSurveyLevels;
    unsigned mSurveyStepMs;
    int mWpsSeconds;   // < 0: never
    std::string mWpsSsid;

    // A cancelled survey or pairing leaves its timed step queued; the round
    // it belonged to tells that it is stale.
    unsigned mSurveyRound;
    unsigned mWpsAttempt;
    size_t mSurveyIndex;

    // On mThread only.
    void* mContext;
    void* mPostSocket;
    bool mSubscribed;
    bool mWaitedOnce;

    Tolvane::EventThread mThread;   // last: stopped before the rest goes
};

} // namespace net
} // namespace pavo
