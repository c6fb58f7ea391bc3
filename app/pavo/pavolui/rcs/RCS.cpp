/*
 * Keeps the state of the remote-control service: what is programmed in each mode, the device type,
 * brand and model picked for programming, the remote type and the receiver code that filters its
 * keys. The service's own thread does the work: a call from another thread is normally sent there
 * as an agent, waiting only if it returns a value, and then runs the same method again past the
 * thread check. Programming goes from device type to brand to model to code set, and its outcome
 * is posted as a named event. After shutdown, calls return neutral values. The process's one
 * instance is made and destroyed at the end.
 */
#include "RCS.h"

#include "RF4CE_RCS.h"

#include "ISettingsManager.h"
#include "IInputDispatcher.h"
#include "SettingNames.h"
#include "StatusManager.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>

KZ_LOG_MODULE()

namespace pavo_rcs {

using namespace pavo_settings;

// Receiver codes are held and stored as text; setRemoteIdFilter reads this one as the number 12.
const char RCS::kDefaultReceiverCode[] = "0x0C";
const char RCS::kPairSuccess[] = "Pair Remote Success";
const char RCS::kPairFailure[] = "Pair Remote Failure";
const char RCS::kProgramSuccess[] = "Program Remote Success";
const char RCS::kProgramFailure[] = "Program Remote Failure";
const char RCS::kCopySuccess[] = "Copy Settings Success";
const char RCS::kCopyFailure[] = "Copy Settings Failure";
const char RCS::kVolumeLockSuccess[] = "Volume Lock Success";
const char RCS::kVolumeLockFailure[] = "Volume Lock Failure";
const char RCS::kMultiboxSuccess[] = "Multibox Success";
const char RCS::kMultiboxFailure[] = "Multibox Failure";
const char RCS::kBatteryStatusReceived[] = "Battery Status Received";

namespace {

// Indexed by DeviceType in both directions, by deviceName and deviceStringToType, so the order
// must follow the enum and "unknown" must stay last.
const char* const kDeviceNames[] = {"Audio", "Television", "DVD", "VCR", "unknown"};
// Indexed by RemoteMode in stringToRemoteMode; a change of order here changes which mode a name
// selects.
const char* const kModeNames[] = {"TV", "AV1", "AV2", "Disable"};
const char kUnknown[] = "unknown";
// The receiver-mode text some stored settings carry instead of a code; its
// remotes send the default system code.
const char kLegacyReceiverMode[] = "VEXACOM";

// A type outside 0 to 4 reads as "unknown" instead of running off the table.
const char* deviceName(int type)
{
    return type >= 0 && type <= 4 ? kDeviceNames[type] : kDeviceNames[4];
}

std::string modeText(int mode)
{
    return std::to_string(mode);
}

} // namespace

// ---------------------------------------------------------------------------
// Life

RCS::RCS(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings,
         ProgramTracker::Clock clock)
    : mMultiBoxActivated(false),
      mSelectedRemoteMode(kModeTV),
      mVolumeLockMode(kModeTV),
      mDatabaseReady(false),
      mDispatcher(dispatcher),
      mSettingsManager(settings),
      mTracker(new ProgramTracker(std::move(clock))),
      mAutoPollActive(false),
      mPairedRemoteIndex(-1),
      mStringManager(pavo_common::StringManager::getSingleton()),
      mShutDown(false),
      mThread("pavo_rcs::rcs", 0)
{
    // The service holds its own reference to both interfaces from here until doShutdown releases
    // them, so they outlive the calls still running on the service thread.
    if (mDispatcher)
        mDispatcher->AddRef();
    if (mSettingsManager)
        mSettingsManager->AddRef();
}

// Covers an owner that never called shutdown. After an earlier shutdown the second teardown finds
// null pointers and releases nothing twice.
RCS::~RCS()
{
    shutdown();
}

// mShutDown goes up before the teardown, so calls arriving meanwhile return at once. From another
// thread the teardown is sent synchronously, and the caller continues only when it is done; on the
// service thread it runs directly.
void RCS::shutdown()
{
    if (!onServiceThread()) {
        // Queued calls go before this one waits its turn: none of them may
        // run against a service that is going away.
        mShutDown = true;
        mThread.removeAgentsByReceiver(this);
        (new Tolvane::SyncEventAgent0<RCS>(this, &RCS::doShutdown))->send(&mThread);
        return;
    }
    mShutDown = true;
    doShutdown();
}

void RCS::doShutdown()
{
    // Cleared a second time because a caller may have passed its mShutDown check just before the
    // flag went up and queued an agent after the first clearing.
    mThread.removeAgentsByReceiver(this);
    if (mDispatcher)
        mDispatcher->Release();
    mDispatcher = nullptr;
    if (mSettingsManager)
        mSettingsManager->Release();
    mSettingsManager = nullptr;
    // The pointer is nulled after the delete, as with the two interfaces above, which makes a
    // repeated teardown harmless and lets the null checks elsewhere hold.
    delete mTracker;
    mTracker = nullptr;
}

void RCS::traceCall(const std::string&) {}

// The asynchronous operations return nothing to their caller, so this event is how success or
// failure gets out. It carries no detail beyond its name.
void RCS::postEvent(const char* event)
{
    KZ_LOG(5, "posting [%s]", event);
    StatusManager::getInstance(false)->postEvent(event, "", 0);
}

// Without a string manager the text is empty, never null.
std::string RCS::localised(const char* key)
{
    return mStringManager ? mStringManager->requestString(key) : std::string();
}

// The one place that turns a mode into its slot. There are four slots, 0 to 3; another value is
// logged and gives null, which callers must check. The pointer leads into the service's own array,
// so it is for use on the service thread.
RCS::ProgrammedInfo* RCS::programmedInfo(RemoteMode mode)
{
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3) {
        KZ_LOG(0, "Invalid RemoteMode  --> %d", static_cast<int>(mode));
        return nullptr;
    }
    return &mProgrammedInfo[mode];
}

