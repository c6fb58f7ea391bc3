/*
 * Publishes the client's log locations and a device status as UPnP actions, and streams the log
 * files over HTTP. The constructor sets up variables, actions and the port 80 socket; start() then
 * computes the first LogURIs value and registers with the web server and the status manager, and
 * stop() takes those registrations back. Status callbacks refresh the syslog or dump path part and
 * end in updateLogURIs, which sends the variable when its text changed. An HTTP request runs from
 * handleRequest through refreshLogFile, where the listener rewrites the file, to openLogFile,
 * which vets the path, and sendLogs, which copies the bytes.
 */
#include "BasicManagementService.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "ActionT.h"
#include "Controller.h"
#include "LocalDevice.h"
#include "StatusManager.h"
#include "TypeID.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebServer.h"
#include "WebSocket.h"
#include "kz/BoxPath.h"
#include "kz/File.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/ServerSocket.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/IBasicManagementListener.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

using pavo_upnp::UPnPReturn;

namespace pavo_rvu_upnp {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

const char* const kSyslogUrisFile = "/tmp/syslogUrisPath.txt";
// Doubles as the "not worked out yet" marker: GetDeviceStatus compares mDeviceStatus with this
// text and computes the real value while they are equal.
const char* const kInitialDeviceStatus = "OK,0001-01-01T00:00:00";
const uint16_t kLogServerPort = 80;
// Upper bound for one read and its buffer; it also keeps the byte count passed to write() well
// within an int.
const long long kChunkSize = 1024 * 1024;

// Each name starts with "/" because mLogPath has no trailing one, so mLogPath + name is a full
// path that can be compared directly with a request's path.
const char* const kMessagesLog = "/messages";
const char* const kWifiChipLog = "/wifichip.tar";
const char* const kProcEntriesLog = "/procEntriesStatus.log";
const char* const kProcessListLog = "/processList.log";
const char* const kFdStatusLog = "/fdStatus.log";
const char* const kNetstatLog = "/netstat.log";

// The hook lives in a function-local static, built on first use, so setting it does not depend on
// the order in which static objects are initialised. An empty function tests false in start() and
// is skipped.
std::function<void(BasicManagementService&)>& registeredHook()
{
    static std::function<void(BasicManagementService&)> hook;
    return hook;
}

// The needle must already be lower case, since only the text is folded. The lambda takes unsigned
// char because tolower is undefined for negative char values.
bool containsNoCase(const std::string& text, const char* needle)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(needle) != std::string::npos;
}

} // namespace

BasicManagementService::BasicManagementService(pavo_upnp::LocalDevice* device, pavo_upnp::RootDevice* root)
    : LocalService(device, root),
      mLogPath(gPlatform.getLogPath()),
      mDeviceStatus(kInitialDeviceStatus),
      mLogServerListening(false),
      mListener(nullptr)
{
    setServiceType(new pavo_upnp::TypeID("BasicManagement", "schemas-upnp-org", 1, false));
    makeURLs();
    makeServiceID();
    setSpecVersion(1, 1);

    getVars().push_back(pavo_upnp::Var("LogURIs", "", pavo_upnp::kVarString, true));
    getVars().push_back(pavo_upnp::Var("DeviceStatus", "", pavo_upnp::kVarString, true));
    addCheckedAction(new pavo_upnp::ActionT1<BasicManagementService, std::string&>(
                         this, &BasicManagementService::GetLogURIs, "", "LogURIs:LogURIs ", "GetLogURIs"),
                     "string &");
    addCheckedAction(new pavo_upnp::ActionT1<BasicManagementService, std::string&>(
                         this, &BasicManagementService::GetDeviceStatus, "", "DeviceStatus:DeviceStatus ",
                         "GetDeviceStatus"),
                     "string &");
    genSCPDXML();

    // Port 80 or nothing: a log server on some other port would be one
    // nobody asked for and nobody would find. Its requests are taken from
    // start() on.
    mLogServer.reset(new Tolvane::ServerSocket(true));
    // A failure of bind or listen is logged and leaves mLogServer null, which start() and stop()
    // test. The service itself carries on, with its files reachable under the log path on the UPnP
    // port.
    if (mLogServer->bind(Tolvane::Socket::Address("0.0.0.0", kLogServerPort)) != 0) {
        KZ_LOG(0, "Bind was not successful on port[%d]", kLogServerPort);
        mLogServer.reset();
    } else if (mLogServer->listen(5) != 0) {
        KZ_LOG(0, "Listen was not successful on port[%d]", kLogServerPort);
        mLogServer.reset();
    } else {
        mLogServerListening = true;
    }
}

BasicManagementService::~BasicManagementService()
{
    // When a subclass's destructor has already called stop(), this is a second pass: mLogServer is
    // null by then, so the socket part is skipped.
    stop();
}

