// pavo_updater: the updater process. It starts the client application and
// supervises it with the boot supervisor, and hosts the update client, which
// follows the server the client application selected, checks it for new
// firmware and updates the box, with the control point for the server's
// image service on the UPnP module's RVU control and the rendering service
// for its progress screen. It also flashes a local image file and prints
// image headers for the box's developers.
//
// The durations of an update and of the supervision are the box's own;
// PAVO_UPDATER_TIME_DIVISOR in the environment divides them all, so that
// tests run their minutes in seconds.

#include "UpdaterArgs.h"
#include "RvuCiaUPnPControl.h"

#include "BootIpcListener.h"
#include "CiaUpdateHandler.h"
#include "ImageManager.h"
#include "ImageManagerFactory.h"
#include "SupervisorClock.h"
#include "UpdateTimes.h"
#include "kz_image_v4.h"
#include "kz_image_v5.h"

#include "IRenderingService.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "mediarenderer/IRvuUPnPControl.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"
#include "kz/Path.h"
#include "netmesh/MocaManagerFactory.h"
#include "pavocommon/LanguageManager.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

KZ_LOG_MODULE()

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr char kTimeDivisorVariable[] = "PAVO_UPDATER_TIME_DIVISOR";
// The same servers as the client application's: only the operator's, and
// those only at their link-local addresses.
constexpr char kAllowedManufacturer[] = "VEXACOM";
constexpr uint32_t kHeaderDumpSize = 8192;
constexpr int kDumpFailed = 4;   // neither a flash write, a boot variable nor the image
constexpr int kBrokerWaitMs = 5000;

struct Language {
    const char* key;   // as the client application names the language
    const char* file;
};

const Language kLanguages[] = {
    {pavo_settings::kCommonEnglish, "english_lui.xml"},
    {pavo_settings::kCommonSpanish, "spanish_lui.xml"},
    {pavo_settings::kCommonPortuguese, "portuguese_lui.xml"},
};

// The update's texts in every language the client application may name
// when the user accepts; the platform's language until then.
void registerStringLibraries()
{
    pavo_common::StringManager* strings = pavo_common::StringManager::getSingleton();
    for (const Language& language : kLanguages) {
        Tolvane::Path found;
        if (!pavo_common::PavoAssets::getSingleton()->findStrings(language.file, found))
            continue;   // the finder has said which
        if (!strings->addStringFile(found.getString(), language.key))
            KZ_LOG(2, "Problem adding string file to string manager [%s]", language.file);
    }
    const std::string language = LanguageManager::getInstance()->getDefaultLanguage();
    if (language.empty() || !strings->setStringLibrary(language, pavo_common::StringParser::getStringsFromXML))
        KZ_LOG(1, "No texts for the platform's language [%s]", language.c_str());
}

uint32_t timeDivisor()
{
    const char* text = getenv(kTimeDivisorVariable);
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    errno = 0;
    const unsigned long divisor = strtoul(text, &end, 10);
    if (errno || !end || *end || divisor == 0 || divisor > 1000000) {
        KZ_LOG(1, "%s=[%s] is not a divisor; the times stay as they are", kTimeDivisorVariable, text);
        return 1;
    }
    KZ_LOG(2, "The updater's times are divided by %lu", divisor);
    return static_cast<uint32_t>(divisor);
}

int dumpHeader(bool booted)
{
    std::unique_ptr<pavo_boot::ImageManager> manager(pavo_boot::ImageManagerFactory::createImageManager());
    std::vector<char> text(kHeaderDumpSize);
    if (!manager->dumpImageHeader(booted, text.data(), kHeaderDumpSize)) {
        fprintf(stderr, "No readable image header in the %s slot\n", booted ? "booted" : "other");
        return 1;
    }
    fputs(text.data(), stdout);
    return 0;
}

