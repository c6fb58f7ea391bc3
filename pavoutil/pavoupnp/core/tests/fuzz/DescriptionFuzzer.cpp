// Fuzz entry for the readers of remote descriptions: a device description
// and the service descriptions after it (separated by zero bytes) become a
// remote device tree, which must come out valid and whole or invalid,
// whatever the peer served.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "RemoteDevice.h"
#include "RemoteService.h"
#include "RemoteXml.h"
#include "XMLDoc.h"
#include "kz/Log.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// Every device of a valid tree has its required parts, and every URL that
// names a host names the description's.
void inspect(pavo_upnp::RemoteDevice* device, const Tolvane::URI& description, unsigned int depth)
{
    check(depth < 64);
    check(!device->getUDN().empty() && !device->getFriendlyName().empty() && !device->getModelName().empty());
    for (unsigned int i = 0; i < device->getNumServices(); ++i) {
        pavo_upnp::RemoteService* service = device->getRemoteService(i);
        check(service && service->getIsValid() && !service->getServiceID().empty());
        for (const Tolvane::URI* url : {&service->getControlURL(), &service->getEventURL()})
            check(!url->isValid() || url->getHost() == description.getHost());
        check(device->getRemoteService(*service->getTypeID()) != nullptr);
    }
    for (unsigned int i = 0; i < device->getNumDevices(); ++i)
        inspect(device->getRemoteDevice(i), description, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        // Quiet: the fuzzer runs millions of inputs, and levels below 5 print
        // whatever the level, so the output goes.
        logging_set_file(nullptr);
        logging_set_level("all", -1);
        return true;
    }();
    (void)quiet;
    if (size > pavo_upnp::kRemoteDescriptionMaxBytes)
        return 0;

    Tolvane::vector<pavo_upnp::XMLDoc> documents;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (unsigned int index = 0; start <= size && index <= pavo_upnp::kRemoteMaxServices; ++index) {
        const void* zero = memchr(text + start, 0, size - start);
        const size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
        std::shared_ptr<TiXmlDocument> document(new TiXmlDocument());
        pavo_upnp::remote_xml::parse(*document, std::string(text + start, end - start), "fuzz document");
        const std::string url = index == 0 ? "http://192.0.2.10:4000/d.xml"
                                           : "http://192.0.2.10:4000/s" + std::to_string(index) + ".xml";
        documents.push_back(pavo_upnp::XMLDoc{document, Tolvane::URI(url), index == 0});
        start = end + 1;
    }

    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> root(new pavo_upnp::RemoteDevice(&documents, nullptr, nullptr));
    if (root->getIsValid()) {
        check(root->getIsRoot() && root->getRootRemoteDevice() == root.get());
        inspect(root, documents[0].url, 0);
    }
    for (unsigned int i = 0; i < 8; ++i)
        root->getRemoteService(i);
    return 0;
}