void BasicManagementService::setRegisteredHook(std::function<void(BasicManagementService&)> hook)
{
    registeredHook() = std::move(hook);
}

void BasicManagementService::start()
{
    // Still ours alone: the first value is set here, with a subclass's part
    // in it, and every later one on the dispatcher.
    updateSyslogURIs();
    // Must follow updateSyslogURIs, which only fills mSyslogURIs; this call builds the published
    // value from it.
    updateLogURIs();

    pavo_upnp::Controller::getInstance()->registerWebProvider(this, "GET", mLogPath);
    if (mLogServer) {
        pavo_http::WebServer* server = pavo_http::WebServer::getSingleton();
        server->registerProvider(this, mLogServer.get(), server->getMethod("GET"), "");
    }

    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->registerListener(this, getDispatcher());
    statuses->registerForEvent(this, EventKeys{"Syslog Uris Updated Event", "USB Hotplug Detected Event"});
    // Same condition as in updateLogURIs: the dump path is subscribed to only where it is also
    // part of LogURIs.
    if (gPlatform.supportsDumpingEEDID()) {
        statuses->registerForStatus(this, std::string("EEDID Dump File Path"));
    }
    if (registeredHook()) {
        registeredHook()(*this);
    }
}

// Undoes start(). The web server was given a raw pointer to the log socket, so the socket is
// unregistered before reset() destroys it. The dispatcher's agents for this object are removed
// last, after the status manager has been told to stop calling, so that no new ones are queued
// behind the removal.
void BasicManagementService::stop()
{
    pavo_upnp::Controller::getInstance()->unregisterWebProvider(this);
    pavo_http::WebServer* server = pavo_http::WebServer::getSingleton();
    if (mLogServer) {
        server->unregisterSocket(mLogServer.get());
    }
    server->unregisterProvider(this);
    mLogServer.reset();
    StatusManager::getInstance(false)->unregisterListener(this);
    if (getDispatcher()) {
        getDispatcher()->removeAgentsByReceiver(this);
    }
}

// The answer is longer than the evented variable: the local log files are appended to mLastLogURIs
// here and are not part of "LogURIs" itself. With mLastLogURIs "S" and log folder "/L" it reads
// "S,/L/messages", then "/L/wifichip.tar" if there is Wi-Fi, then the four status files.
UPnPReturn BasicManagementService::GetLogURIs(std::string& logURIs)
{
    logURIs = mLastLogURIs + "," + mLogPath + kMessagesLog;
    if (gPlatform.hasWifi()) {
        logURIs += "," + mLogPath + kWifiChipLog;
    }
    for (const char* file : {kProcEntriesLog, kProcessListLog, kFdStatusLog, kNetstatLog}) {
        logURIs += "," + mLogPath + file;
    }
    return UPnPReturn(0, "", 0);
}

UPnPReturn BasicManagementService::GetDeviceStatus(std::string& deviceStatus)
{
    // Worked out once: the uptime timer's last start is the box's start.
    if (mDeviceStatus == kInitialDeviceStatus) {
        // The timer value is in microseconds, so 1700000000000000 becomes 1700000000 seconds. It
        // is then formatted as local time, without a zone suffix.
        const uint64_t startedUs = StatusManager::getInstance(false)->getTimerLastStarted("Uptime Timer");
        const time_t started = static_cast<time_t>(startedUs / 1000000u);
        tm local;
        char text[100] = "";
        if (localtime_r(&started, &local)) {
            strftime(text, sizeof(text), "%Y-%m-%dT%T", &local);
        }
        mDeviceStatus = std::string("OK,") + text;
    }
    deviceStatus = mDeviceStatus;
    return UPnPReturn(0, "", 0);
}

void BasicManagementService::notifyStatusChanged(StatusMap values)
{
    // The map may hold other keys; without the dump path there is nothing to update, and the
    // previous path stays.
    const auto dumpPath = values.find("EEDID Dump File Path");
    if (dumpPath == values.end()) {
        return;
    }
    mEedidDumpPath = dumpPath->second;
    KZ_LOG(5, "EDID dump file path updated to [%s]", mEedidDumpPath.c_str());
    updateLogURIs();
}

void BasicManagementService::notifyEventPosted(std::string name, std::string)
{
    if (name == "Syslog Uris Updated Event" || name == "USB Hotplug Detected Event") {
        updateSyslogURIs();
        updateLogURIs();
    }
}

