#pragma once

namespace pavo_rvu_upnp {

// Writes the log files that exist only on demand, just before the
// BasicManagement service serves one. Each answers true when its file has
// been written and may be served. Called on the web server's thread.
class IBasicManagementListener
{
public:
    virtual bool updateProcEntries() = 0;
    virtual bool updateNetstat() = 0;
    virtual bool updateFdStatus() = 0;
    virtual bool updateProcessList() = 0;
    virtual bool updateWifiChipLogFile() = 0;
    virtual ~IBasicManagementListener() {}
};

} // namespace pavo_rvu_upnp
