#include "EventDispatcherImpl.h"

namespace Tolvane {

EventThread::EventThread(const char* name, int /*priority: the scheduler's default is kept*/)
{
    mImpl->startThread(name ? name : "EventThread");
}

EventThread::~EventThread()
{
    shutdown();
}

void EventThread::shutdown()
{
    mImpl->stopThread();
}

} // namespace Tolvane