void BasicManagementService::updateSyslogURIs()
{
    // Cleared first, so a file that is missing, empty or unreadable leaves no URIs from an earlier
    // read behind.
    mSyslogURIs.clear();
    const std::string path = Tolvane::boxPath(kSyslogUrisFile);
    Tolvane::File file;
    if (file.open(path, Tolvane::File::kRead) != 0) {
        KZ_LOG(2, "logFile[%s] open failed", path.c_str());
        return;
    }
    // Only the first line counts; a bounded read keeps a runaway file from
    // costing memory.
    const long long length = std::min(file.getLength(), 64LL * 1024);
    if (length <= 0) {
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    const int got = file.read(&text[0], static_cast<int>(length));
    // Cuts the buffer to what was really read; a failed read gives an empty text rather than a run
    // of zero bytes.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // A tab ends the value just as a line end does: "a,b\tc\n" yields "a,b". Text holding none of
    // the three characters leaves mSyslogURIs empty.
    const size_t end = text.find_first_of("\n\r\t");
    if (end != std::string::npos) {
        mSyslogURIs = text.substr(0, end);
    }
    KZ_LOG(6, "Read from /tmp/syslogUrisPath.txt is %s", mSyslogURIs.c_str());
}

// Joins the parts in a fixed order: syslog URIs "S", no extra text and dump path "/d" give "S,/d".
// The comma before the dump path is added here, whereas extraLogURIs() brings its own.
// mLastLogURIs is both the reference for detecting a change and the text GetLogURIs answers with,
// so it has to be stored before the event goes out.
void BasicManagementService::updateLogURIs()
{
    std::string uris = mSyslogURIs + extraLogURIs();
    if (gPlatform.supportsDumpingEEDID()) {
        uris += "," + mEedidDumpPath;
    }
    getVars()["LogURIs"] = uris;
    if (uris == mLastLogURIs) {
        KZ_LOG(6, "LogURIs [%s] have not changed", uris.c_str());
        return;
    }
    KZ_LOG(6, "New LogURIs is [%s]", uris.c_str());
    mLastLogURIs = uris;
    sendChangedVars();
}

// Narrows the request down in steps: the raw path, the decoded path's prefix, the resolved path,
// and finally the opened descriptor. The caller owns the descriptor returned and must close it.
int BasicManagementService::openLogFile(const pavo_http::WebRequest& request, const std::string& path) const
{
    // The web server has decoded and folded the path already; what it was
    // sent as must not have needed that to climb out or to smuggle in a
    // separator.
    const std::string raw = request.getURI().getPath();
    // Checks the path as it was sent, ignoring case because "%2F" and "%2f" mean the same. An
    // encoded dot is refused even where it would be harmless, so "/L/a%2Elog" is turned down while
    // "/L/a.log" passes.
    if (containsNoCase(raw, "%2f") || containsNoCase(raw, "%5c") || containsNoCase(raw, "%2e") ||
        raw.find("/../") != std::string::npos || raw.find("/./") != std::string::npos) {
        return -1;
    }
    const std::string folder = mLogPath + "/";
    // The size test refuses the bare folder "/L/"; the trailing slash in the prefix keeps a
    // sibling such as "/L2/x" from matching "/L".
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
        return -1;
    }
    // No link anywhere on the way: the file as resolved must be the file as
    // named, inside the folder as resolved.
    char resolvedFolder[PATH_MAX];
    char resolvedFile[PATH_MAX];
    if (!realpath(mLogPath.c_str(), resolvedFolder) || !realpath(path.c_str(), resolvedFile)) {
        return -1;
    }
    // The folder itself may be a link, so only the parts below it are compared. If "/L" resolves
    // to "/data/L", then "/L/messages" resolves to "/data/L/messages" and both tails are
    // "messages". Were messages a link to "old" in the same folder, the tails would differ and the
    // request would be refused.
    const std::string inside = std::string(resolvedFolder) + "/";
    if (std::string(resolvedFile).compare(0, inside.size(), inside) != 0 ||
        std::string(resolvedFile).substr(inside.size()) != path.substr(folder.size())) {
        return -1;
    }
    // O_NOFOLLOW covers the moment since realpath: a last component replaced by a link makes open
    // fail. The type is then checked with fstat on the descriptor, so it concerns the very file
    // that will be read, and directories or devices are turned down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Covers the same files that refreshLogFile updates, so a new on-demand file has to be added in
// both places. The messages log is not among them and is served as it stands.
bool BasicManagementService::isRefreshedLogFile(const std::string& path) const
{
    if (path == mLogPath + kWifiChipLog) {
        return gPlatform.hasWifi();
    }
    for (const char* file : {kProcEntriesLog, kProcessListLog, kFdStatusLog, kNetstatLog}) {
        if (path == mLogPath + file) {
            return true;
        }
    }
    return false;
}

int BasicManagementService::refreshLogFile(const std::string& path)
{
    // The atomic pointer is loaded once, so the null test and the call below use the same listener
    // even if another thread replaces it meanwhile.
    IBasicManagementListener* listener = mListener;
    if (!listener) {
        return -1;
    }
    if (path == mLogPath + kWifiChipLog && gPlatform.hasWifi()) {
        return listener->updateWifiChipLogFile() ? 0 : -4;
    }
    struct OnDemand {
        const char* file;
        bool (IBasicManagementListener::*update)();
        int error;
    };
    for (const OnDemand& entry :
         {OnDemand{kProcEntriesLog, &IBasicManagementListener::updateProcEntries, -2},
          OnDemand{kProcessListLog, &IBasicManagementListener::updateProcessList, -5},
          OnDemand{kFdStatusLog, &IBasicManagementListener::updateFdStatus, -6},
          OnDemand{kNetstatLog, &IBasicManagementListener::updateNetstat, -7}}) {
        // The path test comes first, so the listener's update runs only for the file requested. A
        // path that matches no entry falls out of the loop with 0 and is left for openLogFile to
        // judge.
        if (path == mLogPath + entry.file && !(listener->*entry.update)()) {
            KZ_LOG(0, "Handler for [%s] returned FALSE", path.c_str());
            return entry.error;
        }
    }
    return 0;
}

// The service description goes to the base class, which is handed the connection as it is. Any
// other path is treated as a log file: its refresh runs before serveLogFile opens it, so the
// reader gets the new content, and the connection is closed afterwards whatever the outcome.
void BasicManagementService::handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    const std::string path = request->getPath();
    if (path == getSCPDURL().getPath()) {
        LocalService::handleRequest(connection, request);
        return;
    }
    serveLogFile(connection, request, refreshLogFile(path));
    connection->close();
}

