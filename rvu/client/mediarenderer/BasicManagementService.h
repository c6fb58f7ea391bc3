#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "IStatusUpdateListener.h"
#include "LocalService.h"

namespace Tolvane {
class IReaderWriter;
class ServerSocket;
}

namespace pavo_rvu_upnp {

class IBasicManagementListener;

// The BasicManagement service of the manageable device: tells the server
// where the client's log files are (LogURIs), reports a device status, and
// serves the log files over HTTP, on port 80 and under the log folder's path
// on the UPnP port. Files produced on demand are written by the listener
// just before they are served; without a listener only the service
// description is served.
//
// Threads: status callbacks and actions run on the UPnP stack's dispatcher;
// HTTP requests on the web server's thread, which reads only the log folder,
// the platform flags and the listener.
class BasicManagementService : public pavo_upnp::LocalService, public IStatusUpdateListener
{
public:
    BasicManagementService(pavo_upnp::LocalDevice* device, pavo_upnp::RootDevice* root);
    ~BasicManagementService() override;

    void setBasicManagementListener(IBasicManagementListener* listener) { mListener = listener; }

    pavo_upnp::UPnPReturn GetLogURIs(std::string& logURIs);
    pavo_upnp::UPnPReturn GetDeviceStatus(std::string& deviceStatus);

    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;
    void handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request) override;

    // True while port 80 is served.
    bool isLogServerListening() const { return mLogServerListening; }

    // Streams `length` bytes of a file to the connection in bounded chunks;
    // the length sent, or -1 on a read or write failure or a file that ends
    // early.
    static long long sendLogs(int fd, long long length, Tolvane::IReaderWriter* connection);

protected:
    // Sets "LogURIs" from the syslog URIs, what a subclass adds after them and
    // the E-EDID dump path, and events it when it changed. On the stack's
    // dispatcher (or while the service is built).
    void updateLogURIs();
    // The diagnostics daemon names its reports right after the syslog URIs;
    // an override returns that text with its leading ",". The client names
    // nothing there.
    virtual std::string extraLogURIs() const { return std::string(); }

private:
    void updateSyslogURIs();
    // The log file a request names, opened without following links; -1 when
    // the path does not name a regular file inside the log folder.
    int openLogFile(const pavo_http::WebRequest& request, const std::string& path) const;
    void sendResponse(bool ok, pavo_http::WebSocket* connection, long long length) const;

    const std::string mLogPath;   // the log folder, without a trailing '/'
    std::string mLastLogURIs;
    std::string mSyslogURIs;
    std::string mEedidDumpPath;
    std::string mDeviceStatus;
    std::unique_ptr<Tolvane::ServerSocket> mLogServer;
    bool mLogServerListening;
    std::atomic<IBasicManagementListener*> mListener;
};

} // namespace pavo_rvu_upnp
