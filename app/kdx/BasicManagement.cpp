#include "BasicManagement.h"

#include "StatusManager.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_kdx {

namespace {

const char* const kBlobUrisStatus = "KDX Blob Uris";
const char* const kBlobUpdatedEvent = "KDX Blob Updated Event";
const char* const kBlobUpdatedVar = "KdxBlobUpdated";

} // namespace

BasicManagementService::BasicManagementService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root)
    : pavo_rvu_upnp::BasicManagementService(parent, root), mLogRequests(*this)
{
    getVars().push_back(pavo_upnp::Var(kBlobUpdatedVar, "false", pavo_upnp::kVarBoolean, true));
    genSCPDXML();
}

BasicManagementService::~BasicManagementService()
{
    // Before this part goes: the base would only let go of the service after
    // it. Then the queue's workers, which call this service.
    stop();
    mLogRequests.stop();
}

void BasicManagementService::start()
{
    // "LogURIs" gets the report part here, empty until the broker names one.
    pavo_rvu_upnp::BasicManagementService::start();

    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->registerForEvent(this, std::string(kBlobUpdatedEvent));
    statuses->registerForStatus(this, std::string(kBlobUrisStatus));
}

void BasicManagementService::handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    // A script may take many seconds on a loaded box; meanwhile this thread
    // reads every other request, the UPnP actions' included.
    if (isRefreshedLogFile(request->getPath())) {
        mLogRequests.add(connection, request);
        return;
    }
    pavo_rvu_upnp::BasicManagementService::handleRequest(connection, request);
}

void BasicManagementService::notifyStatusChanged(StatusMap values)
{
    const auto uris = values.find(kBlobUrisStatus);
    if (uris != values.end()) {
        mReportURIs = uris->second;
        KZ_LOG(5, "KDX Blob URIs updated to [%s]", mReportURIs.c_str());
        updateLogURIs();
    }
    pavo_rvu_upnp::BasicManagementService::notifyStatusChanged(values);
}

void BasicManagementService::notifyEventPosted(std::string name, std::string value)
{
    if (name == kBlobUpdatedEvent) {
        handleKdxBlobUpdated();
        return;
    }
    pavo_rvu_upnp::BasicManagementService::notifyEventPosted(name, value);
}

void BasicManagementService::handleKdxBlobUpdated()
{
    KZ_LOG(5, "Notifying server of KDX blob update");
    // Two events, each built as it is sent: subscribers see true, then false.
    getVars()[kBlobUpdatedVar] = true;
    sendChangedVars();
    getVars()[kBlobUpdatedVar] = false;
    sendChangedVars();
}

} // namespace pavo_kdx
