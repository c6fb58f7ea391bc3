/*
 * Looks up device types, brands, models and code sets in the kit's database, programs them into
 * the paired remote and keeps one record of brand, device type, code set and volume lock for each
 * pairing slot. Programming runs from a handle... slot into programModeToCodeSet, which fetches
 * the code set's binary, sends it, assigns it to a mode and then sets the volume lock; success is
 * written to the paired remote's record and to the settings. Commands leave through
 * ueic_transport_sendCommand, and answers return in callbacks on the remote API's thread. Both
 * sides meet in the process-wide Link, under its locks. The records have no lock and belong to the
 * service's thread, so public reads from elsewhere are sent there first.
 */
#include "RF4CE_RCS.h"

#include "ISettingsManager.h"
#include "IInputDispatcher.h"
#include "platform/Q600BcmPlatformSettings.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "qs/qs.h"
#include "rccomm/rccomm.h"
#include "uapi/uapi.h"

#include <chrono>
#include <cstring>
#include <memory>

KZ_LOG_MODULE()

namespace pavo_rcs {

namespace {

// Indexed by RemoteMode. The texts are also part of the settings keys and the stored values of the
// volume lock, so changing one orphans what is already stored.
const char* const kModeNames[] = {"TV", "AV1", "AV2", "Disable"};
// Indexed by DeviceType. The text is both shown to the user and stored under DEVTYPE, from where
// loadSettings turns it back into a type.
const char* const kDeviceNames[] = {"Audio", "Television", "DVD", "VCR", "unknown"};
// Stands for "nothing programmed" in a record's brand and code set, and fills in for settings that
// are not stored.
const char kUnknown[] = "unknown";
// The first half of a log line; the callers finish it through "%s", as in "...can't " followed by
// "copy settings".
const char kNoPairedRemote[] = "An unpaired RM90 remote or non RM90 remote is in use, can't ";
constexpr int kTries = 3;
constexpr int kAnswerTimeoutMs = 5000;
// Marks a battery query with no answer yet. An answer whose first byte is 0xFF cannot be told
// apart from it.
constexpr unsigned kBatteryUnknown = 0xFF;

// Built on first use and kept for the life of the process, so the c_str() handed to the kit stays
// valid.
const std::string& codeDatabasePath()
{
    static const std::string path = Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/cmd.conf";
    return path;
}

// The mode number the ueic_rccomm calls take. AV1 and AV2 share 8, so the remote is given the same
// number for both; kModeDisable gives 0.
int modeCode(RCS::RemoteMode mode)
{
    switch (mode) {
    case RCS::kModeTV: return 2;
    case RCS::kModeAV1:
    case RCS::kModeAV2: return 8;
    default: return 0;
    }
}

// Takes a plain int so that a type outside 0-4 gives "unknown" instead of reading past the table.
const char* deviceName(int type)
{
    return type >= 0 && type <= 4 ? kDeviceNames[type] : kDeviceNames[4];
}

// The settings key of one field. Record 0 has no suffix: mode 1 with "BRAND" gives "RCS.AV1.BRAND"
// for record 0 and "RCS.AV1.BRAND.2" for record 2. The mode must be 0-3, as it indexes kModeNames
// unchecked.
std::string key(int mode, const char* field, size_t record)
{
    std::string text = std::string("RCS.") + kModeNames[mode] + "." + field;
    return record == 0 ? text : text + "." + std::to_string(record);
}

std::string volumeLockKey(size_t record)
{
    return record == 0 ? std::string("RCS.VolumeLock") : "RCS.VolumeLock." + std::to_string(record);
}

// Reads the kit's last error, so call it straight after the failing call and before another one to
// the kit.
void logKitError()
{
    KZ_LOG(0, "Error code: [%s]", ueic_status_errorToString(QS_get_last_error_code()));
}

// --- The remote link's process-wide state ---

struct Link {
    // Guards the answer buffer and the three flags below it, which QuickSet writes on the API's
    // thread while a sender waits.
    std::mutex responseLock;
    std::condition_variable responseCondition;
    unsigned char globalResponse[4 + 1040] = {};   // a 32-bit length, then the answer
    bool pending = false;    // a send waits for its answer
    bool answered = false;
    bool refused = false;    // the answer did not fit: the send fails at once

    // Guards batteryStatus alone, so battery answers and programming answers do not wait for each
    // other's lock.
    std::mutex batteryLock;
    std::condition_variable batteryCondition;
    unsigned batteryStatus = kBatteryUnknown;

    std::mutex waitLock;
    RF4CERCS::Wait wait;