// ---------------------------------------------------------------------------
// Virtual operations

void RCS::queryBatteryStatus() {}

int RCS::getBatteryStatus()
{
    return 0;
}

std::string RCS::getSelectedDeviceType()
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, std::string>(this, &RCS::getSelectedDeviceType))
            ->send(&mThread);
    return mSelectedDeviceType.name;
}

std::string RCS::getProgrammedInfo(RemoteMode mode, int remoteIndex)
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent2<RCS, std::string, RemoteMode, int>(
                    this, &RCS::getProgrammedInfo, mode, remoteIndex))
            ->send(&mThread);
    if (static_cast<int>(mode) >= 5 || static_cast<int>(mode) < 0) {
        KZ_LOG(0, "Invalid RemoteMode  --> %d", static_cast<int>(mode));
        return std::string();
    }
    const std::string brand = getProgrammedBrandName(mode);
    // An unprogrammed slot shows in its brand, which is either empty or the "unknown" that
    // clearProgrammedInfo writes. A brand "Acme" on a television gives "Acme", a space and the
    // localised device name; with no brand, only kModeDisable still has a text.
    if (!brand.empty() && brand != kUnknown)
        return brand + " " + getProgrammedDeviceName(mode);
    return mode == kModeDisable ? localised("RCS.VolumeLock.Disable") : std::string();
}

std::string RCS::getProgrammedDeviceName(RemoteMode mode)
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent1<RCS, std::string, RemoteMode>(this, &RCS::getProgrammedDeviceName,
                                                                            mode))
            ->send(&mThread);
    static const char* const kKeys[] = {"RCS.DeviceType.Audio", "RCS.DeviceType.Television", "RCS.DeviceType.DVD",
                                        "RCS.DeviceType.VCR"};
    // A mode without a slot and a device type outside 0 to 3 both end at the localised "Unknown"
    // text, so the caller gets a name to show in either case.
    const ProgrammedInfo* info = programmedInfo(mode);
    const int type = info ? info->deviceType : kDeviceUnknown;
    return localised(type >= 0 && type <= 3 ? kKeys[type] : "RCS.DeviceType.Unknown");
}

std::string RCS::getProgrammedBrandName(RemoteMode mode)
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent1<RCS, std::string, RemoteMode>(this, &RCS::getProgrammedBrandName,
                                                                            mode))
            ->send(&mThread);
    // Checked here rather than through programmedInfo, which would log the mode as invalid:
    // getProgrammedInfo lets mode 4 through, and it should simply read as having no brand.
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3)
        return std::string();
    return mProgrammedInfo[mode].brand;
}

std::string RCS::getVolumeLockString()
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, std::string>(this, &RCS::getVolumeLockString))->send(&mThread);
    static const char* const kKeys[] = {"RCS.VolumeLock.TV", "RCS.VolumeLock.AV1", "RCS.VolumeLock.AV2",
                                        "RCS.VolumeLock.Disabled"};
    // Copied into an int so that the range check covers values the enum does not name; those give
    // an empty string.
    const int mode = mVolumeLockMode;
    return mode >= 0 && mode <= 3 ? localised(kKeys[mode]) : std::string();
}

RCS::RemoteMode RCS::getVolumeLockMode()
{
    // Once the service is shut down the volume keys count as locked to no device.
    if (mShutDown)
        return kModeDisable;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, RemoteMode>(this, &RCS::getVolumeLockMode))->send(&mThread);
    return mVolumeLockMode;
}

void RCS::copyPrograms()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("copyPrograms");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::copyPrograms))->send(&mThread);
        return;
    }
    // The handler runs to its end on the service thread before the event goes out, so a listener
    // that gets the event finds the copy already decided.
    postEvent(handleCopyPrograms() ? kCopySuccess : kCopyFailure);
}

void RCS::programModeAndModel()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("programModeAndModel");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::programModeAndModel))->send(&mThread);
        return;
    }
    postEvent(handleProgramCodeSetToModeAndModel() ? kProgramSuccess : kProgramFailure);
}

// A call from another thread returns before the programming starts, so the node is sent by value:
// its list belongs to the caller and may be deleted by then. A null code set travels as a default
// node, with index -1 and an empty name.
void RCS::programMode(MatchNode* codeSet)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("programMode " + (codeSet ? codeSet->name : std::string("(none)")));
        (new Tolvane::AsyncEventAgent1<RCS, MatchNode>(this, &RCS::programModeCopy,
                                                       codeSet ? *codeSet : MatchNode()))
            ->send(&mThread);
        return;
    }
    postEvent(handleProgramCodeSetToMode(codeSet) ? kProgramSuccess : kProgramFailure);
}

