#pragma once

#include <atomic>
#include <functional>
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
// the platform flags and the listener. Neither thread reaches the service
// before start().
class BasicManagementService : public pavo_upnp::LocalService, public IStatusUpdateListener
{
public:
    // Builds the service and binds port 80; nothing calls it back yet.
    BasicManagementService(pavo_upnp::LocalDevice* device, pavo_upnp::RootDevice* root);
    ~BasicManagementService() override;

    // Sets "LogURIs", then hands the service to the web server and to the
    // status manager. Whoever builds the service calls this once, after the
    // most derived constructor has finished: a callback that came while a
    // subclass was still being built would find its part missing and run
    // this class's overrides instead of its own. An override calls this one
    // first and adds its own subscriptions after it.
    virtual void start();

    // Tests only: runs on the starting thread as soon as status callbacks can
    // reach the service, before any later subscription.
    static void setRegisteredHook(std::function<void(BasicManagementService&)> hook);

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
    // (sync) Takes the service away from the web server and the status
    // manager; no call from them is under way once it returns. A subclass's
    // destructor calls it first, before its own part goes.
    void stop();

    // Sets "LogURIs" from the syslog URIs, what a subclass adds after them and
    // the E-EDID dump path, and events it when it changed. On the stack's
    // dispatcher (or in start(), before anything calls the service back).
    void updateLogURIs();
    // The diagnostics daemon names its reports right after the syslog URIs;
    // an override returns that text with its leading ",". The client names
    // nothing there.
    virtual std::string extraLogURIs() const { return std::string(); }

    // Whether serving the path first runs the listener's refresh of it.
    bool isRefreshedLogFile(const std::string& path) const;
    // Runs the listener's refresh for the path, on the calling thread: 0
    // when the file may be served (or needs no refresh), else the request's
    // error code.
    int refreshLogFile(const std::string& path);
    // Answers the request with the file, or with 404 when `error` is not 0
    // or the file cannot be served; the caller closes the connection. Any
    // thread.
    void serveLogFile(pavo_http::WebSocket* connection, pavo_http::WebRequest* request, int error);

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