    RF4CERCS* instance = nullptr;
};

Link& link()
{
    static Link* const l = new Link();   // callbacks may come after static destruction began
    return *l;
}

// Waits until done() holds or the time is up and returns what done() says at the end. The caller
// holds the lock, which the wait releases while it sleeps; done() is tested first, so an answer
// that is already there costs no wait.
bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
             const std::function<bool()>& done)
{
    RF4CERCS::Wait wait;
    {
        // The function is copied out so that waitLock is not held during the wait; otherwise
        // setWait would block for as long as an answer takes.
        std::lock_guard<std::mutex> guard(link().waitLock);
        wait = link().wait;
    }
    if (wait)
        return wait(lock, cv, ms, done);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// Must stay equal to the size of globalResponse less its 4 length bytes, since QuickSet clears and
// fills that much.
constexpr size_t kAnswerMax = 1040;

// Call it with responseLock held. The length is copied out bytewise because a char buffer promises
// no alignment for a 32-bit read.
uint32_t storedLength(const Link& l)
{
    uint32_t length;
    memcpy(&length, l.globalResponse, sizeof length);
    return length;
}

// --- Callbacks of the remote API, on its thread ---

void QuickSet(void* message)
{
    if (!message)
        return;
    const UAPIMessage* m = static_cast<const UAPIMessage*>(message);
    const unsigned char* payload = static_cast<const unsigned char*>(m->payload);
    if (!payload)
        return;
    // The payload starts with a 16-bit length in the machine's byte order, and the answer follows
    // at byte 2. memcpy avoids an unaligned read.
    uint16_t length;
    memcpy(&length, payload, sizeof length);
    Link& l = link();
    std::lock_guard<std::mutex> guard(l.responseLock);
    // An answer that arrives after its sender timed out finds pending false and is dropped here,
    // so it is not left for the next send.
    if (!l.pending) {
        KZ_LOG(2, "Remote answer of %u bytes with no send waiting; dropped", static_cast<unsigned>(length));
        return;
    }
    if (length > kAnswerMax) {
        KZ_LOG(0, "Remote answer of %u bytes is longer than the %u the answer buffer holds; refused",
               static_cast<unsigned>(length), static_cast<unsigned>(kAnswerMax));
        // Wakes the sender at once, which then returns 0 instead of sitting out the full time-out.
        l.refused = true;
        l.responseCondition.notify_all();
        return;
    }
    memset(l.globalResponse + 4, 0, kAnswerMax);
    const uint32_t stored = length;
    // A 5-byte answer puts 5 in bytes 0-3 as a 32-bit number and the answer itself in bytes 4-8;
    // the rest stays zero. The sender reads both back once it sees answered.
    memcpy(l.globalResponse, &stored, sizeof stored);
    memcpy(l.globalResponse + 4, payload + 2, length);
    l.answered = true;
    l.responseCondition.notify_all();
}

void UAPI_ErrorCode(void* message)
{
    if (!message)
        return;
    KZ_LOG(0, "UEI ERRORCODE: %02X", static_cast<const UAPIMessage*>(message)->word1.errorCode);
}

// Only logs the auto-poll state the remote reports; nothing in the service is changed by it.
// Reports with a status other than 0 are ignored.
void UAPI_Settings(void* message)
{
    if (!message)
        return;
    const UAPIParams* params = static_cast<const UAPIParams*>(static_cast<const UAPIMessage*>(message)->word1.params);
    if (!params || params->status != 0)
        return;
    uint8_t value = 0;
    if (UAPI_getParam(params, UAPI_PARAM_AUTO_POLL, &value) == 0)
        KZ_LOG(5, "UAPI Auto Poll State : %d", value);
}

// Stores the first payload byte as the battery status and wakes queryBatteryStatus. There is no
// pending flag here: a report that nobody asked for is stored too, and getBatteryStatus returns
// it.
void UAPI_Battery(void* message)
{
    if (!message)
        return;
    const unsigned char* payload = static_cast<const unsigned char*>(static_cast<const UAPIMessage*>(message)->payload);
    if (!payload)
        return;
    KZ_LOG(5, "battery status = %x", payload[0]);
    Link& l = link();
    std::lock_guard<std::mutex> guard(l.batteryLock);
    l.batteryStatus = payload[0];
    l.batteryCondition.notify_all();
}

} // namespace

// Replaces the timed wait behind programming and battery answers. A wait already under way keeps
// the function it started with; an empty one brings back the condition variable's own wait.
void RF4CERCS::setWait(Wait wait)
{
    std::lock_guard<std::mutex> guard(link().waitLock);
    link().wait = std::move(wait);
}

// ---------------------------------------------------------------------------
// Life

RF4CERCS::RF4CERCS(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings)
    : RCS(dispatcher, settings)
{
    mRecords.reserve(32);
    KZ_LOG(5, "QS Library version: [%s]", QS_getVersionString());
    // When the database does not start, the constructor ends here: no callbacks are registered and
    // no settings are loaded. mRecords then stays empty, so pairedRecord gives null, and the list
    // methods refuse because mDatabaseReady is not set.
    if (QS_start(codeDatabasePath().c_str()) == -1) {
        KZ_LOG(0, "Unable to start Quickset[%s]\n", codeDatabasePath().c_str());
        logKitError();
        return;
    }
    KZ_LOG(5, "Local DB version: [%s]", QS_getLocalDBVersionString());
    UAPI_Init();
    uint32_t version = 0;
    // The version is packed into 32 bits as 8, 8 and 16: 0x01020003 is logged as 1.2.3.
    if (UAPIGetVersion(&version) != 0)
        KZ_LOG(0, "UAPI RF4CE library version call failed!");
    else
        KZ_LOG(5, "UAPI RF4CE library version is %u.%u.%u", version >> 24, (version >> 16) & 0xFF, version & 0xFFFF);
    // QuickSet has to be registered before anything is programmed, since without it
    // ueic_transport_sendCommand gets no answers and runs into its time-out.
    UAPIRegisterCallback("RemoteAPI", &QuickSet);
    UAPIRegisterCallback("Errors", &UAPI_ErrorCode);
    UAPIRegisterCallback("Configuration", &UAPI_Settings);
    UAPIRegisterCallback("BatteryStatus", &UAPI_Battery);
    mDatabaseReady = true;
    (new Tolvane::SyncEventAgent0<RF4CERCS>(this, &RF4CERCS::loadSettings))->send(RCS::dispatcher());
}

// shutdown comes first because queued calls may still use mRecords and this class's overrides,
// which are gone by the time the base destructor runs.
RF4CERCS::~RF4CERCS()
{
    shutdown();
    mRecords.clear();
}

// Gives a copy of the records, so the caller can keep it while the service's thread changes its
// own. Empty after shutdown.
std::vector<RF4CERCS::RemoteProgramming> RF4CERCS::records()
{
    if (isShutDown())
        return {};
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RF4CERCS, std::vector<RemoteProgramming>>(this,
                                                                                          &RF4CERCS::recordsCopy))
            ->send(dispatcher());
    return mRecords;
}

