// The daemon's BasicManagement service as the status callbacks meet it: a
// callback delivered at the first moment one can come must find the whole
// service, with the report part, and never the client's part alone.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "BasicManagement.h"
#include "ManageableParent.h"
#include "LocalDevice.h"
#include "OwnNetwork.h"
#include "StatusManager.h"
#include "TempBox.h"
#include "TypeID.h"
#include "kz/EventAgent.h"
#include "kz/Selector.h"
#include "platform/SimulatedPlatformSettings.h"
#include "pavotest/Prerequisite.h"

namespace {

// Runs a piece of work on the service's dispatcher, after every callback
// queued there before it, and waits for it.
void onDispatcher(pavo_upnp::LocalService& service, std::function<void()> work)
{
    struct Job {
        std::function<void()> work;
        void run() { work(); }
    };
    Job job{std::move(work)};
    (new Tolvane::SyncEventAgent0<Job>(&job, &Job::run))->send(service.getDispatcher());
}

class KdxBasicManagement : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        StatusManager::getInstance(false);
        // The service binds port 80; here it binds it where nothing else is.
        sInNamespace = publish_test::enterOwnNetwork(sWhy);
    }

    void SetUp() override
    {
        if (!sInNamespace) {
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace of our own here: ") + sWhy);
        }
        mBox.write("/platform.json", "{\"supportsDumpingEEDID\": true, \"hasWifi\": false}");
        Tolvane::SimulatedPlatformSettings::reload();
        mLogDir = Tolvane::SimulatedPlatformSettings().getLogPath();
        StatusManager::getInstance(false)->resetStatus(StatusKeys{"EEDID Dump File Path", "KDX Blob Uris"});
    }

    void TearDown() override { pavo_rvu_upnp::BasicManagementService::setRegisteredHook(nullptr); }

    static bool sInNamespace;
    static std::string sWhy;
    TempBox mBox;
    std::string mLogDir;
    kdx_test::ManageableParent mParent;
};

bool KdxBasicManagement::sInNamespace = false;
std::string KdxBasicManagement::sWhy;

TEST_F(KdxBasicManagement, ACallbackAtTheFirstMomentItCanComeFindsTheWholeService)
{
    // Each callback sets "LogURIs" again; with the report part the syslog
    // URIs are followed by "," and the (still empty) report URIs, without it
    // the E-EDID dump path follows them at once.
    struct Case {
        const char* name;
        std::function<void(TempBox&)> deliver;
        std::string logUris;   // what the callback sets
    };
    const Case cases[] = {
        {"status",
         [](TempBox&) {
             StatusManager::getInstance(false)->postStatus("EEDID Dump File Path", "/tmp/eedid.bin");
         },
         ",,/tmp/eedid.bin"},
        {"event",
         [](TempBox& box) {
             box.write("/tmp/syslogUrisPath.txt", "udp://10.0.0.9:514\n");
             StatusManager::getInstance(false)->postEvent("Syslog Uris Updated Event", "", 0);
         },
         "udp://10.0.0.9:514,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mBox.write("/tmp/syslogUrisPath.txt", "");
        StatusManager::getInstance(false)->resetStatus(std::string("EEDID Dump File Path"));

        // Seen by work on the dispatcher right behind the callback, the
        // service as the callback found it.
        bool hooked = false;
        bool whole = false;
        bool described = false;
        std::string uris;
        pavo_rvu_upnp::BasicManagementService::setRegisteredHook(
            [&](pavo_rvu_upnp::BasicManagementService& service) {
                hooked = true;
                c.deliver(mBox);
                StatusManager::getInstance(false)->sync(-1);
                onDispatcher(service, [&] {
                    whole = dynamic_cast<pavo_kdx::BasicManagementService*>(&service) != nullptr;
                    described = service.getSCPD().find("KdxBlobUpdated") != std::string::npos;
                    service.GetLogURIs(uris);
                });
            });

        std::unique_ptr<pavo_kdx::BasicManagementService> service(
            new pavo_kdx::BasicManagementService(&mParent, &mParent));
        service->start();
        pavo_rvu_upnp::BasicManagementService::setRegisteredHook(nullptr);

        ASSERT_TRUE(hooked);
        EXPECT_TRUE(whole);
        EXPECT_TRUE(described);
        const size_t afterMessages = uris.find(',', uris.find(mLogDir));
        EXPECT_EQ(c.logUris + "," + mLogDir + "/messages", uris.substr(0, afterMessages));

        // And the report's own subscriptions follow.
        StatusManager::getInstance(false)->postStatus("KDX Blob Uris", "http://10.0.0.9/report.tgz");
        StatusManager::getInstance(false)->sync(-1);
        onDispatcher(*service, [&] { service->GetLogURIs(uris); });
        EXPECT_NE(std::string::npos, uris.find(",http://10.0.0.9/report.tgz,"));
        StatusManager::getInstance(false)->resetStatus(std::string("KDX Blob Uris"));
    }
}

} // namespace