// Turns the default node back into null, so the handler sees the same argument as for a direct
// call. The pointer passed on leads to this method's own copy and is valid only until programMode
// returns.
void RCS::programModeCopy(MatchNode codeSet)
{
    // By slot, so that a derived service's own programMode runs.
    programMode(codeSet.index < 0 && codeSet.name.empty() ? nullptr : &codeSet);
}

void RCS::setVolumeLock(RemoteMode mode)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("setVolumeLock " + modeText(mode));
        (new Tolvane::AsyncEventAgent1<RCS, RemoteMode>(this, &RCS::setVolumeLock, mode))->send(&mThread);
        return;
    }
    postEvent(handleVolumeLock(mode) ? kVolumeLockSuccess : kVolumeLockFailure);
}

// Programs the code set that fits the current device type, brand and model. The list is owned here
// and deleted on return, so the node handed to the handler must not be kept beyond the call.
bool RCS::handleProgramCodeSetToModeAndModel()
{
    std::unique_ptr<MatchList> codeSets(getCodeSetList());
    // Nothing to program is no failure: the selection simply has no code set.
    if (!codeSets || codeSets->empty())
        return true;
    // With several matching code sets the first in the database's order is taken.
    return handleProgramCodeSetToMode(codeSets->at(0));
}

// Records what a mode now works and stores the settings at once. Null nodes are accepted: no
// device becomes kDeviceUnknown, no brand or code set an empty string. There is no thread check,
// so the caller must already be on the service thread.
void RCS::saveProgrammedInfo(RemoteMode mode, MatchNode* device, MatchNode* brand, MatchNode* codeSet)
{
    ProgrammedInfo* info = programmedInfo(mode);
    if (!info)
        return;
    info->deviceType = deviceStringToType(device ? device->name : std::string());
    info->brand = brand ? brand->name : std::string();
    info->codeSet = codeSet ? codeSet->name : std::string();
    internalStoreSettings();
}

// Gathers the current members into the settings manager and saves once at the end. Members must
// therefore be updated before this is called; it takes no values of its own.
void RCS::internalStoreSettings()
{
    if (!mSettingsManager)
        return;
    mSettingsManager->Set(kRCSIRRFSetupOption, mRemoteType);
    mSettingsManager->Set(std::string(kRCSPrefix) + "MultiBox.Activated", mMultiBoxActivated ? kCommonOn : kCommonOff);
    // One receiver code is held, but there are two keys for it, and the multibox flag picks the
    // key. With the flag on, the ordinary receiver mode setting keeps its earlier value.
    // loadSettings chooses by the same flag, so the two must stay in step.
    mSettingsManager->Set(mMultiBoxActivated ? kRCSMultiBoxReceiverCode : kRCSReceiverModeOption, mReceiverCode);
    // getSettingString first drops brands past the 30-day window, so expired entries are not
    // written back.
    if (mTracker)
        mSettingsManager->Set(std::string(kRCSPrefix) + "ProgramDates", mTracker->getSettingString());
    mSettingsManager->Save();
}

// Restores the members in an order that matters: the remote type is given to the dispatcher first,
// then the multibox flag is read because it decides which receiver code key applies, and the input
// filter is set last.
void RCS::loadSettings()
{
    if (!mSettingsManager) {
        KZ_LOG(0, "RCS: no settings manager, nothing to load");
        return;
    }
    std::string value;
    if (mSettingsManager->Get(kRCSIRRFSetupOption, value)) {
        mRemoteType = value;
        KZ_LOG(2, "mSettingsManager returned remote type %s", mRemoteType.c_str());
    }
    // Without a stored type there is nothing to select: the inputs stay as
    // the dispatcher opened them.
    if (mDispatcher && !mRemoteType.empty())
        mDispatcher->updateRemote(mRemoteType);

    // A missing entry leaves the flag as it was; a stored value other than kCommonOn turns it off.
    if (mSettingsManager->Get(std::string(kRCSPrefix) + "MultiBox.Activated", value))
        mMultiBoxActivated = value == kCommonOn;

    const char* codeKey = mMultiBoxActivated ? kRCSMultiBoxReceiverCode : kRCSReceiverModeOption;
    if (mSettingsManager->Get(codeKey, mReceiverCode)) {
        // Without a dispatcher the code just read stays in mReceiverCode, ready to be stored
        // again, but no filter is set.
        if (!mDispatcher) {
            KZ_LOG(0, "Must have set remote interface before attempting to set input filter");
        } else if (!mMultiBoxActivated && mReceiverCode == kLegacyReceiverMode) {
            // setRemoteIdFilter overwrites mReceiverCode with the code it is given, hence the
            // copy. The legacy text has to be caught here: it does not begin with a hexadecimal
            // digit, so it would be read as 0 instead of the default 12.
            const std::string stored = mReceiverCode;
            setRemoteIdFilter(kDefaultReceiverCode);
            mReceiverCode = stored;   // the setting keeps its text
        } else {
            // The argument is mReceiverCode itself, so the assignment inside setRemoteIdFilter is
            // a self-assignment, which std::string allows.
            setRemoteIdFilter(mReceiverCode);
        }
    }

    const std::string datesKey = std::string(kRCSPrefix) + "ProgramDates";
    // Without stored dates the tracker is left as it is, so in a new service the brand count
    // starts at zero and getProgramState reports kProgramFree.
    if (mSettingsManager->Get(datesKey, value)) {
        if (mTracker && !mTracker->init(value))
            KZ_LOG(2, "failed to map brand programming dates");
    } else {
        KZ_LOG(0, "Couldn't get [%s] - unable to enforce brand programming lockout", datesKey.c_str());
    }
}

