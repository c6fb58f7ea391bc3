/*
 * Collects the body of one SOAP control request and turns it into a single answered call. The
 * constructor and handleData gather bytes in mBody until handleClose marks the end; only then does
 * parseData look up the action, read the arguments and pass the call to the controller. mEnded
 * records that the body is over and mFinished that the call was answered. The manager is told last
 * and deletes the object later.
 */
#include "SOAPDownloader.h"

#include "Action.h"
#include "Controller.h"
#include "HttpAnswer.h"
#include "SOAPManager.h"
#include "SoapCall.h"
#include "UpnpProtocol.h"
#include "kz/Log.h"
#include "kz/Tracer.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {
const int kReadChunk = 16 * 1024;
}

SOAPDownloader::SOAPDownloader(SOAPManager* manager, Tolvane::Selector* selector,
                               pavo_http::WebSocket* connection, unsigned int length,
                               const std::string& actionName, const std::string& serviceType,
                               const std::string& controlPath, bool chunked)
    : mManager(manager), mConnection(connection), mSelector(selector), mServiceType(serviceType),
      mActionName(actionName), mControlPath(controlPath), mLength(length), mIdleCount(kSoapIdleTicks),
      mFinished(false), mChunked(chunked), mEnded(false)
{
    // The manager refused larger announcements; a chunked body is held to
    // the same bound by the connection.
    mConnection->setMaxBodyLength(kMaxSoapBodyBytes);
    mBody.reserve(mLength);
    // Attached before the first read, so that bytes arriving after it are reported through
    // handleData rather than missed.
    mConnection->setSelector(this, mSelector);
    readAvailable();
    // Nothing more will arrive for an empty body, so nothing would tell us.
    if (!mChunked && mLength == 0 && !mEnded)
        handleClose(mConnection);
}

SOAPDownloader::~SOAPDownloader()
{
    if (mConnection)
        mConnection->setSelector(nullptr, nullptr);
    mConnection = nullptr;
    mFinished = true;
    mIdleCount = 0;
}

void SOAPDownloader::readAvailable()
{
    while (!mEnded) {
        const int available = mConnection->getBytesAvailable();
        if (available <= 0)
            break;
        const int want = available < kReadChunk ? available : kReadChunk;
        const size_t before = mBody.size();
        // The buffer grows by the wanted size and is trimmed to what was really read, so its size
        // is the true byte count that bodyComplete compares. With 40000 bytes waiting, full reads
        // take 16384, 16384 and 7232.
        mBody.resize(before + static_cast<size_t>(want));
        const int got = mConnection->read(&mBody[before], want);
        mBody.resize(before + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0)
            break;
    }
}

void SOAPDownloader::handleData(pavo_http::WebSocket*)
{
    readAvailable();
    mIdleCount = kSoapIdleTicks;
}

bool SOAPDownloader::bodyComplete() const
{
    if (mConnection->getState() == pavo_http::WebSocket::kFailed)
        return false;
    // A chunked body has no announced length to check, so its end without a failure is enough.
    // With 500 bytes announced and 480 read, the body is incomplete and handleClose answers 400.
    return mChunked || mBody.size() >= mLength;
}

bool SOAPDownloader::handleClose(pavo_http::WebSocket*)
{
    KZ_TRACE(7);
    if (mEnded)
        return true;
    // Set before anything is answered: answering closes the connection, and a close reported from
    // within that must find the work already claimed.
    mEnded = true;
    Tolvane::SmartPtr<pavo_http::WebSocket> connection = mConnection;   // kept through the answer
    if (!mFinished) {
        if (bodyComplete()) {
            parseData();
        } else {
            KZ_LOG(2, "body of [%s] ended after %zu of %u bytes", mActionName.c_str(), mBody.size(),
                   mLength);
            answerAndClose(connection, 400);
            mFinished = true;
        }
    }
    connection->close();
    connection->setSelector(nullptr, nullptr);
    if (mFinished && mManager)
        mManager->callAnswered();
    return true;
}

void SOAPDownloader::parseData()
{
    KZ_TRACE(7);
    Controller* controller = Controller::getInstance();
    Vars arguments;
    Action* action = controller->findAction(mControlPath, mServiceType, mActionName);
    if (!action) {
        KZ_LOG(2, "didn't find action [%s]", mActionName.c_str());
        controller->doAction(this, nullptr, arguments);
        mFinished = true;
        return;
    }
    std::string printed;
    // An envelope that cannot be read gets a bare 400, while a readable one with wrong arguments
    // gets a UPnP fault 402.
    switch (readSoapArguments(mBody, mActionName, action->getInputParams(), arguments, printed)) {
    case SoapRead::kOk:
        break;
    case SoapRead::kMalformed:
    case SoapRead::kNoActionElement:
        answerAndClose(mConnection, 400);
        mFinished = true;
        return;
    case SoapRead::kUnknownArgument:
    case SoapRead::kIncomplete:
        SOAPManager::sendSOAPResponse(mConnection, SOAPManager::genSOAPError(402, "Invalid Args"), true);
        mFinished = true;
        return;
    }
    // Outputs follow the inputs in one list; the action is invoked with it, and genSOAPResponse
    // picks the out-arguments from it.
    const Vars& outputs = action->getOutputParams();
    for (unsigned int i = 0; i < outputs.size(); ++i)
        arguments.push_back(outputs[i]);
    controller->doAction(this, action, arguments);
    mFinished = true;
}

} // namespace pavo_upnp
