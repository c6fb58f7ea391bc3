/*
 * Builds the process's one service and hands it out. The service keeps the two pointers from the
 * first createRCSInstance call.
 */
#include "RemoteControlService.h"

#include "kz/Log.h"

#include <mutex>

KZ_LOG_MODULE()

namespace pavo_rcs {

RemoteControlService::RemoteControlService(pavo_rendering::IInputDispatcher* dispatcher,
                                           pavo_localui::ISettingsManager* settings)
    : mDispatcher(dispatcher), mSettings(settings)
{
}

RemoteControlService* createRCSInstance(pavo_rendering::IInputDispatcher* dispatcher,
                                        pavo_localui::ISettingsManager* settings)
{
    static std::once_flag once;
    static RemoteControlService* service = nullptr;
    // Threads that race on the first call wait here until the pointer is set, so they get the
    // finished service.
    std::call_once(once, [&] {
        service = new RemoteControlService(dispatcher, settings);
        KZ_LOG(5, "RemoteControlService: made with %s input dispatcher", dispatcher ? "an" : "no");
    });
    return service;
}

} // namespace pavo_rcs
