#pragma once

#include <string>

#include "kz/Socket.h"
#include "kz/SocketListener.h"
#include "kz/URI.h"

namespace Tolvane {
class Selector;
}

namespace pavo_upnp {

class EventNotifier;

// Told how a NOTIFY went.
class IEventNotifierListener
{
public:
    // kRefused: delivered, and the subscriber answered 412, as one does for
    // an event whose SID it does not know yet.
    enum Result { kSent, kRefused, kBindFailed, kFailed };
    // The notifier is done with its socket; the listener may delete it here.
    virtual void notifierFinished(EventNotifier* notifier, Result result) = 0;
    virtual ~IEventNotifierListener() {}
};

// Delivers one NOTIFY to a subscriber: binds to the box's address that the
// subscription came in on, connects without blocking, writes the message and
// reads the status line of the answer. A subscriber that does not take the
// connection within the bound counts as a failure, so a slow or dead one
// never holds the stack's thread; one that takes the message but does not
// answer within the bound has it all the same.
//
// Threads: the selector's; created, told and deleted there.
class EventNotifier : public Tolvane::SocketListener
{
public:
    EventNotifier(IEventNotifierListener* listener, Tolvane::Selector* selector);
    ~EventNotifier() override;   // closes the socket; no report afterwards

    // Starts the delivery of `message` (header and body) to the URL's host
    // and port. True: under way, the listener hears the result. False: it
    // failed at once, and `result` says how; the listener is not called.
    bool start(const Tolvane::Socket::Address& local, const Tolvane::URI& url, const std::string& message,
               IEventNotifierListener::Result& result);

    void handleConnected(Tolvane::Socket* socket, bool connected) override;
    void handleData(Tolvane::Socket* socket) override;
    bool handleClose(Tolvane::Socket* socket) override;

private:
    EventNotifier(const EventNotifier&) = delete;
    EventNotifier& operator=(const EventNotifier&) = delete;

    void timedOut();
    void finish(IEventNotifierListener::Result result);
    bool readAnswer();

    IEventNotifierListener* mListener;   // borrowed: the service owns us
    Tolvane::Selector* mSelector;        // borrowed
    Tolvane::Socket* mSocket;            // owned
    std::string mMessage;
    std::string mTarget;                 // for the log
    std::string mAnswer;                 // what came back so far
    bool mWritten;
    bool mDone;
};

} // namespace pavo_upnp
