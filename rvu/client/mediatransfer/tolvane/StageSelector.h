#pragma once

#include "kz/EventAgent.h"
#include "kz/RefCount.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <type_traits>

namespace pavo_mediatransfer {

namespace stage_detail {

// Keeps the arguments' types out of deduction: the worker alone decides them.
template <class P>
struct Same {
    typedef P type;
};

// How a queued call keeps an argument until delivery: a counted object by a
// smart reference, anything else (a string included) by copy.
template <class P, class D = std::decay_t<P>>
struct Keep {
    typedef D type;
};
template <class P, class X>
struct Keep<P, X*> {
    typedef std::conditional_t<std::is_base_of<Tolvane::RefCount, X>::value, Tolvane::SmartPtr<X>, X*> type;
};
template <class P>
using Kept = typename Keep<P>::type;
template <class P>
using Same_t = typename Same<P>::type;

} // namespace stage_detail

// The selector a pipeline stage runs on, and the way calls enter it: the
// stage's state belongs to that thread, so an entrance called from another
// thread re-posts the stage's worker there with the same arguments. The
// selector is the player's shared one, or, when none is given, one of the
// stage's own.
//
// Threads: post and call may be used from any thread. The stage declares
// this member last, so that it is closed first, right after the stage's
// destructor body: an own selector is stopped and joined, and nothing of the
// stage is left queued on a shared one, before the other members go.
class StageSelector
{
public:
    // `selector` null: a selector named `ownName` is made with `priority` and
    // owned. `stage` is the receiver of the calls posted here.
    StageSelector(Tolvane::Selector* selector, const char* ownName, const void* stage, int priority = 0)
        : mSelector(selector), mOwnsSelector(false), mStage(stage)
    {
        if (!mSelector) {
            mSelector = new Tolvane::Selector(ownName, priority);
            mOwnsSelector = true;
        }
    }

    ~StageSelector() { close(); }

    StageSelector(const StageSelector&) = delete;
    StageSelector& operator=(const StageSelector&) = delete;

    Tolvane::Selector* get() const { return mSelector; }
    bool isCurrent() const { return mSelector->isThreadCurrent(); }

    // On the selector's thread the worker runs at once; from another thread
    // it is queued and this returns. A counted object travels held by a smart
    // reference and a string by copy, so neither is gone by delivery.
    template <class T, class... P>
    void post(T* stage, void (T::*worker)(P...), stage_detail::Same_t<P>... args)
    {
        if (isCurrent())
            (stage->*worker)(args...);
        else
            queue(stage, worker, args...);
    }

    // Always queued, also from the selector's own thread: for callers that
    // must not run the worker under their own locks.
    template <class T, class... P>
    void queue(T* stage, void (T::*worker)(P...), stage_detail::Same_t<P>... args)
    {
        static_assert(sizeof...(P) <= 4, "no agent for more than four arguments");
        if constexpr (sizeof...(P) == 0)
            (new Tolvane::AsyncEventAgent0<T>(stage, worker))->send(mSelector);
        else if constexpr (sizeof...(P) == 1)
            (new Tolvane::AsyncCastableEventAgent1<T, P..., stage_detail::Kept<P>...>(stage, worker, args...))
                ->send(mSelector);
        else if constexpr (sizeof...(P) == 2)
            (new Tolvane::AsyncCastableEventAgent2<T, P..., stage_detail::Kept<P>...>(stage, worker, args...))
                ->send(mSelector);
        else if constexpr (sizeof...(P) == 3)
            (new Tolvane::AsyncCastableEventAgent3<T, P..., stage_detail::Kept<P>...>(stage, worker, args...))
                ->send(mSelector);
        else
            (new Tolvane::AsyncCastableEventAgent4<T, P..., stage_detail::Kept<P>...>(stage, worker, args...))
                ->send(mSelector);
    }

    // Returns once the worker has run on the selector's thread (at once when
    // called there). References reach the worker as they are, so results
    // come back through reference arguments.
    template <class T, class... P>
    void call(T* stage, void (T::*worker)(P...), stage_detail::Same_t<P>... args)
    {
        static_assert(sizeof...(P) <= 4, "no agent for more than four arguments");
        if constexpr (sizeof...(P) == 0)
            (new Tolvane::SyncEventAgent0<T>(stage, worker))->send(mSelector);
        else if constexpr (sizeof...(P) == 1)
            (new Tolvane::SyncEventAgent1<T, P...>(stage, worker, args...))->send(mSelector);
        else if constexpr (sizeof...(P) == 2)
            (new Tolvane::SyncEventAgent2<T, P...>(stage, worker, args...))->send(mSelector);
        else if constexpr (sizeof...(P) == 3)
            (new Tolvane::SyncEventAgent3<T, P...>(stage, worker, args...))->send(mSelector);
        else
            (new Tolvane::SyncEventAgent4<T, P...>(stage, worker, args...))->send(mSelector);
    }

    // An own selector is shut down and deleted; on a shared one the stage's
    // queued calls are dropped. Idempotent; for a stage whose destructor must
    // close it before releasing members that queued calls still use.
    void close()
    {
        if (!mSelector)
            return;
        if (mOwnsSelector) {
            mSelector->shutdown();
            delete mSelector;
        } else {
            mSelector->removeAgentsByReceiver(mStage);
        }
        mSelector = nullptr;
    }

private:
    Tolvane::Selector* mSelector;   // owned when mOwnsSelector; null once closed
    bool mOwnsSelector;
    const void* mStage;
};

} // namespace pavo_mediatransfer