// True for the three texts that mean nothing is programmed. loadSettings uses it to spot unused
// slots, internalStoreSettings to decide what to write for the remotes after the first.
bool RF4CERCS::isAttrValEmpty(const std::string& value)
{
    return value.empty() || value == kUnknown || value == "Disable";
}

// Maps a mode name, not a device name, to a type: "TV" gives kDeviceTV and "AV1" kDeviceAudio.
// Other text, the empty string included, gives kDeviceUnknown.
RCS::DeviceType RF4CERCS::modeStringToType(const std::string& mode)
{
    if (mode == "TV")
        return kDeviceTV;
    if (mode == "AV1")
        return kDeviceAudio;
    return kDeviceUnknown;
}

// The record of the paired remote, or null when none is paired or its index lies beyond the loaded
// records. The pointer goes into mRecords, so do not keep it across loadSettings, which refills
// the vector. Use it on the service's thread.
RF4CERCS::RemoteProgramming* RF4CERCS::pairedRecord()
{
    const int index = getIndexOfPairedDevice();
    if (index < 0 || static_cast<size_t>(index) >= mRecords.size())
        return nullptr;
    return &mRecords[index];
}

// ---------------------------------------------------------------------------
// The code database

MatchList* RF4CERCS::collect(int count, const char* (*name)(int), const char* what)
{
    // Turns the kit's last query into a list. A node's index is the position in that query, which
    // later calls such as QS_retrieve_models take. One missing name gives up the whole list, which
    // the unique_ptr then frees. The text in what is a log format with one %d.
    std::unique_ptr<MatchList> list(new MatchList());
    for (int i = 0; i < count; ++i) {
        const char* text = name(i);
        if (!text) {
            KZ_LOG(2, what, i);
            logKitError();
            return nullptr;
        }
        list->append(new MatchNode(text, i, false));
    }
    return list.release();
}

// Null means no database, a failed query or no types at all, so callers need not tell an empty
// list from a failure.
MatchList* RF4CERCS::getDeviceList()
{
    if (!mDatabaseReady) {
        KZ_LOG(0, "DB Was never properly initialized!");
        return nullptr;
    }
    const int count = QS_retrieve_device_types();
    if (count < 0) {
        KZ_LOG(2, "Failed to get device list");
        logKitError();
        return nullptr;
    }
    KZ_LOG(6, "dev_type_total %d \n", count);
    if (count == 0)
        return nullptr;
    return collect(count, &QS_get_device_type_name, "Failed to find device type name for index [%d]");
}

MatchList* RF4CERCS::getBrandList(MatchNode* deviceType, std::string prefix)
{
    if (!mDatabaseReady) {
        KZ_LOG(0, "DB Was never properly initialized!");
        return nullptr;
    }
    // An index of -1 marks a node with nothing selected.
    if (!deviceType || deviceType->index == -1) {
        KZ_LOG(0, "Missing DeviceType Selection!");
        return nullptr;
    }
    // The kit keeps the result of this query, and collect then reads it by index through
    // QS_get_brand_name. Another brand query in between would change what those indices mean.
    const int count = QS_retrieve_brands(deviceType->name.c_str(), prefix.c_str());
    if (count < 0) {
        KZ_LOG(2, "Failed to get brands for device [%s] with prefix [%s]", deviceType->name.c_str(), prefix.c_str());
        logKitError();
        return nullptr;
    }
    if (count == 0)
        return nullptr;
    return collect(count, &QS_get_brand_name, "Failed to find brand name for index [%d]");
}

