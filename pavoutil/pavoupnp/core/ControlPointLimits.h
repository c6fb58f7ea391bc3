#pragma once

// What the control point accepts from other hosts. Every size a peer
// declares is checked against these before anything is allocated for it.
namespace pavo_upnp {

constexpr unsigned int kRemoteDescriptionMaxBytes = 4u * 1024u * 1024u;   // one description document
// All documents of one device tree together, held until the tree is built.
// Real trees are a few dozen KiB; one document at its limit still fits.
constexpr unsigned int kRemoteAttemptMaxBytes = 4u * 1024u * 1024u;
constexpr unsigned int kRemoteAnswerMaxBytes = 1024u * 1024u;             // one SOAP answer
constexpr unsigned int kRemoteEventMaxBytes = 1024u * 1024u;              // one event body
// Element nesting of a document from a peer; the XML reader recurses per level.
constexpr int kRemoteXmlMaxDepth = 64;
// Service descriptions of one device tree. Real devices list a handful.
constexpr unsigned int kRemoteMaxServices = 128;
// Devices of one tree, the root included.
constexpr unsigned int kRemoteMaxDevices = 64;

// A description download that takes longer than this is given up: the cache
// would no longer take its result.
constexpr unsigned int kRemoteDownloadTimeoutMs = 10000;
constexpr unsigned int kRemoteInvokeTimeoutMs = 5000;

// Cache lifetimes, in ticks of one second.
constexpr int kCacheDownloadSeconds = 10;
constexpr int kCacheFailedSeconds = 30;
constexpr int kCacheValidSeconds = 1800;
constexpr unsigned int kPeriodicSearchMx = 5;

// Discovery of other hosts' devices. Every new location an announcement
// names costs a cache entry and a download of up to kRemoteAttemptMaxBytes,
// so a flood of made-up locations must stop at figures a box with a few
// hundred MiB can carry: at most kRemoteMaxDownloads trees in flight (16 MiB
// at worst). The per-host figures keep one host from taking every place, so
// that a real server elsewhere is still found while another host floods.
// A home network shows a handful of servers, each host one or two.
constexpr unsigned int kRemoteMaxCacheEntries = 32;
constexpr unsigned int kRemoteMaxCacheEntriesPerHost = 8;
constexpr unsigned int kRemoteMaxDownloads = 4;
constexpr unsigned int kRemoteMaxDownloadsPerHost = 2;

// Subscriptions.
constexpr const char* kSubscriptionTimeout = "Second-300";
constexpr int kRenewBeforeSeconds = 30;
// A publisher may send its first event before we have read its answer to
// our SUBSCRIBE; such an event waits this long for the answer, and no more
// than this many wait at a time.
constexpr unsigned int kEarlyEventWaitMs = 1000;
constexpr unsigned int kEarlyEventsMax = 8;
// Subscriptions whose UNSUBSCRIBE is still unanswered, remembered so that an
// event already on its way is taken rather than refused.
constexpr unsigned int kEndingSubscriptionsMax = 16;
// What a publisher's "Second-infinite" stands for: renewed once a day.
constexpr int kInfiniteSubscriptionSeconds = 86400;
constexpr unsigned int kCallbackPieceMax = 127;
constexpr const char* kPropertySetNamespace = "urn:schemas-upnp-org:event-1-0";

} // namespace pavo_upnp
