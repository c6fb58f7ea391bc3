#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "IXMLDownloaderCallback.h"
#include "RemoteDevice.h"
#include "SearchFunctors.h"
#include "kz/SmartPtr.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace Tolvane {
class Selector;
}

namespace pavo_upnp {

class ISearchListener;
class RootDevice;
class XMLDownloader;

// A periodic M-SEARCH.
struct PeriodicSearch
{
    std::string target;
    unsigned int period;      // seconds; 0 never sends
    unsigned int id;
    unsigned int countdown;   // seconds to the next search
};

// One remote root device the control point knows of, by the location of its
// description.
struct DevCache
{
    Tolvane::SmartPtr<RemoteDevice> device;   // null while downloading or after a failure
    Tolvane::URI location;
    int timeout;                              // seconds left
    std::string usnPrefix;                    // the announced USN up to its first "::"
    bool downloading;                         // its description is being fetched
};

// The control point's discovery: the search registrations and periodic
// searches, the cache of remote root devices with their downloads, and the
// online and offline notices to the registered listeners. It learns of
// devices from other hosts' announcements and search answers, which the
// SSDP side hands over with the address they came from; a location on
// another host than that address is not followed, and a byebye counts only
// from the host a device was found on. New locations are taken only while
// the cache and the downloads are within the control-point limits, in
// total and per host; what is over them is dropped until there is room.
//
// One per controller while it runs; running() is that one.
//
// Threads: everything runs on the stack's selector, which is also the one
// the listeners are called on. registerSearch, cancelSearch,
// downloadRemoteDevice and the periodic-search calls may come from any
// thread and wait until the selector has run them; the SSDP hand-overs and
// the tick come on the selector. Download results come from the
// downloader's thread and are re-posted.
class SearchManager : public IXMLDownloaderCallback
{
public:
    // Sends one M-SEARCH for the target with that MX on every endpoint.
    typedef std::function<void(const std::string& target, unsigned int mx)> SearchSender;
    // Whether a USN may be downloaded (the controller's device-type filter).
    typedef std::function<bool(const std::string& usn)> DeviceFilter;

    // The roots are the controller's published devices, whose own
    // announcements are never downloaded; borrowed, read on the selector.
    SearchManager(Tolvane::Selector* selector, const Tolvane::vector<RootDevice*>& roots,
                  SearchSender sender, DeviceFilter filter);
    // Stops the downloads and empties the cache without any notice.
    ~SearchManager() override;

    static SearchManager* running() { return sRunning.load(); }

    void registerSearch(const std::string& target, ISearchListener* listener, unsigned int mx,
                        bool listenOnly);
    void cancelSearch(std::string target, ISearchListener* listener);
    unsigned int startPeriodicSearch(const std::string& target, unsigned int periodSeconds);
    bool cancelPeriodicSearch(unsigned int id);
    // Downloads the description at the location as if it had been announced.
    void downloadRemoteDevice(const Tolvane::URI& location);

    // From the SSDP side, on the selector: an alive announcement or a search
    // answer, and the dotted address of the host it came from.
    void handleAliveOrResponse(const Tolvane::URI& location, const std::string& usn, unsigned int maxAge,
                               const std::string& sourceHost);
    void handleByeBye(const std::string& usn, const std::string& sourceHost);
    // Once a second, on the selector: cache expiry and periodic searches.
    void handleTick();

    // IXMLDownloaderCallback, from the downloader's thread.
    void complete(RemoteDevice* device) override;
    void failed(const Tolvane::URI& location) override;

    // A copy of the cache, for the selector's thread or a test.
    Tolvane::vector<DevCache> getCache();

private:
    SearchManager(const SearchManager&) = delete;
    SearchManager& operator=(const SearchManager&) = delete;

    void doRegisterSearch(const std::string& target, ISearchListener* listener, unsigned int mx, bool listenOnly);
    void doCancelSearch(const std::string& target, ISearchListener* listener);
    unsigned int doStartPeriodicSearch(const std::string& target, unsigned int periodSeconds);
    bool doCancelPeriodicSearch(unsigned int id);
    void doDownload(const Tolvane::URI& location, const std::string& usn);
    bool hasRoomFor(const Tolvane::URI& location) const;
    void doDownloadRemoteDevice(const Tolvane::URI& location);
    void doComplete(RemoteDevice* device);
    void doFailed(const Tolvane::URI& location);
    Tolvane::vector<DevCache> doGetCache();
    void applySearch(RemoteDevice* device, bool online);
    bool isOwnDevice(const std::string& usn) const;

    Tolvane::Selector* mSelector;                     // borrowed: the stack's
    const Tolvane::vector<RootDevice*>& mRoots;       // the controller's
    SearchSender mSender;
    DeviceFilter mFilter;
    Tolvane::vector<SearchCache> mRegistrations;      // registration order
    Tolvane::vector<PeriodicSearch> mPeriodicSearches;
    Tolvane::vector<DevCache> mCache;                 // order of discovery
    XMLDownloader* mDownloader;                       // owned
    unsigned int mDropped;       // announcements over the limits since the last report
    bool mDroppedThisSecond;     // the flood is still on
    static std::atomic<SearchManager*> sRunning;
};

} // namespace pavo_upnp
