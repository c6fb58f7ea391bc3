#pragma once

#include "kz/Event.h"
#include "kz/SmartPtr.h"

#include <cstddef>
#include <type_traits>
#include <utility>

// Event agents: a receiver, one of its member functions and the bound
// arguments, delivered as one call on the dispatcher's thread.
//
// The three bases derive from EventAgent non-publicly: an agent reaches a
// dispatcher only through its own send operations. Each agent is counted;
// the dispatcher holds one reference while it is queued, so an agent made
// with new and sent belongs to the dispatcher from then on.
//
//   AsyncEventAgent0..3<T, P...>            stores a copy of each argument
//   AsyncCastableEventAgent1..4<T, P..., S...>
//                                           stores each argument as its S
//                                           (SmartPtr<X> for an X*, std::string
//                                           for a const std::string&), passes
//                                           it converted to its P
//   SyncEventAgent0..4<T, P...>             stores the arguments as declared,
//                                           references included: the caller waits
//   SyncRetEventAgent0..7<T, R, P...>       as the synchronous kind, returns R

namespace Tolvane {

namespace agent_detail {

template <class... T>
struct Types {};

// One bound argument; the index keeps arguments of the same type apart.
template <std::size_t I, class S>
struct Slot {
    S value;
};

// The bound arguments, laid out in parameter order.
template <class Indices, class... S>
struct Args;

template <std::size_t... I, class... S>
struct Args<std::index_sequence<I...>, S...> : Slot<I, S>... {
    template <class... A>
    explicit Args(A&&... args) : Slot<I, S>{std::forward<A>(args)}...
    {
    }

    // Passes each stored value converted to the matching parameter type.
    template <class... P, class T, class M>
    decltype(auto) call(T* receiver, M method)
    {
        return (receiver->*method)(static_cast<P>(static_cast<Slot<I, S>&>(*this).value)...);
    }
};

template <class... S>
using ArgsOf = Args<std::index_sequence_for<S...>, S...>;

} // namespace agent_detail

// ---------------------------------------------------------------------------
// Bases

class AsyncEventAgent : protected EventAgent
{
public:
    using RefCount::AddRef;
    using RefCount::Release;
    using RefCount::getRefCount;

    // Queues the call at the tail and returns at once.
    void send(IEventDispatcher* dispatcher) { dispatcher->sendEvent(this); }
    // Queues the call for delivery once the delay has passed.
    void sendTimed(IEventDispatcher* dispatcher, unsigned delayMs)
    {
        dispatcher->sendTimedEvent(this, delayMs);
    }
    // Delivers the call every period until it is removed.
    void sendPeriodic(IEventDispatcher* dispatcher, unsigned periodMs)
    {
        dispatcher->sendPeriodicEvent(this, periodMs);
    }
    // Takes a pending delivery out again; false when none was pending.
    bool remove(IEventDispatcher* dispatcher) { return dispatcher->removeEvent(this); }

protected:
    AsyncEventAgent()
    {
        mEventCode = kEventAgentCode;
        mEventData = 0;
    }
};

class SyncEventAgent : protected EventAgent
{
public:
    using RefCount::AddRef;
    using RefCount::Release;
    using RefCount::getRefCount;

    // Returns once the call has run: at once on the dispatcher's own thread,
    // otherwise after the dispatcher's thread has delivered it.
    void send(IEventDispatcher* dispatcher)
    {
        SmartPtr<SyncEventAgent> self(this);   // held across the call, released on a throw too
        if (dispatcher->isThreadCurrent())
            deliver();
        else
            dispatcher->sendEventSync(this);
    }

protected:
    SyncEventAgent()
    {
        mEventCode = kEventAgentCode;
        mEventData = 0;
    }
};

template <class R>
class SyncRetEventAgent : protected EventAgent
{
public:
    using RefCount::AddRef;
    using RefCount::Release;
    using RefCount::getRefCount;

    // As SyncEventAgent::send; returns a copy of the call's result. When the
    // dispatcher drops the call undelivered (its thread ended), the result is
    // a value-initialised R.
    R send(IEventDispatcher* dispatcher)
    {
        SmartPtr<SyncRetEventAgent> self(this);
        if (dispatcher->isThreadCurrent())
            deliver();
        else
            dispatcher->sendEventSync(this);
        return mResult;   // copied before self lets the agent go
    }

protected:
    SyncRetEventAgent() : mResult()
    {
        mEventCode = kEventAgentCode;
        mEventData = 0;
    }

