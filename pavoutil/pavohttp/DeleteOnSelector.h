#pragma once

#include "kz/EventAgent.h"
#include "kz/Selector.h"

namespace pavo_http {

// Deletes an object on the thread of its selector, where none of its socket
// callbacks can be running at the same time. When the selector no longer
// runs, the event is let go undelivered and the object is deleted there and
// then: with no selector thread, nothing else can touch it.
//
// The object cancels the deletion from its destructor when it was deleted by
// another way in the meantime (a callback that held and let go of it).
template <class T>
class DeleteOnSelector : public Tolvane::EventAgent
{
public:
    static void post(T* target, Tolvane::Selector* selector, DeleteOnSelector*& pending)
    {
        pending = new DeleteOnSelector(target);
        pending->mEventCode = Tolvane::kEventAgentCode;   // found by removeAgentsByReceiver(target)
        selector->sendEvent(pending);
    }

    void cancel() { mTarget = nullptr; }

    void deliver() override
    {
        T* target = mTarget;
        mTarget = nullptr;
        delete target;
    }
    void* getDeliveryTarget() const override { return mTarget; }

private:
    explicit DeleteOnSelector(T* target) : mTarget(target) {}
    ~DeleteOnSelector() override
    {
        T* target = mTarget;
        mTarget = nullptr;
        delete target;
    }

    T* mTarget;
};

} // namespace pavo_http