// Each error code leads to the same 404; the number itself appears only in the log.
void BasicManagementService::serveLogFile(pavo_http::WebSocket* connection, pavo_http::WebRequest* request,
                                          int error)
{
    const std::string path = request->getPath();
    int fd = -1;
    if (error == 0) {
        fd = openLogFile(*request, path);
        if (fd < 0) {
            KZ_LOG(0, "Requested path [%s] problem.", path.c_str());
            error = -3;
        }
    }

    if (error == 0) {
        struct stat status;
        // The size is taken once from the open descriptor and used both as Content-Length and as
        // the limit for sendLogs, so the two cannot disagree.
        const long long length = fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
        if (length < 0) {
            KZ_LOG(0, "Can not get file length");
            error = -3;
        } else {
            sendResponse(true, connection, length);
            // A failure here is only logged and error stays 0: the 200 header has already been
            // sent, and a 404 now would land in the middle of the body.
            if (sendLogs(fd, length, connection) < 0) {
                KZ_LOG(0, "Failed to send log file[%s] to the socket", path.c_str());
            }
        }
        ::close(fd);
    }
    if (error != 0) {
        KZ_LOG(0, "Error[%d]: File[%s] could not be sent to the server, sending 404 error response", error,
               path.c_str());
        sendResponse(false, connection, 0);
    }
}

// For a 200 this sends the header fields alone; the caller must follow with exactly length bytes
// of body.
void BasicManagementService::sendResponse(bool ok, pavo_http::WebSocket* connection, long long length) const
{
    if (!ok) {
        Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(404));
        response->send(connection);
        return;
    }
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(200));
    response->addField("Connection", "close");
    response->addField("Content-Type", "text/plain; charset=\"utf-8\"");
    response->addField("Server", pavo_upnp::Controller::getInstance()->getServerString());
    response->addField("Cache-control", "no-cache");
    response->addField("Content-Length", std::to_string(length));
    connection->send(response.get());
}

// With length 2500000 and full reads, the chunks are 1048576, 1048576 and 402848 bytes. A short
// read is fine, as remaining drops by what was actually read. A length of 0 returns 0 without
// reading.
long long BasicManagementService::sendLogs(int fd, long long length, Tolvane::IReaderWriter* connection)
{
    // Always in bounded chunks, and only as much as was announced: a file
    // that shrinks or grows while it is sent ends the transfer cleanly
    // rather than looping or overrunning its Content-Length.
    std::vector<char> buffer(static_cast<size_t>(std::min(std::max(length, 1LL), kChunkSize)));
    long long remaining = length;
    while (remaining > 0) {
        const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(std::min(remaining, kChunkSize)));
        if (got < 0) {
            KZ_LOG(2, "Read Error");
            return -1;
        }
        if (got == 0) {
            KZ_LOG(2, "Log file ended %lld bytes short of its length", remaining);
            return -1;
        }
        // A partial write counts as a failure and is not resumed.
        if (connection->write(buffer.data(), static_cast<int>(got)) != got) {
            KZ_LOG(2, "Write Error");
            return -1;
        }
        remaining -= got;
    }
    return length;
}

} // namespace pavo_rvu_upnp