// Empties the slots of every mode and turns the volume lock off, since the device it pointed to is
// no longer programmed. It does not store anything; the caller decides when to.
void RCS::clearProgrammedInfo()
{
    for (int mode = kModeTV; mode <= kModeDisable; ++mode)
        clearProgrammedInfo(static_cast<RemoteMode>(mode));
    mVolumeLockMode = kModeDisable;
}

void RCS::clearProgrammedInfo(RemoteMode mode)
{
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3)
        return;
    // The device type goes back to television, not to unknown. What marks the slot as empty is the
    // brand, which getProgrammedInfo tests before it looks at the type.
    mProgrammedInfo[mode].deviceType = kDeviceTV;
    mProgrammedInfo[mode].brand = kUnknown;
    mProgrammedInfo[mode].codeSet = kUnknown;
}

int RCS::getFirstProgrammableMode()
{
    return kModeTV;
}

// kModeDisable lies beyond this bound: it has a slot and a name, but it is a volume lock choice
// and not a device to program.
int RCS::getLastProgrammableMode()
{
    return kModeAV2;
}

void RCS::setAutoPoll(int) {}

// ---------------------------------------------------------------------------
// The programming selection

MatchList* RCS::getBrandList(const std::string& prefix)
{
    if (mShutDown)
        return nullptr;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent1<RCS, MatchList*, const std::string&>(
                    this, static_cast<MatchList* (RCS::*)(const std::string&)>(&RCS::getBrandList), prefix))
            ->send(&mThread);
    // Queries for the device type selected at this moment, so selectDeviceType has to come first.
    // The caller owns the list it gets and must delete it.
    return getBrandList(&mSelectedDeviceType, prefix);
}

// Gives the brands that may still be programmed when the limit is near: those already in the
// tracker that the database also knows for the selected device type. The order is the tracker's,
// and index is the position there: with A, B and C tracked and only C and A in the database, the
// result is A with 0 and C with 2. The caller owns the list.
MatchList* RCS::getAllowedBrandList()
{
    if (mShutDown)
        return nullptr;
    if (!onServiceThread()) {
        traceCall("getAllowedBrandList");
        return (new Tolvane::SyncRetEventAgent0<RCS, MatchList*>(this, &RCS::getAllowedBrandList))->send(&mThread);
    }
    // Made before the query so that a database without an answer yields an empty list rather than
    // null; null is left to mean that the service is shut down.
    MatchList* allowed = new MatchList();
    const std::vector<std::string> tracked = mTracker ? mTracker->getBrands() : std::vector<std::string>();
    // The nodes of this list die with it on return, which is why matches are copied into new nodes
    // for the list handed out.
    std::unique_ptr<MatchList> all(getBrandList(&mSelectedDeviceType, std::string()));
    if (!all)
        return allowed;
    for (size_t i = 0; i < tracked.size(); ++i)
        for (MatchNode* node : *all)
            if (node && node->name == tracked[i])
                allowed->append(new MatchNode(tracked[i], static_cast<int>(i), false));
    return allowed;
}

// The node is copied before the method returns, so the caller may delete its list straight away,
// even when the selection is made later on the service thread. Null is ignored and leaves the
// selection alone.
void RCS::selectBrand(MatchNode* brand)
{
    if (mShutDown || !brand)
        return;
    if (!onServiceThread()) {
        traceCall("selectBrand " + brand->name);
        (new Tolvane::AsyncEventAgent1<RCS, MatchNode>(this, &RCS::selectBrandCopy, *brand))->send(&mThread);
        return;
    }
    selectBrandCopy(*brand);
}

void RCS::selectBrandCopy(MatchNode brand)
{
    mSelectedBrand.name = brand.name;
    mSelectedBrand.index = brand.index;
    mSelectedBrand.flag = brand.flag;
    // A model belongs to its brand. If the old one stayed, getCodeSetList would ask for the new
    // brand's code sets with another brand's model.
    mSelectedModel = MatchNode();
}

// Selects by text: the name is used as the prefix of a brand query for the selected device type,
// and the first result is taken.
void RCS::selectBrand(const std::string& name)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("selectBrand " + name);
        (new Tolvane::AsyncEventAgent1<RCS, const std::string&>(
             this, static_cast<void (RCS::*)(const std::string&)>(&RCS::selectBrand), name))
            ->send(&mThread);
        return;
    }
    std::unique_ptr<MatchList> brands(getBrandList(name));
    if (brands && !brands->empty()) {
        selectBrandCopy(*brands->at(0));
        return;
    }
    // A name the database does not know must not leave the previous brand
    // selected: its code sets would be programmed for this one.
    KZ_LOG(2, "no brand [%s] in the code database", name.c_str());
    // The default node clears the brand and, through selectBrandCopy, the model too.
    selectBrandCopy(MatchNode());
}