MatchList* RF4CERCS::getModelList(MatchNode* deviceType, MatchNode* brand, std::string prefix)
{
    if (!mDatabaseReady) {
        KZ_LOG(0, "DB Was never properly initialized!");
        return nullptr;
    }
    if (!deviceType || !brand || deviceType->index == -1 || brand->index == -1) {
        KZ_LOG(0, "Missing DeviceType or Brand Selection!");
        return nullptr;
    }
    if (QS_Option_set_minimum_fuzzy_threshold(0) != 0) {
        KZ_LOG(0, "Failed to set fuzz threshold!");
        return nullptr;
    }
    // Only the brand's index goes to the kit, and it counts within the latest brand query; the
    // device type is merely checked above.
    const int count = QS_retrieve_models(brand->index, prefix.c_str());
    if (count < 0) {
        KZ_LOG(2, "Failed to get models for brand index [%d] with prefix [%s]", brand->index, prefix.c_str());
        logKitError();
        return nullptr;
    }
    if (count == 0) {
        KZ_LOG(2, "Returned list of 0 models!");
        return nullptr;
    }
    const size_t length = prefix.size();
    // The threshold grows with the typed text: 2 characters give 0, 3 or 4 give 25, 5 to 7 give
    // 50, and 8 or more give 75.
    const int threshold = length <= 2 ? 0 : length <= 4 ? 25 : length <= 7 ? 50 : 75;
    KZ_LOG(2, "Fuzzy threshold set to %d", threshold);
    if (QS_Option_set_minimum_fuzzy_threshold(threshold) != 0) {
        KZ_LOG(0, "Failed to set fuzz threshold!");
        return nullptr;
    }
    return collect(count, &QS_get_model_name, "Failed to find model name for index [%d]");
}

MatchList* RF4CERCS::getCodeSetList(MatchNode* deviceType, MatchNode* brand, MatchNode* model)
{
    if (!mDatabaseReady) {
        KZ_LOG(0, "DB Was never properly initialized!");
        return nullptr;
    }
    if (!deviceType || !brand || deviceType->index == -1 || brand->index == -1) {
        KZ_LOG(0, "Missing DeviceType or Brand Selection!");
        return nullptr;
    }
    int count;
    // No model, or one with an empty name, means all code sets of the brand. This branch works
    // from the stored selections; the arguments were only checked for presence.
    if (!model || model->name.empty()) {
        // The kit's brand indices belong to its last brand query: ask again
        // with the selected brand so that the index is the selected one's.
        if (QS_retrieve_brands(mSelectedDeviceType.name.c_str(), mSelectedBrand.name.c_str()) < 0) {
            KZ_LOG(2, "Failed to find brand list for device [%s] with prefix [%s]", mSelectedDeviceType.name.c_str(),
                   mSelectedBrand.name.c_str());
            logKitError();
            return nullptr;
        }
        count = QS_retrieve_codesets_by_brand(mSelectedBrand.index);
        if (count < 0) {
            KZ_LOG(2, "Failed to find codesets for brand index [%d]", mSelectedBrand.index);
            logKitError();
            return nullptr;
        }
    } else {
        // The model's index counts within the latest model query, so the list it came from must
        // still be the kit's current one.
        count = QS_retrieve_codesets(model->index);
        if (count < 0) {
            KZ_LOG(2, "Failed to find codesets for model index [%d]", model->index);
            logKitError();
            return nullptr;
        }
    }
    if (count == 0)
        return nullptr;
    return collect(count, &QS_get_codeset_name, "Failed to find codeset for index [%d]");
}

// ---------------------------------------------------------------------------
// Programming

namespace {

// Calls the library up to three times; true on success.
template <typename Call>
bool withRetries(Call call, const char* failureLine, const char* recoveredLine)
{
    // The attempts follow each other without a pause. The recovered line reports the failed tries:
    // success on the third call logs 2.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int32_t status = call();
        if (status == 0) {
            if (attempt > 0)
                KZ_LOG(2, recoveredLine, attempt);
            return true;
        }
        KZ_LOG(6, failureLine, ueic_status_errorToString(status));
    }
    return false;
}

} // namespace

bool RF4CERCS::removeUpgradeImage(RemoteMode mode)
{
    return withRetries([&] { return ueic_rccomm_RemoveUpgradeImage(modeCode(mode)); },
                       "ueic_rccomm_RemoveUpgradeImage failed with error [%s]",
                       "RemoveUpgradeImage failed %d times before succeeding");
}

bool RF4CERCS::sendToRemote(const unsigned char* data, int length)
{
    return withRetries([&] { return ueic_rccomm_sendToRemote(data, length); },
                       "ueic_rccomm_sendToRemote failed with error [%s]",
                       "sendToRemote failed %d times before succeeding");
}

bool RF4CERCS::setCodeToMode(const std::string& codeSet, RemoteMode mode)
{
    return withRetries([&] { return ueic_rccomm_SetCodeToMode(codeSet.c_str(), modeCode(mode)); },
                       "ueic_rccomm_SetCodeToMode failed with error [%s]",
                       "SetCodeToMode failed %d times before succeeding");
}

