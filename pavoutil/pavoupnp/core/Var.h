#pragma once

#include <string>

#include "UPnPError.h"
#include "kz/Map.h"

class TiXmlElement;

namespace pavo_upnp {

// UPnP data types. Local services declare their variables with the exact
// types; variables read from a remote description get the generic ones
// (string, boolean, int, unsigned). Widths are not enforced: every signed
// type holds 32 signed bits and every unsigned type 32 unsigned bits.
enum UpnpVarType {
    kVarString = 0,
    kVarBoolean = 1,
    kVarInt = 2,
    kVarI1 = 3,
    kVarI2 = 4,
    kVarI4 = 5,
    kVarUnsigned = 6,
    kVarUi1 = 7,
    kVarUi2 = 8,
    kVarUi4 = 9,
};

// One UPnP value with a name and a type: a state variable of a local
// service, an argument of an action, or a value received from a remote
// service. Typed access to the wrong type throws UPnPVarTypeError.
//
// Threads: no locks; a service's variables are used on the stack's thread.
class Var
{
public:
    // (name, initial value as text, type, evented). Numbers are read in base
    // 0 (decimal, 0x hexadecimal, leading 0 octal); booleans are true for
    // exactly "true" or "1".
    Var(const std::string& name, const std::string& value, UpnpVarType type, bool evented);
    // An action argument made from a state variable: its value, type and
    // evented flag; related state variable = the state variable's name.
    Var(const std::string& argName, const Var& stateVar, bool isOut);
    Var(const Var& other);
    ~Var();

    const std::string& getName() const { return mName; }
    const std::string& getRelatedStateVar() const { return mRelatedName; }

    std::string getVal() const;
    // Decimal only; the exact-width types are left alone (variables read from
    // a remote description never have them).
    void setVal(const std::string& value);

    UpnpVarType getType() const { return mType; }
    std::string getTypeString() const { return convertToTypeString(mType); }
    static std::string convertToTypeString(UpnpVarType type);
    static UpnpVarType getVarType(const std::string& typeText);

    bool isEvented() const { return mEvented; }
    bool isOutVar() const { return mOutVar; }
    bool hasChanged() const { return mChanged; }
    void resetChanged() { mChanged = false; }
    std::string getParamType() const { return mOutVar ? "out" : "in"; }

    TiXmlElement* getArgumentXML() const;   // new element, caller owns
    TiXmlElement* getStateVarXML() const;   // new element, caller owns
    void setAllowedValueTag(TiXmlElement* allowed);   // keeps a deep copy
    bool validateParam(const std::string& value) const;

    // Typed stores; each marks the variable changed only when the value differs.
    Var& operator=(int value);
    Var& operator=(unsigned int value);
    Var& operator=(const std::string& value);
    Var& operator=(const char* value);
    Var& operator=(bool value);
    // Copies only the value, read by the source's type; name, type and flags
    // of this variable stay.
    Var& operator=(const Var& other);

    Var& operator+=(int value);
    Var& operator+=(unsigned int value);

    // Typed reads. Writing through a returned reference does not mark the
    // variable changed: action handlers fill their out-arguments this way.
    operator int() const;
    operator int&();
    operator unsigned int() const;
    operator unsigned int&();
    operator const std::string&() const;
    operator std::string&();
    operator bool() const;
    operator bool&();

    static bool isSignedType(UpnpVarType type) { return type >= kVarInt && type <= kVarI4; }
    static bool isUnsignedType(UpnpVarType type) { return type >= kVarUnsigned && type <= kVarUi4; }

private:
    void checkSigned() const;
    void checkUnsigned() const;
    void checkString() const;
    void checkBool(const char* message) const;

    int mIntVal;
    unsigned int mUintVal;
    std::string mStrVal;
    bool mBoolVal;
    std::string mName;
    std::string mRelatedName;
    UpnpVarType mType;
    bool mEvented;
    bool mOutVar;
    bool mChanged;
    TiXmlElement* mAllowedValues;   // owned copy, or null
};

// Ordered, name-keyed list of variables: a service's state table and the
// argument lists of actions. Appending does not check for an existing name;
// a lookup by name finds the first entry.
class Vars : public Tolvane::map<std::string, Var>
{
public:
    Vars();

    void push_back(const Var& var);
    unsigned int size() const;
    bool empty() const { return size() == 0; }
    void clear();

    Var& operator[](unsigned int index);
    const Var& operator[](unsigned int index) const;
    Var& operator[](const std::string& name);
    const Var& operator[](const std::string& name) const;

    bool hasVar(const std::string& name) const;
    bool hasChanges() const;   // any variable both evented and changed
    void dump() const;

private:
    // Removal would shift entries with Var's value-only assignment and so
    // mix up names and values; the lists only ever grow or are cleared.
    using Tolvane::map<std::string, Var>::remove;
};

} // namespace pavo_upnp
