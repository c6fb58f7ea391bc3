#pragma once

#include "kz/EventAgent.h"
#include "kz/Selector.h"

#include <mutex>

namespace pavo_http {

// Deletes an object on the thread of its selector, where none of its socket
// callbacks can be running at the same time. When the selector no longer
// runs, the event is let go undelivered and the object is deleted there and
// then: with no selector thread, nothing else can touch it.
//
// `release` is the whole of such an object's onRefCountZero. A callback
// that starts on the selector's thread while the last reference goes
// elsewhere holds the object again for a moment and lets it go: its own
// count-zero must then leave the deletion to the queued one, not delete the
// object under the thread still queueing it. One lock per kind of object
// orders the two. The object cancels a queued deletion from its destructor
// when it is deleted by another way.
template <class T>
class DeleteOnSelector : public Tolvane::EventAgent
{
public:
    static void release(T* target, Tolvane::Selector* selector, DeleteOnSelector*& pending)
    {
        std::unique_lock<std::mutex> lock(queueing());
        if (pending)
            return;   // queued: that deletion runs after this callback
        if (!selector || selector->isThreadCurrent()) {
            lock.unlock();
            delete target;
            return;
        }
        pending = new DeleteOnSelector(target);
        pending->mEventCode = Tolvane::kEventAgentCode;   // found by removeAgentsByReceiver(target)
        // May deliver at once when the selector no longer runs; the
        // destructor takes no lock.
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
    static std::mutex& queueing()
    {
        static std::mutex lock;
        return lock;
    }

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
