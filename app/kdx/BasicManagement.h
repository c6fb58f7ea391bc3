#pragma once

#include <functional>
#include <string>

#include "LogRequestQueue.h"
#include "mediarenderer/BasicManagementService.h"

namespace pavo_kdx {

// The daemon's BasicManagement service: the client's service (LogURIs, the
// device status and the path-safe log server on port 80 and under the log
// folder) with the diagnostics report added. "LogURIs" names the reports
// right after the syslog URIs, as the broker's "KDX Blob Uris" tells them,
// and "KDX Blob Updated Event" tells subscribers of a new report through the
// evented "KdxBlobUpdated", true and then false again.
//
// A log that a script writes anew is not served on the web server's thread:
// its request waits in the log request queue, which runs the script and
// answers it on a worker of its own.
//
// Threads: as the client's service; the status callbacks run on the UPnP
// stack's dispatcher, which is also where the report URIs live.
class BasicManagementService : public pavo_rvu_upnp::BasicManagementService,
                               private LogRequestQueue::Handler
{
public:
    BasicManagementService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    ~BasicManagementService() override;

    // The client's subscriptions, then the report's.
    void start() override;

    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;
    void handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request) override;

    // (sync) Answers every log request still waiting for a script 503, and
    // every later one; then calls `endScripts`, which should end the
    // listener's scripts under way (their requests are refused too, as they
    // end); returns once no worker calls the listener any more. Without
    // `endScripts` it waits for the scripts under way.
    void stopLogRequests(const std::function<void()>& endScripts = nullptr) { mLogRequests.stop(endScripts); }

private:
    int refresh(const std::string& path) override { return refreshLogFile(path); }
    void serve(pavo_http::WebSocket* connection, pavo_http::WebRequest* request, int error) override
    {
        serveLogFile(connection, request, error);
    }

    std::string extraLogURIs() const override { return "," + mReportURIs; }
    void handleKdxBlobUpdated();

    std::string mReportURIs;   // on the dispatcher
    LogRequestQueue mLogRequests;   // its workers call this service
};

} // namespace pavo_kdx