    R mResult;
};

namespace agent_detail {

// ---------------------------------------------------------------------------
// The three shapes behind the numbered agents.

template <class T, class... P>
class AsyncCall : public AsyncEventAgent
{
public:
    typedef void (T::*Method)(P...);

    AsyncCall(T* receiver, Method method, P... args)
        : mReceiver(receiver), mMethod(method), mArgs(std::forward<P>(args)...)
    {
    }

protected:
    void deliver() override { mArgs.template call<std::decay_t<P>&...>(mReceiver, mMethod); }
    void* getDeliveryTarget() const override { return mReceiver; }

private:
    T* mReceiver;
    Method mMethod;
    // A copy even of a reference parameter: the caller's argument is gone by delivery.
    ArgsOf<std::decay_t<P>...> mArgs;
};

template <class T, class Params, class Stored>
class CastableCall;

template <class T, class... P, class... S>
class CastableCall<T, Types<P...>, Types<S...>> : public AsyncEventAgent
{
    static_assert(sizeof...(P) == sizeof...(S), "one stored type per parameter");

public:
    typedef void (T::*Method)(P...);

    CastableCall(T* receiver, Method method, const S&... args)
        : mReceiver(receiver), mMethod(method), mArgs(args...)
    {
    }

protected:
    void deliver() override { mArgs.template call<P...>(mReceiver, mMethod); }
    void* getDeliveryTarget() const override { return mReceiver; }

private:
    T* mReceiver;
    Method mMethod;
    ArgsOf<S...> mArgs;
};

template <class T, class... P>
class SyncCall : public SyncEventAgent
{
public:
    typedef void (T::*Method)(P...);

    SyncCall(T* receiver, Method method, P... args)
        : mReceiver(receiver), mMethod(method), mArgs(std::forward<P>(args)...)
    {
    }

protected:
    void deliver() override { mArgs.template call<P&...>(mReceiver, mMethod); }
    void* getDeliveryTarget() const override { return mReceiver; }

private:
    T* mReceiver;
    Method mMethod;
    ArgsOf<P...> mArgs;
};

template <class T, class R, class... P>
class SyncRetCall : public SyncRetEventAgent<R>
{
public:
    typedef R (T::*Method)(P...);