bool RF4CERCS::programModeToCodeSet(RemoteMode mode, std::string codeSet)
{
    // Programming needs auto-poll on. Only the level that found it off switches it off again, so
    // handleCopyPrograms can keep it on across several calls, and the nested handleVolumeLock
    // leaves it alone.
    const bool switchedOn = !mAutoPollActive;
    if (switchedOn)
        enableAutoPoll();
    const char* failure = nullptr;
    QS_u8* data = nullptr;
    QS_s32 length = 0;
    if (QS_get_codeset_binary(codeSet.c_str(), &data, &length) != 0 || !data || length <= 0) {
        KZ_LOG(2, "Error retrieving codeset binary for codeset %s", codeSet.c_str());
        logKitError();
        failure = "get_codeset_binary failed";
    } else {
        // The kit's buffer lasts only until its next call.
        const std::vector<unsigned char> binary(data, data + length);
        // The steps run in this order and the first failure skips the rest: the old image goes,
        // the new binary is sent, then the code set is assigned to the mode. The last step moves
        // the volume lock to the same mode; as handleVolumeLock also fails without a paired
        // record, programming succeeds only with one.
        if (!removeUpgradeImage(mode))
            failure = "RemoveUpgradeImage failed";
        else if (!sendToRemote(binary.data(), static_cast<int>(binary.size())))
            failure = "sendToRemote failed";
        else if (!setCodeToMode(codeSet, mode))
            failure = "SetCodeToMode failed";
        else if (!handleVolumeLock(mode))
            failure = "setVolumeLock failed";
    }
    // A failed attempt does not count towards the brands programmed within the window.
    if (!failure && mTracker)
        mTracker->addBrand(mSelectedBrand.name);
    if (failure)
        KZ_LOG(0, "Failed to program remote: [%s]", failure);
    if (switchedOn) {
        disableAutoPoll();
        if (!failure)
            KZ_LOG(5, "Successfully programmed remote");
    }
    return !failure;
}

bool RF4CERCS::handleProgramCodeSetToMode(MatchNode* codeSet)
{
    if (!codeSet)
        return false;
    // Works on a copy, so nothing below depends on the caller's node staying alive.
    const MatchNode node = *codeSet;
    const bool programmed = programModeToCodeSet(mSelectedRemoteMode, node.name);
    // The record changes only after the remote took the code set, so a failure leaves the earlier
    // entry in place.
    if (programmed) {
        MatchNode device = mSelectedDeviceType;
        MatchNode brand = mSelectedBrand;
        MatchNode set = node;
        saveProgrammedInfo(mSelectedRemoteMode, &device, &brand, &set);
    }
    return programmed;
}

bool RF4CERCS::handleVolumeLock(RemoteMode mode)
{
    const bool switchedOn = !mAutoPollActive;
    if (switchedOn)
        enableAutoPoll();
    const bool locked = withRetries([&] { return ueic_rccomm_setVolumeLock(modeCode(mode)); },
                                    "ueic_rccomm_setVolumeLock failed with error [%s]",
                                    "setVolumeLock failed %d times before succeeding");
    bool result = false;
    if (locked) {
        // Success needs both the remote's acceptance and a paired record to note it in. The new
        // mode is stored to the settings at once, not left for a later store.
        if (RemoteProgramming* record = pairedRecord()) {
            record->volumeLockMode = mode;
            internalStoreSettings();
            result = true;
        } else {
            KZ_LOG(2, "%sstore volume lock mode", kNoPairedRemote);
        }
    }
    if (switchedOn)
        disableAutoPoll();
    return result;
}

// Programs the paired remote with what record 0 holds, then makes its record a copy of record 0.
// It fails before touching the remote when no record belongs to a paired remote.
bool RF4CERCS::handleCopyPrograms()
{
    const int first = getFirstProgrammableMode();
    const int last = getLastProgrammableMode();
    RemoteProgramming* target = pairedRecord();
    if (!target || mRecords.empty()) {
        KZ_LOG(2, "%scopy settings", kNoPairedRemote);
        return false;
    }
    // The position is kept instead of the pointer, so the final assignment looks the record up
    // afresh after all the calls in between.
    const size_t targetIndex = static_cast<size_t>(target - mRecords.data());
    enableAutoPoll();
    for (int mode = first; mode <= last && mode <= kModeDisable; ++mode) {
        const std::string codeSet = mRecords[0].info[mode].codeSet;
        // Modes that record 0 never had programmed are passed over and do not count as failures.
        if (codeSet.empty() || codeSet == kUnknown)
            continue;
        if (!programModeToCodeSet(static_cast<RemoteMode>(mode), codeSet)) {
            // Modes programmed before the failing one stay on the remote, but the target's record
            // is not replaced by record 0.
            disableAutoPoll();
            return false;
        }
    }
    // For a target other than record 0, each programmed mode has moved the target's volume lock to
    // itself, so record 0's own lock is set after the loop. The result does not affect the copy's
    // success.
    handleVolumeLock(mRecords[0].volumeLockMode);
    mRecords[targetIndex] = mRecords[0];
    disableAutoPoll();
    return true;
}

// ---------------------------------------------------------------------------
// Programmed information

