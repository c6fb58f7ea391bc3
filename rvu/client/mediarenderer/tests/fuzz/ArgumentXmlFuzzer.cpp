// Fuzz entry for the XML that servers put inside action arguments: the
// transport metadata of SetAVTransportURI and the parameter lists of
// GetValues and GetAttributes. Any text is read or refused without harm;
// text the reader would nest deeper than its limit is always refused, and
// the configuration service answers it with its own fault.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ConfigurationManagementService.h"
#include "ControlPointLimits.h"
#include "LocalDevice.h"
#include "StatusManager.h"
#include "TransportArguments.h"
#include "TypeID.h"
#include "XmlText.h"
#include "kz/Log.h"
#include "pavocommon/BoundedXml.h"

namespace {

using pavo_rvu_upnp::TransportArguments;

void check(bool condition)
{
    if (!condition)
        abort();
}

class Parent : public pavo_upnp::RootDevice
{
public:
    Parent()
    {
        setDevTypeID(new pavo_upnp::TypeID("MediaRenderer", "schemas-upnp-org", 1, true));
        makeURLs();
        makeUDN();
    }
};

struct Services
{
    Services()
    {
        StatusManager::getInstance(true);
        configuration = new pavo_rvu_upnp::ConfigurationManagementService(&parent, &parent);
        parent.addService(configuration);
    }

    Parent parent;
    pavo_rvu_upnp::ConfigurationManagementService* configuration;   // held by the parent
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        logging_set_sink([](int, const char*, const char*, int, const char*, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    // Built once: the parameter tree is not cheap enough for every input.
    static Services* services = new Services();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool shallow = pavo_common::xmlNestingWithin(text.c_str(), pavo_upnp::kRemoteXmlMaxDepth);

    std::string protocolInfo = "unchanged";
    const TransportArguments::MetadataKind kind = TransportArguments::readMetadata(text, protocolInfo);
    check(shallow == (kind != TransportArguments::kRefused));
    if (kind == TransportArguments::kRefused || kind == TransportArguments::kNoProtocolInfo)
        check(protocolInfo == "unchanged");
    if (kind == TransportArguments::kNotXml)
        check(protocolInfo == text);

    std::string answer;
    pavo_upnp::UPnPReturn values = services->configuration->GetValues(text, answer);
    check(values.failed == 0 || values.errorCode == 702 || values.errorCode == 703);
    check(shallow || values.errorCode == 702);
    pavo_upnp::UPnPReturn attributes = services->configuration->GetAttributes(text, answer);
    check(attributes.failed == 0 || attributes.errorCode == 702 || attributes.errorCode == 703);
    check(shallow || attributes.errorCode == 702);
    return 0;
}
