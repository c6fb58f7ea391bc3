#pragma once

namespace Tolvane {
class URI;
}

namespace pavo_upnp {

class RemoteDevice;

// What the description downloader tells its requester, on the
// downloader's own thread.
class IXMLDownloaderCallback
{
public:
    virtual ~IXMLDownloaderCallback() {}
    // A valid tree was built; the callee takes its own reference to keep it.
    virtual void complete(RemoteDevice* device) = 0;
    // The attempt for the description at this location failed.
    virtual void failed(const Tolvane::URI& location) = 0;
};

} // namespace pavo_upnp