void RF4CERCS::saveProgrammedInfo(RemoteMode mode, MatchNode* device, MatchNode* brand, MatchNode* codeSet)
{
    // Without a paired record the entry goes to the base class's single table, which
    // getProgrammedInfo also falls back on when no remote is paired.
    RemoteProgramming* record = pairedRecord();
    if (!record) {
        RCS::saveProgrammedInfo(mode, device, brand, codeSet);
        return;
    }
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3)
        return;
    ProgrammedInfo& info = record->info[mode];
    // The device node is expected to carry a mode name such as "TV" or "AV1", which is why
    // modeStringToType reads it and not deviceStringToType. Null nodes give an unknown type and
    // empty texts.
    info.deviceType = modeStringToType(device ? device->name : std::string());
    info.brand = brand ? brand->name : std::string();
    info.codeSet = codeSet ? codeSet->name : std::string();
    internalStoreSettings();
}

// Resets the four modes and the volume lock of the paired remote in memory only; writing the
// settings is left to the caller.
void RF4CERCS::clearProgrammedInfo()
{
    RemoteProgramming* record = pairedRecord();
    if (!record) {
        KZ_LOG(2, "Invalid remote index given, can't remove programmedinfo from the settings file");
        return;
    }
    record->volumeLockMode = kModeDisable;
    for (ProgrammedInfo& info : record->info)
        info = ProgrammedInfo{kDeviceTV, kUnknown, kUnknown};
}

void RF4CERCS::clearProgrammedInfo(RemoteMode mode)
{
    RemoteProgramming* record = pairedRecord();
    if (!record) {
        RCS::clearProgrammedInfo(mode);
        return;
    }
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3)
        return;
    record->info[mode] = ProgrammedInfo{kDeviceTV, kUnknown, kUnknown};
    // The lock is dropped whichever mode is cleared, even if it was set on another one.
    record->volumeLockMode = kModeDisable;
}

// Ends the loop of handleCopyPrograms at mode 1, so AV2 is not programmed into the target.
int RF4CERCS::getLastProgrammableMode()
{
    return kModeAV1;
}

std::string RF4CERCS::getSelectedDeviceType()
{
    if (isShutDown())
        return std::string();
    // From another thread the method sends itself to the service's thread and blocks for the
    // result; there onServiceThread() is true and the lines below run. The other sync getters here
    // work the same way, with the shutdown check ahead so that nothing is sent to a stopped
    // service.
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RF4CERCS, std::string>(this, &RF4CERCS::getSelectedDeviceType))
            ->send(dispatcher());
    const std::string& name = mSelectedDeviceType.name;
    if (name == "TV")
        return "Television";
    if (name == "AV1" || name == "AV2")
        return "Audio";
    return "Common.Disabled";
}

std::string RF4CERCS::getProgrammedInfo(RemoteMode mode, int remoteIndex)
{
    if (isShutDown())
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent2<RF4CERCS, std::string, RemoteMode, int>(
                    this, &RF4CERCS::getProgrammedInfo, mode, remoteIndex))
            ->send(dispatcher());
    if (static_cast<int>(mode) >= 5 || static_cast<int>(mode) < 0) {
        KZ_LOG(0, "Invalid RemoteMode  --> %d", static_cast<int>(mode));
        return std::string();
    }
    // A remoteIndex of -1 asks for the paired remote. If there is none either, the base class
    // answers from its own table.
    const int index = remoteIndex == -1 ? getIndexOfPairedDevice() : remoteIndex;
    if (index == -1)
        return RCS::getProgrammedInfo(mode, remoteIndex);
    if (index < 0 || static_cast<size_t>(index) >= mRecords.size() || static_cast<int>(mode) > 3)
        return std::string();
    const ProgrammedInfo& info = mRecords[index].info[mode];
    // Brand "X" with type 1 gives "X Television". An entry that is empty or "unknown" counts as
    // not programmed.
    if (!info.brand.empty() && info.brand != kUnknown)
        return info.brand + " " + deviceName(info.deviceType);
    // loadSettings leaves the brand of kModeDisable at "unknown", so that mode normally ends here
    // and gets the base class's volume-lock text.
    return mode == kModeDisable ? RCS::getProgrammedInfo(kModeDisable, -1) : std::string();
}

std::string RF4CERCS::getProgrammedDeviceName(RemoteMode mode)
{
    if (isShutDown())
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent1<RF4CERCS, std::string, RemoteMode>(
                    this, &RF4CERCS::getProgrammedDeviceName, mode))
            ->send(dispatcher());
    const int index = getIndexOfPairedDevice();
    if (index < 0 || static_cast<size_t>(index) >= mRecords.size()) {
        KZ_LOG(0, "Invalid remote index [%d], cannot fetch programmed device name", index);
        return std::string();
    }
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3)
        return std::string();
    // A cleared entry has type kDeviceTV and so gives "Television"; check the brand to learn
    // whether anything is programmed.
    return deviceName(mRecords[index].info[mode].deviceType);
}

// Returns the stored text as it is, so a mode with nothing programmed may give "unknown" and not
// an empty string.
std::string RF4CERCS::getProgrammedBrandName(RemoteMode mode)
{
    if (isShutDown())
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent1<RF4CERCS, std::string, RemoteMode>(
                    this, &RF4CERCS::getProgrammedBrandName, mode))
            ->send(dispatcher());
    const int index = getIndexOfPairedDevice();
    if (index < 0 || static_cast<size_t>(index) >= mRecords.size()) {
        KZ_LOG(0, "Invalid remote index [%d], cannot fetch programmed brand name", index);
        return std::string();
    }
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3)
        return std::string();
    return mRecords[index].info[mode].brand;
}

