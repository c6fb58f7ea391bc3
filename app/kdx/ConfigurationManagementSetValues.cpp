// Writing settings through the tree: the batch is checked whole before
// anything is stored, then saved, posted to the broker, and handed to the
// client application, whose local UI applies it and answers.

#include "ConfigurationManagementService.h"

#include <chrono>

#include <tinyxml.h>

#include "ISettingsManager.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "XmlText.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

// Takes a list of path and value pairs, checks each one, and turns the accepted ones into broker
// names and values. SetValues then holds the refresh mutex while it posts the overrides that go
// with a resolution, saves file settings, posts the batch as statuses and raises the apply event.
// waitForRefresh sleeps on the condition until notifyEventPosted, on the broker's callback thread,
// records completion or error in mRefreshState, or until the time runs out. The apply event has to
// come last, since it asks the client to act on what was stored and posted before it.
KZ_LOG_MODULE()

using pavo_upnp::UPnPReturn;

namespace pavo_kdx {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// Checked ahead of the path maps, so a platform without the feature gets the same answer as for an
// unknown path.
const char* const kInStandbyPath = "/vxc/Standby/IN_STANDBY";
const char* const kChangesApplied = "ChangesApplied";
const unsigned int kInvalidValueType = 704;
const unsigned int kInvalidValue = 705;
// This code and the next are answered after the batch has been saved and posted, whereas the two
// above reject it before anything is stored.
const unsigned int kTimedOutCode = 801;
const unsigned int kRefreshErrorCode = 802;

// For rejected values; the first argument is 1 here, while waitForRefresh uses 3 for a time-out
// and 4 for a client error.
UPnPReturn failure(unsigned int code, const char* description)
{
    return UPnPReturn(1, description, code);
}

// A resolution's own switch and the EDID override that goes with it.
struct ResolutionOverride
{
    // Matched in two ways: as a key of the batch (the switch itself) and as the value of the
    // selected resolution.
    const char* setting;
    const char* override;
    const char* enableText;
    const char* disableText;
    const char* selectText;
};

// Both loops in handleOverrideRequests walk this table, so a new row covers switching and
// selecting alike.
const ResolutionOverride kOverrides[] = {
    {"HDTV.TVResolutions.1080p", pavo_status::kEDIDOverride1080p,
     "Request to enable 1080p detected, enabling 1080p EEDID override",
     "Request to disable 1080p detected, disabling 1080p EEDID override",
     "Request to set selected resolution to 1080p detected, enabling 1080p EEDID override"},
    {"HDTV.TVResolutions.2160p", pavo_status::kEDIDOverride2160p,
     "Request to enable 2160p detected, enabling 2160p EEDID override",
     "Request to disable 2160p detected, disabling 2160p EEDID override",
     "Request to set selected resolution to 2160p detected, enabling 2160p EEDID override"},
};

const char* const kOverrideEnabled = "EDID Override Enabled";
const char* const kOverrideDisabled = "EDID Override Disabled";

} // namespace

