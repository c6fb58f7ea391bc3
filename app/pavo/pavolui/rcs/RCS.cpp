#include "RCS.h"

#include "RemoteControlService.h"

#include "kz/Log.h"

#include <mutex>

KZ_LOG_MODULE()

namespace pavo_rcs {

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

std::mutex gMakerMutex;
RCSMaker gMaker = nullptr;

} // namespace

void setRCSMaker(RCSMaker maker)
{
    std::lock_guard<std::mutex> lock(gMakerMutex);
    gMaker = maker;
}

RCS* createRCSInstance(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings)
{
    static std::once_flag once;
    static RCS* service = nullptr;
    std::call_once(once, [&] {
        RCSMaker maker;
        {
            std::lock_guard<std::mutex> lock(gMakerMutex);
            maker = gMaker;
        }
        service = maker ? maker(dispatcher, settings) : new RemoteControlService(dispatcher, settings);
        KZ_LOG(5, "RemoteControlService: made with %s input dispatcher", dispatcher ? "an" : "no");
    });
    return service;
}

} // namespace pavo_rcs
