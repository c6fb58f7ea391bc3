#pragma once

#include <string>

#include "IWebSocketListener.h"
#include "WebSocket.h"
#include "kz/SmartPtr.h"

namespace Tolvane {
class Selector;
}

namespace pavo_upnp {

class SOAPManager;

// Reads the body of one SOAP control request and, once it is complete,
// finds the action, reads its arguments and hands the call to the
// controller. Every request it takes is answered: with the action's result,
// a fault, or a bare 400 when the envelope cannot be read.
//
// Threads: the connection reports on the selector given, the stack's
// selector thread, where the SOAP manager also ticks and deletes it.
class SOAPDownloader : public pavo_http::IWebSocketListener
{
public:
    // Holds a reference to the connection, attaches to it and reads the body
    // bytes already there. `chunked`: the length is not announced. The
    // manager, which owns the downloader, hears when the call is answered.
    SOAPDownloader(SOAPManager* manager, Tolvane::Selector* selector, pavo_http::WebSocket* connection,
                   unsigned int length, const std::string& actionName, const std::string& serviceType,
                   const std::string& controlPath, bool chunked);
    // Detaches from the connection and drops the reference.
    ~SOAPDownloader() override;

    void handleHeaderComplete(pavo_http::WebSocket*) override {}
    void handleData(pavo_http::WebSocket* connection) override;
    // The end of the body: reads the call, then closes the connection.
    bool handleClose(pavo_http::WebSocket* connection) override;

    void parseData();

    const std::string& getServiceName() const { return mServiceType; }
    const std::string& getActionName() const { return mActionName; }
    pavo_http::WebSocket* getSocket() const { return mConnection; }
    int decrementIdleCount() { return --mIdleCount; }
    bool isFinished() const { return mFinished; }
    void setFinished() { mFinished = true; }

private:
    SOAPDownloader(const SOAPDownloader&) = delete;
    SOAPDownloader& operator=(const SOAPDownloader&) = delete;

    void readAvailable();
    bool bodyComplete() const;

    SOAPManager* mManager;          // borrowed: it owns us
    Tolvane::SmartPtr<pavo_http::WebSocket> mConnection;
    Tolvane::Selector* mSelector;   // borrowed
    std::string mServiceType;
    std::string mActionName;
    std::string mControlPath;
    std::string mBody;
    unsigned int mLength;           // announced; 0 when chunked or absent
    int mIdleCount;
    bool mFinished;                 // answered
    bool mChunked;
    bool mEnded;                    // the connection told us the body is over
};

} // namespace pavo_upnp
