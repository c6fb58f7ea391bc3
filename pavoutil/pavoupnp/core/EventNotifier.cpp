/*
 * Carries one message over one TCP connection and reports a single outcome. start() sets up the
 * socket, its selector registration and a time-out; after that the selector drives the object
 * through handleConnected, which writes the message, and handleData, which gathers the answer. An
 * answer, a close, a failed connection or write and the time-out all end in finish(). When no
 * answer came, mWritten decides between sent and failed.
 */
#include "EventNotifier.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "UpnpProtocol.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {
Tolvane::Q600BcmPlatformSettings gPlatform;
}

EventNotifier::EventNotifier(IEventNotifierListener* listener, Tolvane::Selector* selector)
    : mListener(listener), mSelector(selector), mSocket(nullptr), mWritten(false), mDone(false)
{
}

EventNotifier::~EventNotifier()
{
    // A pending time-out still points at this object, so it has to be dropped before the object
    // goes.
    if (mSelector)
        mSelector->removeAgentsByReceiver(this);
    if (mSocket) {
        mSocket->setSelector(nullptr, nullptr);
        delete mSocket;
    }
}

bool EventNotifier::start(const Tolvane::Socket::Address& local, const Tolvane::URI& url,
                          const std::string& message, IEventNotifierListener::Result& result)
{
    mMessage = message;
    mTarget = url.getHost() + ":" + std::to_string(url.getPort());
    mSocket = new Tolvane::Socket(true);
    if (gPlatform.useFakeHalfDuplexSockets())
        mSocket->setNoLingerOnClose(true);
    // On this and the later false returns the socket stays in mSocket for the destructor to
    // delete, and no time-out is armed yet.
    if (mSocket->bind(local) != 0) {
        result = IEventNotifierListener::kBindFailed;
        return false;
    }
    Tolvane::Socket::Address remote;
    remote.setPort(static_cast<uint16_t>(url.getPort()));
    if (!remote.setAddress(url.getHost().c_str())) {
        KZ_LOG(2, "event callback host [%s] is no IPv4 address", url.getHost().c_str());
        result = IEventNotifierListener::kFailed;
        return false;
    }
    if (mSocket->connectAsync(remote) != 0) {
        result = IEventNotifierListener::kFailed;
        return false;
    }
    mSocket->setSelector(this, mSelector);
    (new Tolvane::AsyncEventAgent0<EventNotifier>(this, &EventNotifier::timedOut))
        ->sendTimed(mSelector, kNotifyTimeoutMs);
    return true;
}

void EventNotifier::handleConnected(Tolvane::Socket* socket, bool connected)
{
    if (!connected) {
        finish(IEventNotifierListener::kFailed);
        return;
    }
    // The write blocks on a full send buffer; the time-out bounds that too.
    socket->setTimeout(static_cast<int>((kNotifyTimeoutMs + 999) / 1000));
    // The division above rounds up, so 2500 ms would become 3 seconds and not 2. Anything short of
    // the full length counts as failed; the rest is not sent later.
    const int written = socket->write(mMessage.data(), static_cast<int>(mMessage.size()));
    if (written != static_cast<int>(mMessage.size())) {
        KZ_LOG(5, "NOTIFY to %s: %d of %zu bytes written (%s)", mTarget.c_str(), written,
               mMessage.size(), written < 0 ? strerror(errno) : "cut short");
        finish(IEventNotifierListener::kFailed);
        return;
    }
    // From here on a close or a time-out counts as delivered, and handleData begins to read.
    mWritten = true;
}

// True once the status line of the answer is in (and the result told).
bool EventNotifier::readAnswer()
{
    char buffer[256];
    const int got = mSocket->read(buffer, sizeof(buffer));
    if (got <= 0)
        return false;
    if (mAnswer.size() < 1024)
        mAnswer.append(buffer, static_cast<size_t>(got));
    const size_t eol = mAnswer.find("\r\n");
    if (eol == std::string::npos && mAnswer.size() < 1024)
        return false;
    // In "HTTP/1.1 412 Precondition Failed" the first space is at 8, so atoi starts at 9 and reads
    // 412. Without a space before the line end the status is 0, which is logged and still reported
    // as kSent.
    const size_t space = mAnswer.find(' ');
    const int status = space < eol ? atoi(mAnswer.c_str() + space + 1) : 0;
    if (status != 200)
        KZ_LOG(5, "NOTIFY to %s answered %d", mTarget.c_str(), status);
    // The listener may delete this object inside finish(), so no member may be touched afterwards.
    finish(status == 412 ? IEventNotifierListener::kRefused : IEventNotifierListener::kSent);
    return true;
}

void EventNotifier::handleData(Tolvane::Socket*)
{
    if (mWritten)
        readAnswer();
}

bool EventNotifier::handleClose(Tolvane::Socket*)
{
    // The socket is ours to delete; finish() does that. A message that went
    // out counts as delivered whether or not an answer came.
    finish(mWritten ? IEventNotifierListener::kSent : IEventNotifierListener::kFailed);
    return true;
}

void EventNotifier::timedOut()
{
    if (mWritten) {
        KZ_LOG(6, "NOTIFY to %s delivered, no answer within %u ms", mTarget.c_str(), kNotifyTimeoutMs);
        finish(IEventNotifierListener::kSent);
        return;
    }
    KZ_LOG(5, "NOTIFY to %s not delivered within %u ms", mTarget.c_str(), kNotifyTimeoutMs);
    finish(IEventNotifierListener::kFailed);
}

void EventNotifier::finish(IEventNotifierListener::Result result)
{
    // The first outcome wins; a later one neither reaches the socket nor calls the listener again.
    if (mDone)
        return;
    mDone = true;
    mSelector->removeAgentsByReceiver(this);
    if (mSocket) {
        mSocket->setSelector(nullptr, nullptr);
        delete mSocket;   // hangs up; the kernel still delivers what was written
        mSocket = nullptr;
    }
    // Last: the listener may delete us.
    mListener->notifierFinished(this, result);
}

} // namespace pavo_upnp