// The header as the self test reads it: "tag:value" lines from the line's
// start, the header's length after its version, and one set of board
// section lines per section in section order; "result=" closes it.
int dumpTagHeader(bool booted)
{
    std::unique_ptr<pavo_boot::ImageManager> manager(pavo_boot::ImageManagerFactory::createImageManager());
    std::vector<char> text(kHeaderDumpSize);
    if (!manager->dumpImageHeader(booted, text.data(), kHeaderDumpSize)) {
        fprintf(stderr, "No readable image header in the %s slot\n", booted ? "booted" : "writable");
        printf("result=%d\n", kDumpFailed);
        return kDumpFailed;
    }
    std::vector<std::string> lines;
    unsigned version = 0, sections = 0;
    for (const char* at = text.data(); *at;) {
        const char* end = strchr(at, '\n');
        std::string line(at, end ? size_t(end - at) : strlen(at));
        at = end ? end + 1 : at + line.size();
        line.erase(0, line.find_first_not_of(" \t"));
        sscanf(line.c_str(), "header_version:%u", &version);
        if (line.compare(0, 8, "hw_make:") == 0)
            ++sections;
        lines.push_back(line);
    }
    const unsigned length = version == 5 ? pavo_boot::V5::kz_image_header_size +
                                               sections * pavo_boot::V5::kz_bss_header_size
                                         : pavo_boot::V4::kz_image_header_size;
    for (const std::string& line : lines) {
        printf("%s\n", line.c_str());
        if (line.compare(0, 15, "header_version:") == 0)
            printf("header_length:%u\n", length);
    }
    printf("result=0\n");
    return 0;
}

// 0 when the flag is stored, 2 when the boot variables cannot be written.
int setBootedFlag()
{
    std::unique_ptr<pavo_boot::ImageManager> manager(pavo_boot::ImageManagerFactory::createImageManager());
    return manager->noteSuccessfulBoot() ? 0 : 2;
}

bool load(const char* file)
{
    if (KZCOM::getComponentManager()->loadLibrary(file) == KZCOM::kOk)
        return true;
    KZ_LOG(1, "Failed to load %s", file);
    return false;
}

// SIGTERM and SIGINT end up here, whichever thread the kernel hands them
// to: threads that libraries started before main could block them keep them
// unblocked, so a handler passes each on through a pipe.
int gStopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const int saved = errno;
    const char signalled = 1;
    if (write(gStopPipe[1], &signalled, 1) < 0) {
        // The pipe is full: a stop is already pending.
    }
    errno = saved;
}