std::string RCS::getSelectedBrandName()
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, std::string>(this, &RCS::getSelectedBrandName))->send(&mThread);
    return mSelectedBrand.name;
}

MatchList* RCS::getModelList(const std::string& prefix)
{
    if (mShutDown)
        return nullptr;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent1<RCS, MatchList*, const std::string&>(
                    this, static_cast<MatchList* (RCS::*)(const std::string&)>(&RCS::getModelList), prefix))
            ->send(&mThread);
    // Depends on both the device type and the brand, so these must be selected before models are
    // asked for. The caller owns the result.
    return getModelList(&mSelectedDeviceType, &mSelectedBrand, prefix);
}

// As with a brand, the node is copied and the caller's list may go. Null does nothing; an empty
// name passed to the text overload is what drops the model.
void RCS::selectModel(MatchNode* model)
{
    if (mShutDown || !model)
        return;
    if (!onServiceThread()) {
        traceCall("selectModel " + model->name);
        (new Tolvane::AsyncEventAgent1<RCS, MatchNode>(this, &RCS::selectModelCopy, *model))->send(&mThread);
        return;
    }
    selectModelCopy(*model);
}

void RCS::selectModelCopy(MatchNode model)
{
    KZ_LOG(6, "SELECTING MODEL [%s]", model.name.c_str());
    mSelectedModel.name = model.name;
    mSelectedModel.index = model.index;
    mSelectedModel.flag = model.flag;
}

void RCS::selectModel(const std::string& name)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("selectModel " + name);
        (new Tolvane::AsyncEventAgent1<RCS, const std::string&>(
             this, static_cast<void (RCS::*)(const std::string&)>(&RCS::selectModel), name))
            ->send(&mThread);
        return;
    }
    // An empty name means no particular model and keeps the brand. It is handled before the query,
    // which could otherwise answer an empty prefix with a list whose first model would be
    // selected.
    if (name.empty()) {
        mSelectedModel.name.clear();
        mSelectedModel.index = -1;
        return;
    }
    std::unique_ptr<MatchList> models(getModelList(name));
    if (models && !models->empty())
        selectModelCopy(*models->at(0));
}

std::string RCS::getSelectedModelName()
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, std::string>(this, &RCS::getSelectedModelName))->send(&mThread);
    return mSelectedModel.name;
}

MatchList* RCS::getCodeSetList()
{
    if (mShutDown)
        return nullptr;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, MatchList*>(
                    this, static_cast<MatchList* (RCS::*)()>(&RCS::getCodeSetList)))
            ->send(&mThread);
    // Combines the three selections made so far; a model with an empty name and index -1 stands
    // for none chosen. The caller owns the list.
    return getCodeSetList(&mSelectedDeviceType, &mSelectedBrand, &mSelectedModel);
}

void RCS::selectDeviceType(DeviceType type)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("selectDeviceType " + std::to_string(static_cast<int>(type)));
        (new Tolvane::AsyncEventAgent1<RCS, DeviceType>(
             this, static_cast<void (RCS::*)(DeviceType)>(&RCS::selectDeviceType), type))
            ->send(&mThread);
        return;
    }
    // The enum value is turned into one of the database's own nodes, because the later queries
    // take a node with the database's index and not just a name.
    std::unique_ptr<MatchList> devices(getDeviceList());
    if (!devices)
        return;
    // For kDeviceTV this is "Television", but a database node called "TV" matches as well.
    const std::string wanted = deviceName(type);
    for (MatchNode* node : *devices) {
        if (!node)
            continue;
        KZ_LOG(2, "nodeStr[%s], device[%s]", node->name.c_str(), wanted.c_str());
        // The database names two of the types its own way.
        if (node->name == wanted || (type == kDeviceTV && node->name == "TV") ||
            (type == kDeviceAudio && node->name == "AV1")) {
            // The fields are copied out of the node, which goes away with the device list on
            // return.
            selectDeviceType(node);
            return;
        }
    }
}

// Has no thread check of its own; the overload above calls it once it is on the service thread.
void RCS::selectDeviceType(MatchNode* deviceType)
{
    if (!deviceType)
        return;
    mSelectedDeviceType.name = deviceType->name;
    mSelectedDeviceType.index = deviceType->index;
    mSelectedDeviceType.flag = deviceType->flag;
}

void RCS::selectRemoteMode(RemoteMode mode)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("selectRemoteMode " + modeText(mode));
        (new Tolvane::AsyncEventAgent1<RCS, RemoteMode>(this, &RCS::selectRemoteMode, mode))->send(&mThread);
        return;
    }
    mSelectedRemoteMode = mode;
}

RCS::RemoteMode RCS::getSelectedRemoteMode()
{
    if (mShutDown)
        return kModeTV;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, RemoteMode>(this, &RCS::getSelectedRemoteMode))->send(&mThread);
    return mSelectedRemoteMode;
}

