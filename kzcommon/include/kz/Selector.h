#pragma once

#include "kz/EventDispatcher.h"

namespace Tolvane {

class SelectorListener
{
public:
    virtual ~SelectorListener() {}
    // On the selector's thread, with the poll events of the descriptor.
    virtual void processFileEvents(int fd, short events, void* data) = 0;
};

// A started thread that polls descriptors for its listeners and runs the
// events posted to its dispatcher. Priority 0, or -3 for the demux input.
class Selector : public EventDispatcher
{
public:
    explicit Selector(const char* name, int priority = 0);
    ~Selector() override;   // shuts down when the owner has not

    // events: poll(2) bits (POLLIN = 1, POLLPRI = 2, POLLOUT = 4).
    bool addListener(int fd, short events, SelectorListener* listener, void* data);
    // Changes the watched events of a registered descriptor.
    bool setListenerEvents(int fd, SelectorListener* listener, short events);
    // After return from the selector's own thread, or once the next poll round
    // starts from another, the listener is not called again for this fd.
    void removeListener(int fd, SelectorListener* listener);
    void shutdown();        // stops and joins the thread; idempotent
};

} // namespace Tolvane
