#pragma once

#include <string>

#include "mediarenderer/BasicManagementService.h"

namespace pavo_kdx {

// The daemon's BasicManagement service: the client's service (LogURIs, the
// device status and the path-safe log server on port 80 and under the log
// folder) with the diagnostics report added. "LogURIs" names the reports
// right after the syslog URIs, as the broker's "KDX Blob Uris" tells them,
// and "KDX Blob Updated Event" tells subscribers of a new report through the
// evented "KdxBlobUpdated", true and then false again.
//
// Threads: as the client's service; the status callbacks run on the UPnP
// stack's dispatcher, which is also where the report URIs live.
class BasicManagementService : public pavo_rvu_upnp::BasicManagementService
{
public:
    BasicManagementService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    ~BasicManagementService() override;

    // The client's subscriptions, then the report's.
    void start() override;

    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

private:
    std::string extraLogURIs() const override { return "," + mReportURIs; }
    void handleKdxBlobUpdated();

    std::string mReportURIs;   // on the dispatcher
};

} // namespace pavo_kdx
