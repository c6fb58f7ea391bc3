// Fuzz entry for the XML that control points put in the arguments of the
// daemon's GetValues, GetAttributes and SetValues: any text is answered or
// refused with one of the actions' own faults, never more. Text nested
// deeper than the reader's limit is always refused as not XML. SetValues
// runs on a box in standby without a voice assistant, so an accepted batch
// is stored and posted without waiting for a client.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../ManageableParent.h"

#include "ConfigurationManagementService.h"
#include "ControlPointLimits.h"
#include "ISettingsManager.h"
#include "LocalDevice.h"
#include "StatusManager.h"
#include "TypeID.h"
#include "kz/BoxPath.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/Supports.h"
#include "pavocommon/BoundedXml.h"
#include "platform/SimulatedPlatformSettings.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

class NoSettings final : public KZCOM::Supports<pavo_localui::ISettingsManager>
{
public:
    bool Init() override { return true; }
    bool Get(const std::string&, std::string&) override { return true; }
    bool Set(const std::string&, const std::string&) override { return true; }
    bool Reset() override { return true; }
    bool Save() override { return true; }
    void shutdown() override {}
};

struct Box
{
    Box()
    {
        std::string root = (std::filesystem::temp_directory_path() / "kdxfuzz.XXXXXX").string();
        check(mkdtemp(root.data()) != nullptr);
        std::ofstream(root + "/platform.json") << "{\"hasAmazonEchoSupport\": false}";
        Tolvane::setBoxRoot(root);
        Tolvane::SimulatedPlatformSettings::reload();
        // The box's files are read on the first question and kept: the
        // folder need not outlive it.
        check(!Tolvane::SimulatedPlatformSettings().hasAmazonEchoSupport());
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        StatusManager::getInstance(false)->postStatus("In Standby", "True");
        service = new pavo_kdx::ConfigurationManagementService(&parent, &parent, new NoSettings());
        parent.addService(service);
        // Standby has reached the service once a later value has.
        StatusManager::getInstance(false)->postStatus("CamID", "ready");
        for (std::string camId; camId != "ready";) {
            std::string answer;
            run([&] { service->GetValues("<ContentPath>/vxc/ClientInfo/CAM_ID</ContentPath>", answer); });
            const size_t at = answer.find("<Value>");
            camId = at == std::string::npos ? "" : answer.substr(at + 7, answer.find("</Value>") - at - 7);
        }
    }

    // On the service's thread, as the stack runs actions.
    void run(std::function<void()> work)
    {
        struct Job {
            std::function<void()> work;
            void run() { work(); }
        };
        Job job{std::move(work)};
        (new Tolvane::SyncEventAgent0<Job>(&job, &Job::run))->send(service->getDispatcher());
    }

    kdx_test::ManageableParent parent;
    pavo_kdx::ConfigurationManagementService* service;   // held by the parent
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        logging_set_sink([](int, const char*, const char*, int, const char*, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    static Box* box = new Box();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool shallow = pavo_common::xmlNestingWithin(text.c_str(), pavo_upnp::kRemoteXmlMaxDepth);

    std::string answer;
    std::string status;
    pavo_upnp::UPnPReturn values, attributes, set;
    box->run([&] {
        values = box->service->GetValues(text, answer);
        attributes = box->service->GetAttributes(text, answer);
        set = box->service->SetValues(text, status);
    });
    check(values.failed == 0 || values.errorCode == 702 || values.errorCode == 703);
    check(attributes.failed == 0 || attributes.errorCode == 702 || attributes.errorCode == 703);
    check(set.failed == 0 || (set.errorCode >= 702 && set.errorCode <= 705));
    check(shallow || (values.errorCode == 702 && attributes.errorCode == 702 && set.errorCode == 702));
    check(set.failed != 0 || status == "ChangesApplied" || set.description == "No settings to apply");
    return 0;
}