    SyncRetCall(T* receiver, Method method, P... args)
        : mReceiver(receiver), mMethod(method), mArgs(std::forward<P>(args)...)
    {
    }

protected:
    void deliver() override { this->mResult = mArgs.template call<P&...>(mReceiver, mMethod); }
    void* getDeliveryTarget() const override { return mReceiver; }

private:
    T* mReceiver;
    Method mMethod;
    ArgsOf<P...> mArgs;
};

} // namespace agent_detail

// ---------------------------------------------------------------------------
// The numbered agents. The digit is the number of bound arguments.

template <class T>
class AsyncEventAgent0
    : public agent_detail::AsyncCall<T>
{
    typedef agent_detail::AsyncCall<T> Base;

public:
    using Base::Base;
};

template <class T, class P1>
class AsyncEventAgent1
    : public agent_detail::AsyncCall<T, P1>
{
    typedef agent_detail::AsyncCall<T, P1> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2>
class AsyncEventAgent2
    : public agent_detail::AsyncCall<T, P1, P2>
{
    typedef agent_detail::AsyncCall<T, P1, P2> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2, class P3>
class AsyncEventAgent3
    : public agent_detail::AsyncCall<T, P1, P2, P3>
{
    typedef agent_detail::AsyncCall<T, P1, P2, P3> Base;

public:
    using Base::Base;
};

template <class T, class P1, class S1>
class AsyncCastableEventAgent1
    : public agent_detail::CastableCall<T, agent_detail::Types<P1>,
                                       agent_detail::Types<S1>>
{
    typedef agent_detail::CastableCall<T, agent_detail::Types<P1>,
                                       agent_detail::Types<S1>> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2, class S1, class S2>
class AsyncCastableEventAgent2
    : public agent_detail::CastableCall<T, agent_detail::Types<P1, P2>,
                                       agent_detail::Types<S1, S2>>
{
    typedef agent_detail::CastableCall<T, agent_detail::Types<P1, P2>,
                                       agent_detail::Types<S1, S2>> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2, class P3, class S1, class S2, class S3>
class AsyncCastableEventAgent3
    : public agent_detail::CastableCall<T, agent_detail::Types<P1, P2, P3>,
                                       agent_detail::Types<S1, S2, S3>>
{
    typedef agent_detail::CastableCall<T, agent_detail::Types<P1, P2, P3>,
                                       agent_detail::Types<S1, S2, S3>> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2, class P3, class P4, class S1, class S2, class S3, class S4>
class AsyncCastableEventAgent4
    : public agent_detail::CastableCall<T, agent_detail::Types<P1, P2, P3, P4>,
                                       agent_detail::Types<S1, S2, S3, S4>>
{
    typedef agent_detail::CastableCall<T, agent_detail::Types<P1, P2, P3, P4>,
                                       agent_detail::Types<S1, S2, S3, S4>> Base;

public:
    using Base::Base;
};

template <class T>
class SyncEventAgent0
    : public agent_detail::SyncCall<T>
{
    typedef agent_detail::SyncCall<T> Base;

public:
    using Base::Base;
};

template <class T, class P1>
class SyncEventAgent1
    : public agent_detail::SyncCall<T, P1>
{
    typedef agent_detail::SyncCall<T, P1> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2>
class SyncEventAgent2
    : public agent_detail::SyncCall<T, P1, P2>
{
    typedef agent_detail::SyncCall<T, P1, P2> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2, class P3>
class SyncEventAgent3
    : public agent_detail::SyncCall<T, P1, P2, P3>
{
    typedef agent_detail::SyncCall<T, P1, P2, P3> Base;

public:
    using Base::Base;
};

template <class T, class P1, class P2, class P3, class P4>
class SyncEventAgent4
    : public agent_detail::SyncCall<T, P1, P2, P3, P4>
{
    typedef agent_detail::SyncCall<T, P1, P2, P3, P4> Base;

public:
    using Base::Base;
};

template <class T, class R>
class SyncRetEventAgent0
    : public agent_detail::SyncRetCall<T, R>
{
    typedef agent_detail::SyncRetCall<T, R> Base;

public:
    using Base::Base;
};

template <class T, class R, class P1>
class SyncRetEventAgent1
    : public agent_detail::SyncRetCall<T, R, P1>
{
    typedef agent_detail::SyncRetCall<T, R, P1> Base;

public:
    using Base::Base;
};

template <class T, class R, class P1, class P2>
class SyncRetEventAgent2
    : public agent_detail::SyncRetCall<T, R, P1, P2>
{
    typedef agent_detail::SyncRetCall<T, R, P1, P2> Base;

public:
    using Base::Base;
};

template <class T, class R, class P1, class P2, class P3>
class SyncRetEventAgent3
    : public agent_detail::SyncRetCall<T, R, P1, P2, P3>
{
    typedef agent_detail::SyncRetCall<T, R, P1, P2, P3> Base;

public:
    using Base::Base;
};

template <class T, class R, class P1, class P2, class P3, class P4>
class SyncRetEventAgent4
    : public agent_detail::SyncRetCall<T, R, P1, P2, P3, P4>
{
    typedef agent_detail::SyncRetCall<T, R, P1, P2, P3, P4> Base;

public:
    using Base::Base;
};

template <class T, class R, class P1, class P2, class P3, class P4, class P5>
class SyncRetEventAgent5
    : public agent_detail::SyncRetCall<T, R, P1, P2, P3, P4, P5>
{
    typedef agent_detail::SyncRetCall<T, R, P1, P2, P3, P4, P5> Base;

public:
    using Base::Base;
};

template <class T, class R, class P1, class P2, class P3, class P4, class P5, class P6>
class SyncRetEventAgent6
    : public agent_detail::SyncRetCall<T, R, P1, P2, P3, P4, P5, P6>
{
    typedef agent_detail::SyncRetCall<T, R, P1, P2, P3, P4, P5, P6> Base;

public:
    using Base::Base;
};

template <class T, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7>
class SyncRetEventAgent7
    : public agent_detail::SyncRetCall<T, R, P1, P2, P3, P4, P5, P6, P7>
{
    typedef agent_detail::SyncRetCall<T, R, P1, P2, P3, P4, P5, P6, P7> Base;

public:
    using Base::Base;
};

} // namespace Tolvane