UPnPReturn ConfigurationManagementService::SetValues(std::string parameterValueList, std::string& status)
{
    TiXmlDocument request;
    pavo_upnp::parseReceivedXml(request, parameterValueList, "parameter value list");
    const TiXmlElement* root = request.FirstChildElement();
    if (!root) {
        KZ_LOG(0, "Server did not provide us with a proper xml string");
        return fault(kInvalidXmlArgument);
    }
    KZ_LOG(6, "parameterValueList [%s]", parameterValueList.c_str());

    StatusMap statusUpdates;
    StatusMap fileUpdates;
    // Accepts either a ParameterValueList wrapper or bare Parameter elements at the top level. A
    // wrapper without a Parameter gives null, so the loop is skipped and the batch ends as having
    // no settings to apply.
    const TiXmlElement* element =
        root->ValueStr() == "ParameterValueList" ? root->FirstChildElement("Parameter") : root;
    for (; element; element = element->NextSiblingElement()) {
        if (element->ValueStr() != "Parameter") {
            KZ_LOG(0, "Element value should be Parameter not [%s]", element->Value());
            return fault(kInvalidXmlArgument);
        }
        const TiXmlElement* pathElement = element->FirstChildElement("ParameterPath");
        if (!pathElement) {
            KZ_LOG(0, "Server did not provide us with a ParameterPath for Parameter [%s]", element->Value());
            return fault(kInvalidXmlArgument);
        }
        const TiXmlElement* valueElement = element->FirstChildElement("Value");
        if (!valueElement) {
            KZ_LOG(0, "Server did not provide us with a Value for Parameter [%s]", element->Value());
            return fault(kInvalidXmlArgument);
        }
        // GetText returns null for an element without text, and a std::string must not be built
        // from null, so both elements are tested before their text is copied below.
        if (!pathElement->GetText()) {
            KZ_LOG(0, "No text was given in ParameterPath XML element");
            return fault(kInvalidXmlArgument);
        }
        if (!valueElement->GetText()) {
            KZ_LOG(0, "No text was given in Value XML element");
            return failure(kInvalidValueType, "Invalid Value Type");
        }
        const std::string path = pathElement->GetText();
        if (path == kInStandbyPath && !gPlatform.hasAmazonEchoSupport())
            return fault(kNoSuchName);
        bool fileSetting = false;
        // The plain settings are looked up first, so a path present in both maps would not be
        // written to the settings file.
        if (isValidSettingPath(path)) {
            KZ_LOG(6, "Path[%s] is not a file setting", path.c_str());
        } else if (isValidFileSettingPath(path)) {
            KZ_LOG(6, "Path[%s] is a file setting", path.c_str());
            fileSetting = true;
        } else {
            KZ_LOG(0, "Setting Path[%s] does not exists in our data model", path.c_str());
            return fault(kNoSuchName);
        }
        const std::string value = valueElement->GetText();
        if (!validateSetValue(path, value)) {
            KZ_LOG(0, "[%s] is not a valid Value for path [%s]", value.c_str(), path.c_str());
            return failure(kInvalidValue, "Invalid Value");
        }
        KZ_LOG(5, "Received request to set UPnP path [%s] to UPnP value [%s]", path.c_str(), value.c_str());
        const PathMap::const_iterator bound = mUpnpToStatusMap.find(path);
        const std::string name = bound == mUpnpToStatusMap.end() ? std::string() : bound->second;
        const std::string statusValue = translateToStatusValue(name, value);
        KZ_LOG(5, "Mapped UPnP key:value [%s]:[%s] to status key:value [%s]:[%s]", path.c_str(), value.c_str(),
               name.c_str(), statusValue.c_str());
        // A pair without a broker name or broker value is left out and the rest of the batch goes
        // on.
        if (name.empty() || statusValue.empty())
            continue;
        KZ_LOG(5, "Adding new status update! Key[%s] Value[%s]", name.c_str(), statusValue.c_str());
        // Keyed by broker name, so when a list sets the same path twice the later value wins. File
        // settings go into both maps: they are saved and also posted.
        statusUpdates[name] = statusValue;
        if (fileSetting)
            fileUpdates[name] = statusValue;
    }

    // Taken only once the whole list has passed, so a rejected list leaves the refresh state
    // alone. The reset must precede the apply event; otherwise the previous batch's outcome would
    // be read as this one's.
    Tolvane::AutoLock batch(mRefreshMutex);
    mSettingsRefreshError.clear();
    mRefreshState = kRefreshWaiting;
    if (statusUpdates.empty())
        return UPnPReturn(0, "No settings to apply", 0);

    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->postEvent(pavo_status::kSettingsRefreshStartedEvent, "", 0);
    // Must run before the statuses are posted, because it can add a resolution switch to the map.
    handleOverrideRequests(statusUpdates);
    KZ_LOG(5, "Posting %d SetValues status updates", static_cast<int>(statusUpdates.size()));
    for (const auto& update : statusUpdates)
        KZ_LOG(5, "Storing setting: Key[%s] Value[%s]", update.first.c_str(), update.second.c_str());
    // Each value is set first and the file is saved once for the batch, ahead of the status post
    // and the apply event.
    if (!fileUpdates.empty()) {
        for (const auto& update : fileUpdates) {
            KZ_LOG(5, "Storing file setting: Key[%s] Value[%s]", update.first.c_str(), update.second.c_str());
            mSettingsManager->Set(update.first, update.second);
        }
        KZ_LOG(5, "Saving new settings file updates");
        mSettingsManager->Save();
    }
    statuses->postStatus(statusUpdates);

    // In standby the apply event is not posted either, and the batch is answered as applied
    // straight away.
    if (mInStandby) {
        KZ_LOG(2, "Pavo is currently in standby, not waiting for setting refresh response");
    } else {
        statuses->postEvent(pavo_status::kSettingsRefreshApplyEvent, "", 0);
        KZ_LOG(5, "Waiting for Pavo to apply setting refresh");
        UPnPReturn result;
        if (!waitForRefresh(result))
            return result;   // the settings stand, but the client did not apply them
    }
    // Reached only on success; a failed or empty batch leaves the caller's string as it was.
    status = kChangesApplied;
    return success();
}