// Turns the number of recently programmed brands into the state the setup screens act on. Counting
// first removes expired brands, so the state can ease with time alone: with five brands, one of
// them 2592000 seconds old, the count is 4 and the result is kOneBrandAway.
RCS::ProgramState RCS::getProgramState()
{
    if (mShutDown)
        return kProgramFree;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, ProgramState>(this, &RCS::getProgramState))->send(&mThread);
    switch (mTracker ? mTracker->getNumEntries() : 0) {
    case 4: return kOneBrandAway;
    case 5: return kBrandLimitReached;
    default: return kProgramFree;
    }
}

// ---------------------------------------------------------------------------
// The remote

void RCS::enableAutoPoll()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("enableAutoPoll");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::enableAutoPoll))->send(&mThread);
        return;
    }
    // setAutoPoll is called only on a change of state, so repeated calls do not reach a derived
    // service's remote again. disableAutoPoll mirrors this.
    if (!mAutoPollActive)
        setAutoPoll(1);
    mAutoPollActive = true;
}

void RCS::disableAutoPoll()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("disableAutoPoll");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::disableAutoPoll))->send(&mThread);
        return;
    }
    if (mAutoPollActive)
        setAutoPoll(0);
    mAutoPollActive = false;
}

int RCS::getIndexOfPairedDevice()
{
    if (mShutDown)
        return -1;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, int>(this, &RCS::getIndexOfPairedDevice))->send(&mThread);
    // -1 until saveRemoteIndex is called, and again once the service is shut down.
    return mPairedRemoteIndex;
}

void RCS::saveRemoteIndex(int pairedDeviceId)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("saveRemoteIndex " + std::to_string(pairedDeviceId));
        (new Tolvane::AsyncEventAgent1<RCS, int>(this, &RCS::saveRemoteIndex, pairedDeviceId))->send(&mThread);
        return;
    }
    mPairedRemoteIndex = pairedDeviceId;
}

int RCS::getKeyInputType()
{
    if (mShutDown)
        return 0;
    if (!onServiceThread()) {
        traceCall("getKeyInputType");
        return (new Tolvane::SyncRetEventAgent0<RCS, int>(this, &RCS::getKeyInputType))->send(&mThread);
    }
    // Without a dispatcher the keys are taken to be plain infrared ones.
    return mDispatcher ? mDispatcher->getKeyInputType() : kKeyInputLegacyIR;
}

void RCS::pairRemote()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("pairRemote");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::pairRemote))->send(&mThread);
        return;
    }
    // A missing dispatcher is reported as a failed pairing, so a waiting caller gets an answer in
    // either case.
    postEvent(mDispatcher && mDispatcher->pairRemote() ? kPairSuccess : kPairFailure);
}

void RCS::unpairRemote()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("unpairRemote");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::unpairRemote))->send(&mThread);
        return;
    }
    // Unlike pairing, this posts no event, and neither does resetRemote; a caller is not told of
    // the outcome.
    if (mDispatcher)
        mDispatcher->unpairRemote();
}

void RCS::resetRemote(int mode)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("resetRemote " + std::to_string(mode));
        (new Tolvane::AsyncEventAgent1<RCS, int>(this, &RCS::resetRemote, mode))->send(&mThread);
        return;
    }
    if (mDispatcher)
        mDispatcher->resetRemote(mode);
}

int RCS::getPairingTableMax()
{
    if (mShutDown || !mDispatcher) {
        KZ_LOG(2, "RF4CE remote interface is NULL");
        return 0;
    }
    return static_cast<int>(mDispatcher->getPairingTableMax());
}

void RCS::requestBatteryStatus()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("requestBatteryStatus");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::requestBatteryStatus))->send(&mThread);
        return;
    }
    // The query comes before the event, which carries no level itself: a listener is expected to
    // read getBatteryStatus afterwards. In this base class the query does nothing and the level is
    // 0; a derived service supplies both.
    queryBatteryStatus();
    postEvent(kBatteryStatusReceived);
}

// ---------------------------------------------------------------------------
// Remote type, receiver codes and settings

std::string RCS::getRemoteType()
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, std::string>(this, &RCS::getRemoteType))->send(&mThread);
    return mRemoteType;
}

// Switches the dispatcher to another remote type. It has no store of its own, but for kIR it goes
// on to setReceiverMode, which stores the settings, the new type included, when the filter accepts
// the code.
void RCS::setTempRemoteType(const std::string& type)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("setTempRemoteType " + type);
        (new Tolvane::AsyncEventAgent1<RCS, const std::string&>(this, &RCS::setTempRemoteType, type))
            ->send(&mThread);
        return;
    }
    // The current type again is no change, and the dispatcher is not set up anew for it.
    if (type == mRemoteType)
        return;
    mRemoteType = type;
    if (mDispatcher)
        mDispatcher->updateRemote(mRemoteType);
    // IR keys carry the receiver code again: the filter must follow.
    if (type == kIR)
        setReceiverMode(mReceiverCode);
}

