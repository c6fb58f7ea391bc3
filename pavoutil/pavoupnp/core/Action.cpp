/*
 * Holds the arguments of a UPnP action, binds each to a state variable, compares them with a
 * handler's parameter types and writes the action out as XML. The arguments come either ready-made
 * through the constructor or from text specs through setVarNames; both fill one full list and
 * separate input and output lists. Type check and XML work from the full list, so it has to be
 * filled first. Actions finds an action by walking its list and deletes its elements at the end.
 */
#include "Action.h"

#include <tinyxml.h>

#include "IService.h"
#include "kz/Log.h"
#include "kz/Tracer.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

Action::Action(const std::string& name) : mName(name) {}

// The full list keeps the given order even where inputs and outputs are mixed. mArgNames is not
// filled on this path.
Action::Action(const std::string& name, const Vars& arguments) : mName(name)
{
    for (unsigned int i = 0; i < arguments.size(); ++i) {
        const Var& argument = arguments[i];
        mArgs.push_back(argument);
        // Only the exact text "out" makes an output; any other direction counts as an input.
        if (argument.getParamType() == "out")
            mOutArgs.push_back(argument);
        else
            mInArgs.push_back(argument);
    }
}

Action::~Action() {}

// Splits the spec at blanks and each entry at its colon: "A:X B:Y" gives argument A bound to
// variable X, then B bound to Y. An empty spec adds nothing.
void Action::addArguments(const Vars& table, const std::string& spec, bool isOut, Vars& into)
{
    std::string remaining = spec;
    while (remaining.size() >= 2) {
        const std::string::size_type blank = remaining.find(' ');
        const std::string entry = blank == std::string::npos ? remaining : remaining.substr(0, blank);
        const std::string::size_type colon = entry.find(':');
        const std::string argName = entry.substr(0, colon);
        const std::string related = colon == std::string::npos ? "" : entry.substr(colon + 1);

        mArgNames.push_back(argName);
        into.push_back(Var(argName, table[related], isOut));

        // The last entry has no blank after it. An entry without a colon is still added under its
        // whole text, but ends the walk too.
        if (blank == std::string::npos || colon == std::string::npos)
            break;
        remaining = remaining.substr(blank + 1);
    }
}

// Call it once per action: the lists are appended to, so a second call would put the earlier
// arguments into mArgs again. Inputs go before outputs, the order in which checkTypes expects the
// handler's parameters.
void Action::setVarNames(IService* service, const std::string& inSpec, const std::string& outSpec)
{
    KZ_TRACE(6);
    const Vars& table = service->getVars();
    addArguments(table, inSpec, false, mInArgs);
    addArguments(table, outSpec, true, mOutArgs);
    for (unsigned int i = 0; i < mInArgs.size(); ++i)
        mArgs.push_back(mInArgs[i]);
    for (unsigned int i = 0; i < mOutArgs.size(); ++i)
        mArgs.push_back(mOutArgs[i]);
}

namespace {

// A needle may sit anywhere in the token, so "string" is found in "string &" and in "const
// string&".
bool containsAny(const std::string& token, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (token.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// Takes its own copy of the signature and eats it from the front, comparing token n with argument
// n. Only positions present on both sides are compared, so a difference in count alone does not
// fail the check, and an empty signature matches.
bool Action::checkTypes(std::string signature)
{
    unsigned int position = 0;
    while (signature.size() >= 2) {
        const std::string::size_type separator = signature.find(", ");
        const bool last = separator == std::string::npos;
        const std::string token = last ? signature : signature.substr(0, separator);
        signature = last ? std::string() : signature.substr(separator + 2);

        if (position < mArgs.size()) {
            const UpnpVarType type = mArgs[position].getType();
            ++position;
            if (type == kVarString) {
                if (!containsAny(token, {"string"})) {
                    KZ_LOG(0, "did not match string type, returning false");
                    return false;
                }
            } else if (type == kVarBoolean) {
                if (!containsAny(token, {"bool"})) {
                    KZ_LOG(0, "did not match bool type, returning false");
                    return false;
                }
            } else if (Var::isSignedType(type)) {
                if (!containsAny(token, {"int", "i4", "i2", "i1"})) {
                    KZ_LOG(0, "did not match int type, returning false");
                    return false;
                }
            } else if (Var::isUnsignedType(type)) {
                if (!containsAny(token, {"unsigned", "ui4", "ui2", "ui1"})) {
                    KZ_LOG(0, "did not match unsigned type, returning false");
                    return false;
                }
            } else {
                // A type outside the four groups above fails whatever the token says.
                KZ_LOG(0, "did not match any types, returning false");
                return false;
            }
        }
        if (last)
            break;
    }
    return true;
}

// LinkEndChild hands each child to its parent, so deleting the returned element frees the whole
// tree.
TiXmlElement* Action::getXML() const
{
    TiXmlElement* action = new TiXmlElement("action");
    TiXmlElement* name = new TiXmlElement("name");
    name->LinkEndChild(new TiXmlText(mName.c_str()));
    action->LinkEndChild(name);
    TiXmlElement* argumentList = new TiXmlElement("argumentList");
    for (unsigned int i = 0; i < mArgs.size(); ++i)
        argumentList->LinkEndChild(mArgs[i].getArgumentXML());
    action->LinkEndChild(argumentList);
    return action;
}

// Does nothing and reports success, since a default UPnPReturn has failed at 0; an action with
// real work overrides it.
UPnPReturn Action::operator()(Vars&)
{
    return UPnPReturn();
}

// The list holds plain pointers, so an action may belong to one list only, and pointers got from a
// lookup die with it. Action's virtual destructor lets derived actions be deleted here.
Actions::~Actions()
{
    for (unsigned int i = 0; i < size(); ++i)
        delete (*this)[i];
}

// The comparison is exact, including case. Callers must be ready for null.
Action* Actions::operator[](const std::string& name)
{
    for (unsigned int i = 0; i < size(); ++i) {
        if ((*this)[i]->getName() == name)
            return (*this)[i];
    }
    KZ_LOG(0, "ACTION NOT FOUND: %s", name.c_str());
    return nullptr;
}

const Action* Actions::operator[](const std::string& name) const
{
    for (unsigned int i = 0; i < size(); ++i) {
        if ((*this)[i]->getName() == name)
            return (*this)[i];
    }
    KZ_LOG(0, "ACTION NOT FOUND: %s", name.c_str());
    return nullptr;
}

// The same search without the log line, for asking about a name that may well be absent.
bool Actions::hasAction(const std::string& name) const
{
    for (unsigned int i = 0; i < size(); ++i) {
        if ((*this)[i]->getName() == name)
            return true;
    }
    return false;
}

} // namespace pavo_upnp
