/*
 * Makes a server device without a network by writing its description document, parsing it and the
 * two service documents with TinyXML and building a RemoteDevice from the three. The arguments
 * vary what tests tell servers apart by: address, udn, name and override domain. The description
 * has to be the first document, since its position marks it as the root. A device that turns out
 * invalid fails the calling test but is still returned.
 */
#pragma once

// RVU server device trees built from description documents, for tests that
// need servers without a network.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RvuServerCache.h"
#include "XMLDoc.h"

namespace rvu_test {

// A server at base (e.g. "http://169.254.3.4:80") whose ClientOverride
// service, if any, is published in the domain given.
inline Tolvane::SmartPtr<pavo_upnp::RemoteDevice> server(const std::string& base, const std::string& udn,
                                                         const std::string& name,
                                                         const std::string& overrideDomain = pavo_rvu_upnp::RvuServerCache::kVendorDomain)
{
    std::vector<upnp_test::FixtureService> services;
    services.push_back({"urn:schemas-upnp-org:service:RemoteUIServer:1", "urn:upnp-org:serviceId:RemoteUIServer",
                        "/rui.xml", "/rui/control", "/rui/event"});
    // An empty domain leaves the ClientOverride service out of the description; its document
    // /co.xml is supplied either way.
    if (!overrideDomain.empty())
        services.push_back({"urn:" + overrideDomain + ":service:ClientOverride:1",
                            "urn:rvualliance-org:serviceId:ClientOverride", "/co.xml", "/co/control",
                            "/co/event"});
    const std::string icons = "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height>"
                              "<depth>24</depth><url>/icon.png</url></icon></iconList>";
    const std::string text = upnp_test::description(
        upnp_test::deviceBody(pavo_rvu_upnp::RvuServerCache::kSearchTarget, udn, name, services, "", icons));
    std::vector<std::pair<std::string, std::string>> documents = {
        {"/description.xml", text}, {"/rui.xml", upnp_test::plainScpd("UI")}, {"/co.xml", upnp_test::plainScpd("L")}};
    Tolvane::vector<pavo_upnp::XMLDoc> docs;
    for (size_t i = 0; i < documents.size(); ++i) {
        std::shared_ptr<TiXmlDocument> document(new TiXmlDocument());
        document->Parse(documents[i].second.c_str());
        docs.push_back(pavo_upnp::XMLDoc{document, Tolvane::URI(base + documents[i].first), i == 0});
    }
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> device(new pavo_upnp::RemoteDevice(&docs, nullptr, nullptr));
    // EXPECT and not ASSERT, because the fatal form returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(device->getIsValid()) << base;
    return device;
}

} // namespace rvu_test