std::string RF4CERCS::getVolumeLockString()
{
    if (isShutDown())
        return std::string();
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RF4CERCS, std::string>(this, &RF4CERCS::getVolumeLockString))
            ->send(dispatcher());
    const RemoteProgramming* record = pairedRecord();
    if (!record) {
        KZ_LOG(2, "%sget volume lock setting", kNoPairedRemote);
        return std::string();
    }
    // Both AV modes read "Audio", so the text does not tell them apart; getVolumeLockMode does.
    switch (record->volumeLockMode) {
    case kModeTV: return "TV";
    case kModeAV1:
    case kModeAV2: return "Audio";
    case kModeDisable: return "Disable";
    default: return std::string();
    }
}

RCS::RemoteMode RF4CERCS::getVolumeLockMode()
{
    if (isShutDown())
        return kModeDisable;
    if (!onServiceThread())
        return (new Tolvane::SyncRetEventAgent0<RF4CERCS, RemoteMode>(this, &RF4CERCS::getVolumeLockMode))
            ->send(dispatcher());
    // Without a paired remote no lock can have been set on it.
    const RemoteProgramming* record = pairedRecord();
    return record ? record->volumeLockMode : kModeDisable;
}

// ---------------------------------------------------------------------------
// Settings

void RF4CERCS::loadSettings()
{
    if (!mSettingsManager) {
        KZ_LOG(2, "SettingsManager is NULL, can't load settings");
        return;
    }
    KZ_LOG(5, "RF4CE loadSettings");
    mRecords.clear();
    // A record is added for each pairing slot, stored or not, so that a paired remote's index is
    // also its position in mRecords.
    for (size_t i = 0; i < static_cast<size_t>(getPairingTableMax()); ++i) {
        RemoteProgramming record;
        // Record 0 counts as found even when nothing is stored for it; the others must show a
        // brand or a code set in some mode.
        bool found = i == 0;
        for (int mode = kModeTV; mode <= kModeDisable; ++mode) {
            std::string brand = kUnknown;
            std::string device = kUnknown;
            std::string codeSet = kUnknown;
            // No program is stored for reading back under kModeDisable, so its entry keeps
            // "unknown" throughout.
            if (mode != kModeDisable) {
                std::string value;
                if (mSettingsManager->Get(key(mode, "BRAND", i), value))
                    brand = value;
                if (mSettingsManager->Get(key(mode, "DEVTYPE", i), value))
                    device = value;
                if (mSettingsManager->Get(key(mode, "CODESET", i), value))
                    codeSet = value;
            }
            ProgrammedInfo& info = record.info[mode];
            info.brand = brand;
            info.codeSet = codeSet;
            if (i >= 1 && isAttrValEmpty(brand) && isAttrValEmpty(codeSet)) {
                info.deviceType = kDeviceUnknown;
            } else {
                info.deviceType = deviceStringToType(device);
                found = true;
            }
        }
        std::string lock;
        mSettingsManager->Get(volumeLockKey(i), lock);
        // stringToRemoteMode falls back to kModeTV for text it does not know, so an unused slot
        // bypasses it; otherwise the slot would seem to have its lock on TV.
        record.volumeLockMode = found ? stringToRemoteMode(lock) : kModeDisable;
        mRecords.push_back(record);
    }
    RCS::loadSettings();
}

void RF4CERCS::internalStoreSettings()
{
    KZ_LOG(2, "RF4CE internalStoreSettings");
    if (!mSettingsManager) {
        KZ_LOG(2, "SettingsManager is NULL, can't store settings");
        return;
    }
    const size_t table = static_cast<size_t>(getPairingTableMax());
    // Bounded by both sizes, because mRecords is empty until loadSettings has filled it.
    for (size_t i = 0; i < table && i < mRecords.size(); ++i) {
        const RemoteProgramming& record = mRecords[i];
        auto store = [&](const std::string& name, const std::string& value) {
            // A further remote's empty value keeps what is stored.
            if (i == 0 || !isAttrValEmpty(value))
                mSettingsManager->Set(name, value);
        };
        for (int mode = kModeTV; mode <= kModeDisable; ++mode) {
            store(key(mode, "BRAND", i), record.info[mode].brand);
            store(key(mode, "DEVTYPE", i), deviceName(record.info[mode].deviceType));
            store(key(mode, "CODESET", i), record.info[mode].codeSet);
        }
        const int lock = record.volumeLockMode;
        // A lock outside 0-3 is treated as "Disable", which also keeps the index within
        // kModeNames.
        store(volumeLockKey(i), lock >= 0 && lock <= 3 ? kModeNames[lock] : kModeNames[3]);
    }
    RCS::internalStoreSettings();
}

// ---------------------------------------------------------------------------
// The remote link: battery and auto-poll

