#pragma once

#include <string>

#include "Var.h"
#include "kz/Socket.h"
#include "kz/Vector.h"

class TiXmlElement;

namespace pavo_upnp {

class IService;

// The result of every action call: failed is 1 when the action failed, and
// then description and errorCode are what the control point is told.
struct UPnPReturn
{
    UPnPReturn() : failed(0), description("No error"), errorCode(0) {}
    UPnPReturn(unsigned int failedFlag, const std::string& text, unsigned int code)
        : failed(failedFlag), description(text), errorCode(code) {}

    unsigned int failed;
    std::string description;
    unsigned int errorCode;
};

// One UPnP action of a service: its name and its input and output
// arguments, each bound to a state variable. Local services bind actions to
// member functions through the ActionT templates (ActionT.h); actions of
// remote services are built from their parsed arguments.
//
// Threads: built before the service is published, called on the stack's
// thread; no locks.
class Action
{
public:
    explicit Action(const std::string& name);
    // (name, arguments): sorts each argument into the inputs or the outputs
    // by its direction, keeping their order.
    Action(const std::string& name, const Vars& arguments);
    virtual ~Action();

    const std::string& getName() const { return mName; }

    // Builds the arguments from two specs of "Arg:StateVar" entries separated
    // by blanks. A related state variable the service lacks throws
    // UPnPInvalidArgumentError: services declare variables before actions.
    void setVarNames(IService* service, const std::string& inSpec, const std::string& outSpec);

    // Compares a handler's parameter types, written as text and separated by
    // ", " (e.g. "ui4, string, string &"), with the arguments' types.
    bool checkTypes(std::string signature);

    TiXmlElement* getXML() const;   // new element, caller owns

    const Vars& getArguments() const { return mArgs; }
    const Vars& getInputParams() const { return mInArgs; }
    const Vars& getOutputParams() const { return mOutArgs; }
    const Tolvane::vector<std::string>& getArgNames() const { return mArgNames; }

    // Runs the action on a full argument list (inputs, then outputs); the
    // handler writes the outputs into the list.
    virtual UPnPReturn operator()(Vars& arguments);
    // A control point's call: the stack names the address it came from, for
    // an action that answers only some peers. The others just run.
    virtual UPnPReturn invoke(Vars& arguments, const Tolvane::Socket::Address& caller)
    {
        (void)caller;
        return (*this)(arguments);
    }

private:
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    void addArguments(const Vars& table, const std::string& spec, bool isOut, Vars& into);

    std::string mName;
    Vars mArgs;
    Vars mInArgs;
    Vars mOutArgs;
protected:
    Tolvane::vector<std::string> mArgNames;
};

// A service's action list; owns its actions.
class Actions : public Tolvane::vector<Action*>
{
public:
    Actions() {}
    ~Actions();

    using Tolvane::vector<Action*>::operator[];
    // The first action of that name, or null with a log line.
    Action* operator[](const std::string& name);
    const Action* operator[](const std::string& name) const;
    bool hasAction(const std::string& name) const;

private:
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
};

} // namespace pavo_upnp
