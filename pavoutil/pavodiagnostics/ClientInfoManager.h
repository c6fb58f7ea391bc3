#pragma once

#include "IRenderingService.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"

#include <cstddef>
#include <string>

namespace pavo_rvu_upnp {
class IRvuUPnPControl;
}

// Publishes the box's identity and health as statuses: the hardware address,
// the running image's version and build date, the download bookkeeping, the
// rendering service's version information, model and maker once; the
// internal temperature and the uptime at start and every kRefreshMs until
// shutdown.
//
// Threads: every public call may come from any thread. All work runs on the
// manager's own "ClientInfoManager" thread: initClientInfo and
// TimeTemperatureUpdate are posted there and return at once, shutdown waits
// until it has run there. The formatting helpers are pure.
class ClientInfoManager
{
public:
    static constexpr unsigned kRefreshMs = 10000;

    // The process's manager, created (and its thread started) on the first
    // call, which start-up makes on the main thread; never destroyed.
    static ClientInfoManager* getInstance();

    ClientInfoManager();    // a manager of its own: the process uses getInstance
    ~ClientInfoManager();   // drops what is still queued and joins the thread

    ClientInfoManager(const ClientInfoManager&) = delete;
    ClientInfoManager& operator=(const ClientInfoManager&) = delete;

    // Keeps a reference to the rendering service; the controller is not used.
    void initClientInfo(pavo_rendering::IRenderingService* rendering, pavo_rvu_upnp::IRvuUPnPControl* upnp);
    void TimeTemperatureUpdate();
    void setUptime();
    // (sync) Stops the refreshes; later calls do nothing.
    void shutdown();

    // "0x1f" and "2016:07:04-13:05" give "0x1f, Mon, 7/4/2016, 1:05p"; the
    // part after the version goes to dateText as well.
    static std::string formatSoftwareVersion(std::string version, std::string buildDate, std::string& dateText);
    // "2016:07:04-13:05" gives "2016/07/04 13:05"; a date without "-" stays as it is.
    static std::string formatKzDate(const std::string& buildDate);
    static std::string getDayOfWeek(size_t day, size_t month, size_t year);
    // The largest size_t (with a warning) when either is not a digit.
    static size_t charsToInt(char tens, char ones);

private:
    // The two digits at `at` of the build date; false, with a warning, when
    // they are no number from low to high.
    static bool readDateField(const std::string& date, size_t at, size_t low, size_t high, size_t& value);
    static size_t daysInMonth(size_t month, size_t year);   // month 1 to 12

    void doInitClientInfo(pavo_rendering::IRenderingService* rendering, pavo_rvu_upnp::IRvuUPnPControl* upnp);
    void postImageStatuses();
    void postVersionInformation();
    void postTemperature();
    void doShutdown();

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;   // on mThread only
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ClientInfoManager>> mRefreshEvent;
    bool mShutDown;
    Tolvane::EventThread mThread;   // declared last: stopped before the members go
};
