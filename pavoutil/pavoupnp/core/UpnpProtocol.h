#pragma once

// Wire texts and numbers of the UPnP stack.
namespace pavo_upnp {

constexpr const char* kSsdpAddress = "239.255.255.250";
constexpr int kSsdpPort = 1900;
constexpr const char* kSsdpUrl = "http://239.255.255.250:1900/";

constexpr int kFirstHttpPort = 63444;
constexpr int kHttpPortAttempts = 5;   // 63444 to 63448
constexpr int kHttpBacklog = 5;
constexpr unsigned int kTickMs = 1000;

constexpr const char* kDefaultServerString = "Linux/2.6.22 UPnP/1.1 TolvaneInc/1";
constexpr const char* kXmlContentType = "text/xml; charset=\"utf-8\"";
constexpr const char* kEventCallbackPath = "/upnp/event/callback";

constexpr const char* kDeviceNamespace = "urn:schemas-upnp-org:device-1-0";
constexpr const char* kServiceNamespace = "urn:schemas-upnp-org:service-1-0";
constexpr const char* kServiceIdPrefix = "urn:upnp-org:serviceId:";

} // namespace pavo_upnp
