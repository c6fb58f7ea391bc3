#pragma once

// Wire texts and numbers of the UPnP stack.
namespace pavo_upnp {

constexpr const char* kSsdpAddress = "239.255.255.250";
constexpr int kSsdpPort = 1900;
constexpr const char* kSsdpUrl = "http://239.255.255.250:1900/";
constexpr const char* kSsdpHost = "239.255.255.250:1900";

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

// SSDP announcements and answers.
constexpr unsigned int kSsdpMaxAge = 1800;          // seconds, in every Cache-Control
constexpr const char* kSsdpCacheControl = "max-age=1800";
constexpr int kSsdpTtl = 4;
constexpr int kSsdpPasses = 3;                      // each announcement goes out three times
constexpr unsigned int kSsdpPassPauseMs = 10;
constexpr unsigned int kSsdpRepeatMs = 1000;        // alives again after publication
constexpr unsigned int kSsdpMaxWaitSeconds = 5;     // a larger MX is read as this
constexpr unsigned int kSsdpMaxPendingAnswers = 256;
constexpr int kSsdpMaxDatagram = 8192;
constexpr const char* kSsdpRootDevice = "upnp:rootdevice";
constexpr const char* kSsdpAll = "ssdp:all";
constexpr const char* kSsdpAlive = "ssdp:alive";
constexpr const char* kSsdpByebye = "ssdp:byebye";

// SOAP control.
constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kControlNamespace = "urn:schemas-upnp-org:control-1-0";
constexpr unsigned int kMaxSoapBodyBytes = 1024 * 1024;
constexpr int kSoapIdleTicks = 5;                   // ticks without data before a time-out
constexpr unsigned int kMaxPendingSoapCalls = 64;
// Markup in a document read from a peer: TinyXML parses nested elements by
// recursion, so what a peer sends must not be able to nest without end.
constexpr unsigned int kMaxXmlMarkup = 1024;
constexpr const char* kUpnpFailureEvent = "UPnP Failure";   // the status event's value

// GENA event publishing.
constexpr const char* kEventNamespace = "urn:schemas-upnp-org:event-1-0";
constexpr const char* kLastChangeNamespace = "urn:schemas-upnp-org:metadata-1-0/AVT_RCS";
constexpr const char* kLastChangeName = "LastChange";
constexpr unsigned int kMaxEventBodyBytes = 1024 * 1024;
constexpr unsigned int kMaxSubscribers = 100;
constexpr unsigned int kMaxCallbackUrls = 3;
constexpr unsigned int kDefaultSubscriptionSeconds = 1800;
constexpr unsigned int kMinSubscriptionSeconds = 5;
constexpr unsigned int kMaxSubscriptionSeconds = 3600;
constexpr unsigned int kMaxNotifyRetries = 3;       // after the first attempt of one event
constexpr unsigned int kNotifyTimeoutMs = 2000;     // connect, write and answer of one NOTIFY
constexpr unsigned int kMaxQueuedEvents = 32;       // per subscriber
constexpr unsigned int kInitialEventDelayMs = 20;   // after the answer to the SUBSCRIBE
constexpr unsigned int kInitialEventRetryMs = 200;  // after a 412 to the first event

} // namespace pavo_upnp