void RF4CERCS::queryBatteryStatus()
{
    Link& l = link();
    {
        std::lock_guard<std::mutex> guard(l.batteryLock);
        // Forgets the previous answer before asking, so the wait below cannot end on an old one.
        // If no remote is paired, this value also makes getBatteryStatus report a failure.
        l.batteryStatus = kBatteryUnknown;
    }
    const int index = getIndexOfPairedDevice();
    if (index < 0) {
        KZ_LOG(2, "%sget battery status", kNoPairedRemote);
        return;
    }
    UAPIBatteryStatusRequest(0, static_cast<uint8_t>(index));
    // The lock is taken only after the request, so UAPI_Battery can store an answer meanwhile. On
    // a time-out the status simply stays unknown.
    std::unique_lock<std::mutex> lock(l.batteryLock);
    // An answer stored before the wait began ends it at once.
    waitFor(lock, l.batteryCondition, kAnswerTimeoutMs, [&l] { return l.batteryStatus != kBatteryUnknown; });
}

// Asks the remote nothing: it returns what the last query or report left behind, or
// kBatteryQueryFailed. The value is read under its lock, so the call needs no hop to the service's
// thread.
int RF4CERCS::getBatteryStatus()
{
    Link& l = link();
    unsigned status;
    {
        std::lock_guard<std::mutex> guard(l.batteryLock);
        status = l.batteryStatus;
    }
    if (status == kBatteryUnknown) {
        KZ_LOG(2, "Battery status query failed");
        return kBatteryQueryFailed;
    }
    return static_cast<int>(status);
}

void RF4CERCS::setAutoPoll(int on)
{
    int index = getIndexOfPairedDevice();
    // With no paired remote the setting goes to index 0, as -1 would turn into 255 in the cast
    // below.
    if (index < 0)
        index = 0;
    KZ_LOG(5, "Enabling/Disabling[%d] auto poll for remote index[%d]", on, index);
    enable_auto_poll(on, static_cast<unsigned char>(index));
}

void RF4CERCS::enable_auto_poll(int on, unsigned char remoteIndex)
{
    // The parameter block belongs to this function and is freed after the configure call; if it
    // cannot be made, nothing is sent.
    UAPIParams* params = UAPI_createParamStruct(0, 1, 0);
    if (!params)
        return;
    const uint8_t value = static_cast<uint8_t>(on);
    UAPI_setParam(params, 0, UAPI_PARAM_AUTO_POLL, &value, 1);
    UAPIConfigureFeature(params, 0, remoteIndex);
    UAPI_freeParamStruct(params);
}

} // namespace pavo_rcs

// Sends one command to the paired remote and blocks until QuickSet delivers the answer or 5
// seconds pass. Returns the number of bytes put into response, or 0 on failure. No size is passed
// for response, so the caller must provide room for kAnswerMax bytes.
extern "C" int ueic_transport_sendCommand(unsigned char* command, int length, unsigned char* response)
{
    pavo_rcs::Link& l = pavo_rcs::link();
    std::unique_lock<std::mutex> lock(l.responseLock);
    pavo_rcs::RCS* instance = pavo_rcs::getRCSInstance();
    if (!instance) {
        KZ_LOG(6, "Can't handle UAPI sendCommand until RCS instance is created by LocalUI");
        return 0;
    }
    // The send takes a 16-bit length; 65536 would be cut to 0 by the cast below, so longer
    // commands are refused.
    if (!command || length <= 0 || length > 0xFFFF || !response)
        return 0;
    const int index = instance->getIndexOfPairedDevice();
    // A fresh buffer for this send: an answer to an earlier one is not ours.
    memset(l.globalResponse, 0, sizeof l.globalResponse);
    // Set before the send and under responseLock. QuickSet needs that lock, which is free only
    // once the wait begins, so even a very quick answer finds pending true and is neither dropped
    // nor missed.
    l.pending = true;
    l.answered = false;
    l.refused = false;
    const uint32_t status = UAPIQSSendToRemote(command, static_cast<uint16_t>(length), 0, static_cast<uint8_t>(index));
    if (status != 0) {
        l.pending = false;
        KZ_LOG(0, "Error while programming the remote; was line of sight maintained?, stat = 0x%x", status);
        return 0;
    }
    const bool woken = pavo_rcs::waitFor(lock, l.responseCondition, pavo_rcs::kAnswerTimeoutMs,
                                         [&l] { return l.answered || l.refused; });
    // Cleared on a time-out as well, so that a late answer is dropped by QuickSet.
    l.pending = false;
    if (woken && l.refused)
        return 0;
    if (woken) {
        KZ_LOG(6, "UAPIQSSendToRemote successful");
        const uint32_t answer = pavo_rcs::storedLength(l);
        memcpy(response, l.globalResponse + 4, answer);
        return static_cast<int>(answer);
    }
    KZ_LOG(0, "UAPIQSSendToRemote condition wait timed out");
    // A time-out is handed back as a 4-byte answer and not as 0, so the caller can tell it from a
    // send that failed.
    static const unsigned char kTimedOut[] = {0x00, 0x02, 0xB3, 0xB1};
    memcpy(response, kTimedOut, sizeof kTimedOut);
    return 4;
}
