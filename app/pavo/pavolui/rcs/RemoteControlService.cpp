#include "RemoteControlService.h"

#include "StatusManager.h"

#include "kz/Log.h"

#include <mutex>

KZ_LOG_MODULE()

namespace pavo_rcs {

namespace {

const char kDefaultReceiverCode[] = "0x0C";

} // namespace

RemoteControlService::RemoteControlService(pavo_rendering::IInputDispatcher* dispatcher,
                                           pavo_localui::ISettingsManager* settings)
    : mDispatcher(dispatcher),
      mSettings(settings),
      mRemoteType("IR"),
      mReceiverCode(kDefaultReceiverCode),
      mMode(kModeTV),
      mDevice(kDeviceTV),
      mMultiboxActivated(false)
{
}

void RemoteControlService::fail(const char* event, const char* what)
{
    KZ_LOG(2, "RemoteControlService: no remote-control library, %s fails", what);
    StatusManager::getInstance(false)->postEvent(event, "", 0);
}

MatchList* RemoteControlService::getBrandList(const std::string&) { return nullptr; }
MatchList* RemoteControlService::getModelList(const std::string&) { return nullptr; }
MatchList* RemoteControlService::getCodeSetList() { return nullptr; }
MatchList* RemoteControlService::getAllowedBrandList() { return nullptr; }

void RemoteControlService::selectBrand(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mBrand = name;
}

void RemoteControlService::selectModel(const std::string&) {}

std::string RemoteControlService::getSelectedBrandName()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mBrand;
}

void RemoteControlService::selectRemoteMode(RemoteMode mode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMode = mode;
}

RCS::RemoteMode RemoteControlService::getSelectedRemoteMode()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMode;
}

void RemoteControlService::selectDeviceType(DeviceType type)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDevice = type;
}

std::string RemoteControlService::getSelectedDeviceType()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mMode == kModeTV)
        return "Television";
    if (mMode == kModeAV1 || mMode == kModeAV2)
        return "Audio";
    return "Common.Disabled";
}

void RemoteControlService::programMode(MatchNode*) { fail(kProgramFailure, "programming"); }
void RemoteControlService::programModeAndModel() { fail(kProgramFailure, "programming"); }
RCS::ProgramState RemoteControlService::getProgramState() { return kProgramFree; }

std::string RemoteControlService::getProgrammedInfo(RemoteMode mode, int)
{
    if (static_cast<int>(mode) >= 5) {
        KZ_LOG(0, "Invalid RemoteMode  --> %d", static_cast<int>(mode));
        return std::string();
    }
    return std::string();
}

std::string RemoteControlService::getProgrammedBrandName(RemoteMode) { return std::string(); }
void RemoteControlService::copyPrograms() { fail(kCopyFailure, "copying settings"); }
void RemoteControlService::setVolumeLock(RemoteMode) { fail(kVolumeLockFailure, "volume lock"); }
std::string RemoteControlService::getVolumeLockString() { return std::string(); }

int RemoteControlService::getKeyInputType()
{
    return mDispatcher ? kKeyInputUnknown : kKeyInputLegacyIR;
}

void RemoteControlService::pairRemote() { fail(kPairFailure, "pairing"); }
void RemoteControlService::unpairRemote() {}
void RemoteControlService::saveRemoteIndex(int) {}
void RemoteControlService::resetRemote(int) {}
void RemoteControlService::disableAutoPoll() {}
void RemoteControlService::enableAutoPoll() {}

std::string RemoteControlService::getRemoteType()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemoteType;
}

void RemoteControlService::setRemoteType(const std::string& type)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRemoteType = type;
}

void RemoteControlService::setTempRemoteType(const std::string& type) { setRemoteType(type); }

void RemoteControlService::queryBatteryStatus() {}

void RemoteControlService::requestBatteryStatus()
{
    StatusManager::getInstance(false)->postEvent(kBatteryStatusReceived, "", 0);
}

int RemoteControlService::getBatteryStatus() { return kBatteryQueryFailed; }

bool RemoteControlService::setReceiverMode(const std::string& mode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReceiverCode = mode;
    return true;
}

std::string RemoteControlService::getReceiverCode()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceiverCode;
}

void RemoteControlService::setMultiboxReceiverMode(const std::string&)
{
    fail(kMultiboxFailure, "the multi-box receiver code");
}

bool RemoteControlService::resetMultiboxMode()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMultiboxActivated = false;
    return true;
}

void RemoteControlService::setMultiboxActivated(bool activated)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMultiboxActivated = activated;
}

bool RemoteControlService::isMultiboxActivated()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMultiboxActivated;
}

void RemoteControlService::resetSettings()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMultiboxActivated = false;
    mRemoteType = "IR";
}

void RemoteControlService::storeSettings() {}

} // namespace pavo_rcs