void RCS::setRemoteType(const std::string& type)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("setRemoteType " + type);
        (new Tolvane::AsyncEventAgent1<RCS, const std::string&>(this, &RCS::setRemoteType, type))->send(&mThread);
        return;
    }
    if (type == mRemoteType)
        return;
    // The type has to be in mRemoteType before the store below, which writes the member. The call
    // runs directly here, as this is already the service thread.
    setTempRemoteType(type);
    internalStoreSettings();
}

bool RCS::setReceiverMode(const std::string& code)
{
    if (mShutDown)
        return false;
    if (!onServiceThread()) {
        traceCall("setReceiverMode " + code);
        return (new Tolvane::SyncRetEventAgent1<RCS, bool, const std::string&>(this, &RCS::setReceiverMode, code))
            ->send(&mThread);
    }
    // Must be a real copy taken first: setRemoteIdFilter overwrites mReceiverCode before it knows
    // the outcome, and code may itself refer to that member, as it does when setTempRemoteType
    // calls.
    const std::string previous = mReceiverCode;
    const bool ok = setRemoteIdFilter(code);
    if (ok) {
        internalStoreSettings();
    } else {
        KZ_LOG(2, "Failed to set Receiver Mode");
        // A code the filter refused must not outlive the refusal: the next
        // store of any setting would keep it, and the box would come up
        // dropping the keys of a remote that was never set to it.
        mReceiverCode = previous;
    }
    return ok;
}

std::string RCS::getReceiverCode()
{
    if (mShutDown)
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, std::string>(this, &RCS::getReceiverCode))->send(&mThread);
    return mReceiverCode;
}

// Parses the code and hands it to the dispatcher as the key filter. mReceiverCode is set at once,
// even if the result is false, so a caller that must not keep a refused code has to save and
// restore the old one. "0x0C" skips the prefix and gives 0 and then 12; "1F" gives 1 and then 31.
bool RCS::setRemoteIdFilter(const std::string& code)
{
    mReceiverCode = code;
    // Leading hexadecimal digits, after an optional "0x"; none read as 0.
    size_t at = code.size() >= 2 && code[0] == '0' && (code[1] == 'x' || code[1] == 'X') ? 2 : 0;
    uint64_t value = 0;
    // The casts to unsigned char matter: the character functions are undefined for negative
    // values, which a plain char may hold.
    for (; at < code.size() && isxdigit(static_cast<unsigned char>(code[at])); ++at) {
        value = value * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(code[at]))
                                                       ? code[at] - '0'
                                                       : (tolower(static_cast<unsigned char>(code[at])) - 'a' + 10));
        // Tested after every digit, so the 64-bit value cannot wrap. "FFFFFFFF" still fits; one
        // more digit is refused, while leading zeros do not count against the limit.
        if (value > UINT32_MAX) {
            KZ_LOG(0, "receiver code [%s] is no system code", code.c_str());
            return false;
        }
    }
    KZ_LOG(6, "Setting input filter to [0x%02x]", static_cast<unsigned>(value));
    if (!mDispatcher) {
        KZ_LOG(0, "Must have set remote interface before attempting to set input filter");
        return false;
    }
    const bool ok = mDispatcher->setInputFilter(static_cast<uint32_t>(value));
    if (!ok)
        KZ_LOG(2, "Couldn't set remote system code");
    return ok;
}

// Sets the code for multibox use and reports by event. The store files the code under the multibox
// key only if mMultiBoxActivated is already on, so setMultiboxActivated(true) must come first.
void RCS::setMultiboxReceiverMode(const std::string& code)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("setMultiboxReceiverMode " + code);
        (new Tolvane::AsyncEventAgent1<RCS, const std::string&>(this, &RCS::setMultiboxReceiverMode, code))
            ->send(&mThread);
        return;
    }
    const std::string previous = mReceiverCode;
    if (setRemoteIdFilter(code)) {
        internalStoreSettings();
        postEvent(kMultiboxSuccess);
    } else {
        KZ_LOG(2, "Failed to set MultiBox Receiver Code");
        mReceiverCode = previous;   // as in setReceiverMode
        postEvent(kMultiboxFailure);
    }
}


bool RCS::resetMultiboxMode()
{
    if (mShutDown)
        return false;
    if (!onServiceThread()) {
        traceCall("resetMultiboxMode");
        return (new Tolvane::SyncRetEventAgent0<RCS, bool>(this, &RCS::resetMultiboxMode))->send(&mThread);
    }
    mMultiBoxActivated = false;
    // Both keys are written here because internalStoreSettings writes just the one that the flag
    // selects, and a stale code would stay under the other. Saving is left to a later store, as in
    // resetSettings.
    if (mSettingsManager) {
        mSettingsManager->Set(kRCSMultiBoxReceiverCode, kDefaultReceiverCode);
        mSettingsManager->Set(kRCSReceiverModeOption, kDefaultReceiverCode);
    }
    const bool ok = setRemoteIdFilter(kDefaultReceiverCode);
    if (!ok)
        KZ_LOG(2, "Failed to set MultiBox Receiver Code");
    return ok;
}

// Changes the flag alone. The filter stays as it is, and the setting is written with the next
// store, when the flag also decides the key for the receiver code.
void RCS::setMultiboxActivated(bool activated)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall(std::string("setMultiboxActivated ") + (activated ? "1" : "0"));
        (new Tolvane::AsyncEventAgent1<RCS, bool>(this, &RCS::setMultiboxActivated, activated))->send(&mThread);
        return;
    }
    mMultiBoxActivated = activated;
}

