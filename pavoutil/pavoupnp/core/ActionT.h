#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "Action.h"

namespace pavo_upnp {

namespace detail {

// The typed accessor of a handler parameter type. Each returns a reference
// into the argument list: a by-value parameter copies it, a reference
// parameter writes the out-argument itself.
template <class T> struct ArgAccess;
template <> struct ArgAccess<unsigned int> {
    static unsigned int& get(Var& v) { return static_cast<unsigned int&>(v); }
};
template <> struct ArgAccess<int> {
    static int& get(Var& v) { return static_cast<int&>(v); }
};
template <> struct ArgAccess<bool> {
    static bool& get(Var& v) { return static_cast<bool&>(v); }
};
template <> struct ArgAccess<std::string> {
    static std::string& get(Var& v) { return static_cast<std::string&>(v); }
};

} // namespace detail

// An action bound to a member function of its service. The k-th parameter
// is the argument named k-th in the specs (inputs first), read through the
// accessor of its type. Parameters are unsigned int, int, bool or
// std::string: by value for inputs, by reference for outputs.
template <class S, class... P>
class ActionTN : public Action
{
public:
    typedef UPnPReturn (S::*Handler)(P...);

    ActionTN(S* service, Handler handler, const std::string& inSpec, const std::string& outSpec,
             const std::string& name)
        : Action(name), mHandler(handler), mService(service)
    {
        setVarNames(service, inSpec, outSpec);
    }

    UPnPReturn operator()(Vars& arguments) override
    {
        return call(arguments, std::index_sequence_for<P...>());
    }

private:
    template <std::size_t... I>
    UPnPReturn call(Vars& arguments, std::index_sequence<I...>)
    {
        (void)arguments;   // unused when the handler takes no parameter
        return (mService->*mHandler)(
            detail::ArgAccess<std::decay_t<P>>::get(arguments[mArgNames[I]])...);
    }

    Handler mHandler;
    S* mService;
};

// ActionT0 takes one more type argument, which it does not use.
template <class S, class Unused> using ActionT0 = ActionTN<S>;
template <class S, class P1> using ActionT1 = ActionTN<S, P1>;
template <class S, class P1, class P2> using ActionT2 = ActionTN<S, P1, P2>;
template <class S, class P1, class P2, class P3> using ActionT3 = ActionTN<S, P1, P2, P3>;
template <class S, class P1, class P2, class P3, class P4>
using ActionT4 = ActionTN<S, P1, P2, P3, P4>;
template <class S, class P1, class P2, class P3, class P4, class P5>
using ActionT5 = ActionTN<S, P1, P2, P3, P4, P5>;
template <class S, class P1, class P2, class P3, class P4, class P5, class P6>
using ActionT6 = ActionTN<S, P1, P2, P3, P4, P5, P6>;
template <class S, class P1, class P2, class P3, class P4, class P5, class P6, class P7>
using ActionT7 = ActionTN<S, P1, P2, P3, P4, P5, P6, P7>;
template <class S, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8>
using ActionT8 = ActionTN<S, P1, P2, P3, P4, P5, P6, P7, P8>;
template <class S, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8,
          class P9>
using ActionT9 = ActionTN<S, P1, P2, P3, P4, P5, P6, P7, P8, P9>;
template <class S, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8,
          class P9, class P10>
using ActionT10 = ActionTN<S, P1, P2, P3, P4, P5, P6, P7, P8, P9, P10>;

} // namespace pavo_upnp