void catchStopSignals()
{
    if (pipe2(gStopPipe, O_CLOEXEC) != 0) {
        KZ_LOG(0, "No pipe for the stop signals: %s", strerror(errno));
        return;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Until SIGTERM or SIGINT. Threads started since main began have them
// blocked; this one takes them.
void waitForStop(const sigset_t& stop)
{
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    char signalled = 0;
    while (read(gStopPipe[0], &signalled, 1) < 0 && errno == EINTR) {
    }
    KZ_LOG(4, "Stopping on a signal");
}

// The boot supervisor on this thread until SIGTERM or SIGINT, which a
// thread of its own waits for and turns into finish().
void supervise(pavo_boot::CiaUpdateHandler& handler, pavo_rendering::IRenderingService* rendering,
               const pavo_updater::UpdaterArgs& args, uint32_t divisor, const sigset_t& stop)
{
    pavo_boot::SupervisorClock clock(divisor);
    pavo_boot::BootIpcListener supervisor(&handler, rendering, &clock);
    supervisor.setLogToConsole(args.consoleLog);
    if (args.hasInterface)
        supervisor.setSpecificNetworkInterface(args.interfaceName);
    supervisor.setHWLowPowerEnable(args.hwLowPower);
    // Its subscriptions stand before the client can send its first alive.
    if (!StatusManager::getInstance(false)->sync(kBrokerWaitMs))
        KZ_LOG(1, "The broker does not answer");

    const bool standby = args.standby || access(supervisor.standbyFile().c_str(), F_OK) == 0;
    if (standby)
        KZ_LOG(4, "Starting in standby");
    else
        supervisor.spawnApplication();
    std::thread signals([&] {
        waitForStop(stop);
        supervisor.finish();
    });
    supervisor.start(standby);
    signals.join();
}

int runUpdateClient(const pavo_updater::UpdaterArgs& args, const pavo_boot::UpdateTimes& times, uint32_t divisor,
                    const sigset_t& stop)
{
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> rendering;
    if (load("libpavo_rendering.so"))
        rendering = KZCOM::GetServiceHelper("RenderingService");
    if (!rendering)
        KZ_LOG(1, "Failed to get RenderingService: an update shows no screen");
    load("libkzfont.so");

    if (!load("libpavo_upnp_common.so"))
        return 1;
    Tolvane::SmartPtr<pavo_rvu_upnp::IRvuUPnPControl> upnp;
    upnp = KZCOM::GetServiceHelper(pavo_rvu_upnp::kRvuUPnPControlService);
    if (!upnp) {
        KZ_LOG(0, "Failed to get upnp controller");
        return 1;
    }
    Tolvane::SmartPtr<pavo::net::INetworkInterfaceMonitor> network = pavo::net::MocaManagerFactory::getMocaManager();
    network->init();
    network->start();
    Tolvane::vector<std::string> interfaces;
    if (args.hasInterface) {
        interfaces.push_back(args.interfaceName);
    } else {
        interfaces.push_back(gPlatform.getAutoIPInterface());
        interfaces.push_back(gPlatform.getEthernetInterface());
    }
    Tolvane::map<std::string, pavo_rvu_upnp::remoteDeviceAllowedInterfaces> policy;
    policy.add(kAllowedManufacturer, pavo_rvu_upnp::kLinkLocalAddress);
    upnp->init(network, interfaces, policy);
    upnp->enableRvuServerCache(true);

    Tolvane::SmartPtr<pavo_rvu_cia_upnp::RvuCiaUPnPControl> control(new pavo_rvu_cia_upnp::RvuCiaUPnPControl(upnp));
    {
        pavo_boot::CiaUpdateHandler handler(control, rendering, args.testMode, times);
        // Once the broker answers, its notifications of the subscriptions
        // just made reach us: a selection made from now on is not missed.
        if (!StatusManager::getInstance(false)->sync(kBrokerWaitMs))
            KZ_LOG(1, "The broker does not answer");
        KZ_LOG(4, "Update client started");
        supervise(handler, rendering, args, divisor, stop);
    }
    control = nullptr;
    upnp->enableRvuServerCache(false);
    upnp->shutdown();
    network->stop();
    upnp = nullptr;
    KZCOM::getComponentManager()->unregisterService(pavo_rvu_upnp::kRvuUPnPControlService);
    rendering = nullptr;
    KZCOM::getComponentManager()->unregisterService("RenderingService");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that only waitForStop takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    catchStopSignals();

    pavo_updater::UpdaterArgs args;
    if (!args.Parse(argc, argv))
        return args.helpRequested() ? 0 : 2;

    // Whoever reads the console (a person, a test, a log file) sees each
    // line as it is written, the progress lines of a local update included.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    logging_enable_syslog(1);
    if (args.consoleLog)
        logging_set_file(stdout);
    if (args.dumpHeader)
        return args.tagDump ? dumpTagHeader(args.dumpBooted) : dumpHeader(args.dumpBooted);
    if (args.setBootedFlag)
        return setBootedFlag();

    const uint32_t divisor = timeDivisor();
    const pavo_boot::UpdateTimes times = pavo_boot::UpdateTimes::scaledBy(divisor);
    if (!args.flashLocalPath.empty()) {
        // A local update reads a file and writes the flash: it has nothing
        // to say to the broker and waits for none, running or not. It shows
        // no screen either, so it loads no texts: a box folder without the
        // application's assets is no fault here.
        StatusManager::getInstance(true);
        pavo_boot::CiaUpdateHandler handler(nullptr, nullptr, false, times);
        const int result = handler.performUpdate(args.flashLocalPath);
        KZ_LOG(4, "Local update of [%s] ended with %d", args.flashLocalPath.c_str(), result);
        return result;
    }
    registerStringLibraries();
    return runUpdateClient(args, times, divisor, stop);
}