// The caller must hold mRefreshMutex and have set the state to waiting. The callback needs that
// mutex too, so an answer cannot slip in between the state check and the wait.
bool ConfigurationManagementService::waitForRefresh(UPnPReturn& result)
{
    // Only the client's answer ends the wait: a wake-up without one waits on
    // for the time that is left.
    typedef std::chrono::steady_clock Clock;
    // A steady clock keeps the limit unaffected by changes to the system time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mRefreshWaitMs.load());
    while (mRefreshState == kRefreshWaiting) {
        // With a limit of 5000 ms, a wake-up after 1200 ms without an answer waits for the
        // remaining 3800. The count is cut to whole milliseconds, so less than one left ends the
        // wait, and the test below keeps a negative number out of the unsigned cast.
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        mRefreshCondition.Wait(mRefreshMutex, static_cast<unsigned>(left));
    }
    if (mRefreshState == kRefreshWaiting) {
        KZ_LOG(2, "Timed out waiting for settings refresh to complete");
        result = UPnPReturn(3, "Settings Refresh Timed Out", kTimedOutCode);
        return false;
    }
    KZ_LOG(5, "Received setting refresh completed response");
    if (mRefreshState == kRefreshFailed) {
        KZ_LOG(2, "Encountered settings refresh error: [%s]", mSettingsRefreshError.c_str());
        // An error event may carry no text, in which case a general description is sent instead.
        result = UPnPReturn(4, mSettingsRefreshError.empty() ? "Settings Refresh Error" : mSettingsRefreshError,
                            kRefreshErrorCode);
        return false;
    }
    return true;
}

// Posts the override statuses and standby events a batch implies. Values are compared in the
// broker's form, after translation, and the entries stay in the map to be posted by the caller.
void ConfigurationManagementService::handleOverrideRequests(StatusMap& updates)
{
    StatusManager* statuses = StatusManager::getInstance(false);
    for (const ResolutionOverride& rule : kOverrides) {
        const StatusMap::const_iterator update = updates.find(rule.setting);
        if (update == updates.end())
            continue;
        // Any value other than these two leaves the override untouched.
        if (update->second == "Common.On") {
            KZ_LOG(5, "%s", rule.enableText);
            statuses->postStatus(rule.override, kOverrideEnabled);
        } else if (update->second == "Common.Off") {
            KZ_LOG(5, "%s", rule.disableText);
            statuses->postStatus(rule.override, kOverrideDisabled);
        }
    }
    // Selecting a resolution switches it on as well; its override is
    // posted here, since the rule above has already run.
    const StatusMap::const_iterator selected = updates.find("HDTV.TVResolutions.SelectedResolution");
    if (selected != updates.end()) {
        for (const ResolutionOverride& rule : kOverrides) {
            // The selected value is itself the name of a switch: selecting
            // "HDTV.TVResolutions.2160p" matches the second row only.
            if (selected->second != rule.setting)
                continue;
            KZ_LOG(5, "%s", rule.selectText);
            // Replaces a "Common.Off" for the same resolution in this batch: the rule above has
            // posted the override as disabled, and the line below then posts it as enabled.
            // Inserting into a std::map leaves the iterator in use here valid.
            updates[rule.setting] = "Common.On";
            statuses->postStatus(rule.override, kOverrideEnabled);
        }
    }
    const StatusMap::const_iterator standby = updates.find(pavo_status::kInStandby);
    if (standby != updates.end()) {
        if (standby->second == "True") {
            KZ_LOG(5, "Received UPnP request to enter standby");
            statuses->postEvent(pavo_status::kEnterStandbyEvent, "", 0);
        } else if (standby->second == "False") {
            KZ_LOG(5, "Received UPnP request to exit standby");
            statuses->postEvent(pavo_status::kExitStandbyEvent, "", 0);
        } else {
            KZ_LOG(5, "Received invalid UPnP request [%s] for standby", standby->second.c_str());
        }
    }
}

void ConfigurationManagementService::notifyEventPosted(std::string name, std::string value)
{
    // Blocks while a batch is being stored, and gets in once waitForRefresh releases the mutex or
    // the batch ends.
    Tolvane::AutoLock hold(mRefreshMutex);
    if (name == pavo_status::kSettingsRefreshErrorEvent) {
        KZ_LOG(2, "Settings refresh error reported: [%s]", value.c_str());
        // The local UI reports a refresh it could not finish with the error
        // alone, so the error ends the wait too. One that comes after the
        // completion does not undo the batch.
        if (mRefreshState != kRefreshCompleted) {
            // A further error before the next batch replaces the text, so the latest one read
            // under the mutex is reported.
            mSettingsRefreshError = value;
            mRefreshState = kRefreshFailed;
            mRefreshCondition.Signal();
        }
    } else if (name == pavo_status::kSettingsRefreshCompletedEvent) {
        KZ_LOG(5, "Settings refresh completed");
        // A completion that follows an error does not turn the failure into success. The signal
        // below is harmless then, as the waiting loop tests the state and not the wake-up.
        if (mRefreshState == kRefreshWaiting)
            mRefreshState = kRefreshCompleted;
        mRefreshCondition.Signal();
    }
}

} // namespace pavo_kdx