bool RCS::isMultiboxActivated()
{
    if (mShutDown)
        return false;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RCS, bool>(this, &RCS::isMultiboxActivated))->send(&mThread);
    return mMultiBoxActivated;
}

// Puts remote type, receiver code and programmed devices back to their defaults. The brand dates
// are kept and stored again: the remote's limit on brands still runs, whatever the box's settings
// say.
void RCS::resetSettings()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("resetSettings");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::resetSettings))->send(&mThread);
        return;
    }
    // Goes first because setRemoteType may apply and store mReceiverCode, which has to be the
    // default code with multibox off by then.
    resetMultiboxMode();
    setRemoteType(kIR);
    eraseProgrammedInfo();
    // Still needed after the steps above: setRemoteType returns without storing if the type was
    // kIR already, and erasing all modes does not store.
    internalStoreSettings();
}

void RCS::storeSettings()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("storeSettings");
        (new Tolvane::AsyncEventAgent0<RCS>(this, &RCS::storeSettings))->send(&mThread);
        return;
    }
    internalStoreSettings();
}

void RCS::eraseProgrammedInfo()
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("eraseProgrammedInfo");
        (new Tolvane::AsyncEventAgent0<RCS>(this, static_cast<void (RCS::*)()>(&RCS::eraseProgrammedInfo)))
            ->send(&mThread);
        return;
    }
    // Does not store, unlike the overload for a single mode; follow it with storeSettings if the
    // change is to last.
    clearProgrammedInfo();
}

void RCS::eraseProgrammedInfo(RemoteMode mode)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("eraseProgrammedInfo " + modeText(mode));
        (new Tolvane::AsyncEventAgent1<RCS, RemoteMode>(
             this, static_cast<void (RCS::*)(RemoteMode)>(&RCS::eraseProgrammedInfo), mode))
            ->send(&mThread);
        return;
    }
    clearProgrammedInfo(mode);
    internalStoreSettings();
}

void RCS::removeDevice(RemoteMode mode)
{
    if (mShutDown)
        return;
    if (!onServiceThread()) {
        traceCall("removeDevice " + modeText(mode));
        (new Tolvane::AsyncEventAgent1<RCS, RemoteMode>(this, &RCS::removeDevice, mode))->send(&mThread);
        return;
    }
    eraseProgrammedInfo(mode);
}

// The comparison is exact and case-sensitive. An empty string, which saveProgrammedInfo passes
// when it has no device, gives kDeviceUnknown.
RCS::DeviceType RCS::deviceStringToType(const std::string& name)
{
    for (int type = kDeviceAudio; type <= kDeviceUnknown; ++type)
        if (name == kDeviceNames[type])
            return static_cast<DeviceType>(type);
    return kDeviceUnknown;
}

// A name that matches none of the four falls back to kModeTV, so a caller cannot tell it from a
// real "TV".
RCS::RemoteMode RCS::stringToRemoteMode(const std::string& name)
{
    for (int mode = kModeTV; mode <= kModeDisable; ++mode)
        if (name == kModeNames[mode])
            return static_cast<RemoteMode>(mode);
    return kModeTV;
}

// ---------------------------------------------------------------------------
// The process's instance

namespace {

// Guards gMaker alone; the instance pointer is atomic and is read without this lock.
std::mutex gMakerMutex;
RCSMaker gMaker = nullptr;
// Read by the remote link on the service's own thread.
std::atomic<RCS*> gInstance{nullptr};

} // namespace

// Takes effect for the next instance made. A service that already exists is not replaced, so the
// maker has to be set before createRCSInstance.
void setRCSMaker(RCSMaker maker)
{
    std::lock_guard<std::mutex> lock(gMakerMutex);
    gMaker = maker;
}

// Returns the existing service if there is one, and then ignores both arguments. Otherwise it uses
// the maker that was set or, without one, builds an RF4CERCS. The process keeps ownership; callers
// must not delete the result.
RCS* createRCSInstance(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings)
{
    RCS* service = gInstance.load();
    if (service)
        return service;
    RCSMaker maker;
    {
        // The maker is copied under the lock and called after it is released, so a long
        // construction does not block setRCSMaker, and a maker may call that itself without
        // deadlock.
        std::lock_guard<std::mutex> lock(gMakerMutex);
        maker = gMaker;
    }
    service = maker ? maker(dispatcher, settings) : new RF4CERCS(dispatcher, settings);
    // Published only once construction is complete; until then getRCSInstance returns null, also
    // to code running on the new service's thread.
    gInstance.store(service);
    KZ_LOG(5, "remote-control service made with %s key dispatcher", dispatcher ? "a" : "no");
    return service;
}

RCS* getRCSInstance()
{
    return gInstance.load();
}

void destroyRCSInstance()
{
    // The pointer is taken out before the delete, so getRCSInstance already returns null while the
    // destructor runs, and a second call deletes null. Pointers fetched earlier are invalid
    // afterwards.
    delete gInstance.exchange(nullptr);
}

} // namespace pavo_rcs
