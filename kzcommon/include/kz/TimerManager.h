#pragma once

#include "kz/EventDispatcher.h"

namespace Tolvane {

// The process-wide timer thread, for timed work of code that has no thread
// of its own. Started on first use; shut down once when the client loop ends.
class TimerManager
{
public:
    static TimerManager* getInstance();

    // The timer thread's dispatcher; null after shutdown().
    EventDispatcher* getDispatcher();
    // Stops the thread; pending timers are released undelivered. Idempotent.
    void shutdown();

private:
    TimerManager();
    ~TimerManager() = delete;   // lives as long as the process

    struct Impl;
    Impl* mImpl;
};

} // namespace Tolvane
