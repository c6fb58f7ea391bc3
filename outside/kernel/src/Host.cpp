// The host's own calls: reset between tests and waiting for what fell due.

#include "Sched.h"

#include "kmodhost/ChipModel.h"
#include "kmodhost/KernelHost.h"

#include "kz/EventAgent.h"

namespace kmodhost {

namespace {

class Nothing final : public Tolvane::EventAgent
{
public:
    Nothing() { mEventCode = Tolvane::kEventAgentCode; }
    void deliver() override {}
    void* getDeliveryTarget() const override { return nullptr; }
};

// A synchronous event runs after the timers that are due when it is sent,
// and after everything queued before it.
void barrier(Tolvane::EventDispatcher* d, void*)
{
    if (d->isThreadCurrent())
        return;
    Tolvane::Event* nothing = new Nothing();
    nothing->AddRef();
    d->sendEventSync(nothing);
    nothing->Release();
}

} // namespace

void reset()
{
    kstandin::resetFiles();
    kstandin::resetMtd();
    chip::reset();
    clearAllocationFault();
    clearKernelLog();
}

void settle()
{
    // A timer may queue work and work may arm a timer for the same time:
    // a few rounds run such chains out.
    for (int round = 0; round < 3; ++round) {
        barrier(kstandin::timerThread(), nullptr);
        kstandin::forEachWorkDispatcher(&barrier, nullptr);
    }
}

} // namespace kmodhost
