#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "IStatusUpdateListener.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/ConfigurationManagementBase.h"

class TiXmlElement;

namespace pavo_localui {
class ISettingsManager;
}

namespace pavo_kdx {

class ConfigurationManagementListener;

// The daemon's ConfigurationManagement service: the "/vxc/" tree, each leaf
// bound to one named value of the broker (a setting kept in the settings
// file, a setting carried as a status, a status, or a status, timer or
// counter asked for on demand). It keeps the last value of every followed
// status in the form the server reads, advertises each update through the
// evented SupportedParametersUpdate (sent by a 3-second poll), lets the
// server trigger the diagnostics report, and writes settings (SetValues),
// waiting for the client application to apply them.
//
// Threads: the broker's callbacks arrive on the service's own
// "CM_StatusThread". The value caches, the update count and the poll live on
// the UPnP stack's thread (the service's dispatcher), where the actions run
// too; updateServiceParam from anywhere else re-posts itself there. SetValues
// blocks that thread for up to 5 s while the client applies a batch; the
// hand-shake's answer comes in on "CM_StatusThread".
class ConfigurationManagementService : public pavo_rvu_upnp::ConfigurationManagementBase,
                                       public IStatusUpdateListener
{
public:
    // Ends the process (status 1) when the settings-manager module or its
    // proxy service cannot be had: the daemon cannot write settings without it.
    ConfigurationManagementService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    // Tests hand in a settings manager of their own instead of the module's.
    // The service takes broker callbacks and polls as soon as it is built, so
    // it is built as it is, never as the base of a class that would still be
    // under construction while they run.
    ConfigurationManagementService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root,
                                   pavo_localui::ISettingsManager* settings);
    ~ConfigurationManagementService() override;

    // How long SetValues waits for the client to apply a batch unless told
    // otherwise; then the batch is answered as timed out.
    static constexpr unsigned kRefreshWaitMs = 5000;
    // For tests whose client answers from another process on a loaded
    // machine, or that want the time-out soon. Takes effect from the next
    // batch; any thread.
    void setRefreshWaitMs(unsigned ms) { mRefreshWaitMs = ms; }

    // Borrowed; null detaches. A report request may come before it is set.
    void setConfigurationManagementListener(ConfigurationManagementListener* listener);
    // (sync) No broker callback, poll or queued update reaches the service
    // once this has returned.
    void shutdown();

    // Records a broker value under the path bound to its name.
    void updateServiceParam(std::string name, std::string value, bool flag) override;
    void notifyStatusChanged(StatusMap changes) override;
    void notifyEventPosted(std::string name, std::string value) override;

    pavo_upnp::UPnPReturn GetValues(std::string parameters, std::string& parameterValueList) override;
    pavo_upnp::UPnPReturn SetValues(std::string parameterValueList, std::string& status);
    pavo_upnp::UPnPReturn GetAttributes(std::string parameters, std::string& nodeAttributeValueList) override;
    pavo_upnp::UPnPReturn GenKDXData();

    bool getValidPaths(const std::string& path, Tolvane::vector<std::string>& list, int depth) const override;
    bool isValidSettingPath(const std::string& path) const { return mSettings.count(path) != 0; }
    bool isValidFileSettingPath(const std::string& path) const { return mFileSettings.count(path) != 0; }

    // Between the broker's dotted values and the tree's short ones.
    std::string translateToUpnpValue(const std::string& path, const std::string& statusValue) const;
    std::string translateToStatusValue(const std::string& name, const std::string& upnpValue) const;
    bool validateSetValue(const std::string& path, const std::string& value) const;

    const std::deque<std::string>& getUpnpPaths() const { return mUpnpPaths; }
    int getMaxDepth() const { return mMaxDepth; }
    int getParameterUpdateCount() const { return mParameterUpdateCount; }

    static const unsigned int kNotAuthorized = 606;

private:
    void construct(pavo_localui::ISettingsManager* settings);
    void addActions();
    bool loadSettingsManager();
    void storeSettings();
    void populateUpnpValueMap();
    void populateStatusValueMap();
    void addFileSettingKeyMapping(const std::string& path, const std::string& name);
    void addSettingKeyMapping(const std::string& path, const std::string& name);
    void addStatusKeyMapping(const std::string& path, const std::string& name);
    void addQueryKeyMapping(const std::string& path, const std::string& name);
    void addTimerKeyMapping(const std::string& path, const std::string& name);
    void addCounterKeyMapping(const std::string& path, const std::string& name);
    void bindName(const std::string& path, const std::string& name);

    void doUpdateServiceParam(std::string name, std::string value, bool flag);
    void checkChangedVars();
    void doShutdown();
    std::string valueOf(const std::string& path) const;
    void handleOverrideRequests(StatusMap& updates);
    // False (with the fault in `result`) when a step of the hand-shake failed.
    bool waitForRefresh(pavo_upnp::UPnPReturn& result);

    typedef std::map<std::string, std::string> PathMap;
    typedef std::map<std::string, std::vector<std::string>> ValueLists;

    std::deque<std::string> mUpnpPaths;   // registration order, duplicates kept
    StatusKeys mStatusKeys;               // subscribed as statuses
    PathMap mUpnpToStatusMap;             // path -> broker name
    PathMap mStatusToUpnpMap;             // broker name -> path; a later binding wins
    PathMap mFileSettings;                // path -> cached value, in the server's form
    PathMap mSettings;
    PathMap mStatuses;
    PathMap mUpnpToQueryStatusMap;        // path -> status asked for on each read
    PathMap mUpnpToTimerNameMap;
    PathMap mUpnpToCounterNameMap;
    ValueLists mUpnpValueMap;             // path -> the tree's values
    ValueLists mStatusValueMap;           // broker name -> the broker's values, same order

    int mParameterUpdateCount;                                 // on the dispatcher only
    std::atomic<ConfigurationManagementListener*> mListener;   // borrowed
    std::atomic<bool> mInStandby;

    // The SetValues hand-shake. A batch holds the mutex from its start to its
    // answer; the wait lets go of it, so the answer can be taken then.
    Tolvane::Mutex mRefreshMutex;
    Tolvane::Condition mRefreshCondition;
    enum RefreshState { kRefreshWaiting, kRefreshCompleted, kRefreshFailed };
    std::string mSettingsRefreshError;   // under mRefreshMutex
    RefreshState mRefreshState;          // under mRefreshMutex; back to waiting as each batch starts
    std::atomic<unsigned> mRefreshWaitMs;

    Tolvane::SmartPtr<pavo_localui::ISettingsManager> mSettingsManager;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ConfigurationManagementService>> mCheckChangedVarsAgent;
    bool mListening;                  // registered at the broker
    Tolvane::EventThread mStatusThread;   // declared last: stopped before the state goes
};

} // namespace pavo_kdx
