/*
 * Stores UPnP values as typed variables and lists of them, and converts between those values,
 * their text and TinyXML elements. A Var keeps its value in one of four fields, picked by mType;
 * getVal, setVal and the typed reads follow that choice. Stores that count as a change set
 * mChanged, which Vars::hasChanges reads together with the evented flag and which stays set until
 * resetChanged. Vars adds lookups to the map it derives from that throw instead of returning null.
 */
#include "Var.h"

#include <cstdio>
#include <cstdlib>
#include <tinyxml.h>

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

bool boolFromText(const std::string& text)
{
    return text == "true" || text == "1";
}

// The caller owns the element. LinkEndChild takes over the text node without copying it, so the
// node is freed with its parent.
TiXmlElement* textElement(const char* name, const std::string& text)
{
    TiXmlElement* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text.c_str()));
    return element;
}

// Null both when the child is missing and when it holds no text. validateParam has to tell these
// apart for step, so it looks for the element first.
const char* childText(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* child = parent->FirstChildElement(name);
    return child ? child->GetText() : nullptr;
}

std::string elementText(const TiXmlElement* element)
{
    TiXmlPrinter printer;
    element->Accept(&printer);
    return printer.Str();
}

} // namespace

// Only the field that belongs to the type gets the initial value. With base 0, "0x10" starts as 16
// and "010" as 8. mChanged starts false, so an initial value does not count as a change.
Var::Var(const std::string& name, const std::string& value, UpnpVarType type, bool evented)
    : mIntVal(0), mUintVal(0), mBoolVal(false), mName(name), mType(type), mEvented(evented),
      mOutVar(false), mChanged(false), mAllowedValues(nullptr)
{
    if (isSignedType(type))
        mIntVal = static_cast<int>(strtol(value.c_str(), nullptr, 0));
    else if (isUnsignedType(type))
        mUintVal = static_cast<unsigned int>(strtoul(value.c_str(), nullptr, 0));
    else if (type == kVarBoolean)
        mBoolVal = boolFromText(value);
    else
        mStrVal = value;
}

// The allowed values are not taken over, so validateParam accepts every value on such an argument
// until setAllowedValueTag gives it limits of its own. mChanged starts false even if the state
// variable has changed.
Var::Var(const std::string& argName, const Var& stateVar, bool isOut)
    : mIntVal(stateVar.mIntVal), mUintVal(stateVar.mUintVal), mStrVal(stateVar.mStrVal),
      mBoolVal(stateVar.mBoolVal), mName(argName), mRelatedName(stateVar.mName),
      mType(stateVar.mType), mEvented(stateVar.mEvented), mOutVar(isOut), mChanged(false),
      mAllowedValues(nullptr)
{
}

// Unlike the assignment from another Var, this copies the name, type and flags too. The tag is
// cloned because each Var deletes its own in the destructor; a copied pointer would be deleted
// twice.
Var::Var(const Var& other)
    : mIntVal(other.mIntVal), mUintVal(other.mUintVal), mStrVal(other.mStrVal),
      mBoolVal(other.mBoolVal), mName(other.mName), mRelatedName(other.mRelatedName),
      mType(other.mType), mEvented(other.mEvented), mOutVar(other.mOutVar),
      mChanged(other.mChanged), mAllowedValues(nullptr)
{
    if (other.mAllowedValues)
        mAllowedValues = other.mAllowedValues->Clone()->ToElement();
}

Var::~Var()
{
    delete mAllowedValues;
}

std::string Var::getVal() const
{
    // Room for the longest number, -2147483648, which takes 11 characters and the closing zero.
    char text[16];
    if (isSignedType(mType)) {
        snprintf(text, sizeof(text), "%d", mIntVal);
        return text;
    }
    if (isUnsignedType(mType)) {
        snprintf(text, sizeof(text), "%u", mUintVal);
        return text;
    }
    if (mType == kVarBoolean)
        return mBoolVal ? "1" : "0";
    return mStrVal;
}

// Marks the variable changed even when the new value equals the old one, unlike the typed
// operators. Numbers are read in base 10 here, so "0x10" gives 0 where the constructor gives 16.
void Var::setVal(const std::string& value)
{
    switch (mType) {
    case kVarString:
        mStrVal = value;
        break;
    case kVarInt:
        mIntVal = static_cast<int>(strtol(value.c_str(), nullptr, 10));
        break;
    case kVarUnsigned:
        mUintVal = static_cast<unsigned int>(strtoll(value.c_str(), nullptr, 10));
        break;
    case kVarBoolean:
        mBoolVal = boolFromText(value);
        break;
    default:
        // Returning here skips the changed mark below, since nothing was stored.
        return;
    }
    mChanged = true;
}

std::string Var::convertToTypeString(UpnpVarType type)
{
    switch (type) {
    case kVarString: return "string";
    case kVarBoolean: return "boolean";
    case kVarInt: return "i4";
    case kVarI1: return "i1";
    case kVarI2: return "i2";
    case kVarI4: return "i4";
    case kVarUnsigned: return "ui4";
    case kVarUi1: return "ui1";
    case kVarUi2: return "ui2";
    case kVarUi4: return "ui4";
    }
    KZ_LOG(2, "Bad var type");
    return "";
}

// Folds the exact widths into the generic types that setVal handles, so a type read as "ui2" is
// written back by convertToTypeString as "ui4". A name not listed, such as "dateTime", is kept as
// a string.
UpnpVarType Var::getVarType(const std::string& typeText)
{
    if (typeText == "bool" || typeText == "boolean")
        return kVarBoolean;
    if (typeText == "i1" || typeText == "i2" || typeText == "i4" || typeText == "int")
        return kVarInt;
    if (typeText == "ui1" || typeText == "ui2" || typeText == "ui4")
        return kVarUnsigned;
    return kVarString;
}

// Meant for a variable built by the argument constructor; in one built from a text value
// mRelatedName is empty, and so is its element.
TiXmlElement* Var::getArgumentXML() const
{
    TiXmlElement* argument = new TiXmlElement("argument");
    argument->LinkEndChild(textElement("name", mName));
    argument->LinkEndChild(textElement("direction", getParamType()));
    argument->LinkEndChild(textElement("relatedStateVariable", mRelatedName));
    return argument;
}

TiXmlElement* Var::getStateVarXML() const
{
    TiXmlElement* stateVar = new TiXmlElement("stateVariable");
    stateVar->SetAttribute("sendEvents", mEvented ? "yes" : "no");
    stateVar->LinkEndChild(textElement("name", mName));
    stateVar->LinkEndChild(textElement("dataType", getTypeString()));
    return stateVar;
}

// Null removes the limits, after which validateParam accepts every value.
void Var::setAllowedValueTag(TiXmlElement* allowed)
{
    delete mAllowedValues;
    mAllowedValues = allowed ? allowed->Clone()->ToElement() : nullptr;
}

// Checks a text against the stored tag without changing the variable. The children decide the kind
// of check: allowedValue means a list and wins over minimum, which means a range; with neither,
// the value is refused.
bool Var::validateParam(const std::string& value) const
{
    if (!mAllowedValues) {
        KZ_LOG(7, "no allowed value list tag");
        return true;
    }

    if (mAllowedValues->FirstChildElement("allowedValue")) {
        for (const TiXmlElement* allowed = mAllowedValues->FirstChildElement("allowedValue");
             allowed; allowed = allowed->NextSiblingElement("allowedValue")) {
            const char* text = allowed->GetText();
            // Exact comparison, case included; an empty allowedValue element admits the empty
            // string.
            if (value == (text ? text : ""))
                return true;
        }
        return false;
    }

    if (mAllowedValues->FirstChildElement("minimum")) {
        if (!mAllowedValues->FirstChildElement("maximum") ||
            !mAllowedValues->FirstChildElement("step")) {
            KZ_LOG(5, "invalid allowedValueRange tag: %s", elementText(mAllowedValues).c_str());
            return false;
        }
        const char* minText = childText(mAllowedValues, "minimum");
        const char* maxText = childText(mAllowedValues, "maximum");
        if (!minText || !maxText) {
            KZ_LOG(5, "no values for min or max");
            return false;
        }
        // Base 0 takes decimal and hexadecimal texts alike. With minimum 0, maximum 100 and step
        // 5, 35 passes, 37 fails because 37 % 5 is 2, and 105 fails on the range.
        const long long number = strtoll(value.c_str(), nullptr, 0);
        const long minimum = strtol(minText, nullptr, 0);
        const long maximum = strtol(maxText, nullptr, 0);
        // The step element must be there, but an empty one sets no limit beyond minimum and
        // maximum.
        const char* stepText = childText(mAllowedValues, "step");
        bool onStep = true;
        if (stepText) {
            // A step of 0 would divide by zero (it allows every value in
            // range), and -1 could overflow the division; every value is a
            // multiple of 1 and -1.
            const long step = strtol(stepText, nullptr, 0);
            onStep = step == 0 || step == -1 || number % step == 0;
        }
        if (minimum <= number && number <= maximum && onStep)
            return true;
        KZ_LOG(6, "invalid parameter");
        return false;
    }

    KZ_LOG(2, "invalid allowed values tag: %s", elementText(mAllowedValues).c_str());
    return false;
}

void Var::checkSigned() const
{
    if (!isSignedType(mType))
        throw UPnPVarTypeError("var type was not of type int: " + getTypeString(), 500);
}

void Var::checkUnsigned() const
{
    if (!isUnsignedType(mType))
        throw UPnPVarTypeError("var type was not of type unsigned: " + getTypeString(), 500);
}

void Var::checkString() const
{
    if (mType != kVarString)
        throw UPnPVarTypeError("var type was not of type string: " + getTypeString(), 500);
}

void Var::checkBool(const char* message) const
{
    if (mType != kVarBoolean)
        throw UPnPVarTypeError(message + getTypeString(), 500);
}

// Throws before any change if the type does not fit, so the old value survives. The comparison
// keeps a repeated store of the same value from setting mChanged and so from showing up in
// hasChanges.
Var& Var::operator=(int value)
{
    checkSigned();
    if (mIntVal != value) {
        mIntVal = value;
        mChanged = true;
    }
    return *this;
}

Var& Var::operator=(unsigned int value)
{
    checkUnsigned();
    if (mUintVal != value) {
        mUintVal = value;
        mChanged = true;
    }
    return *this;
}

Var& Var::operator=(const std::string& value)
{
    checkString();
    if (mStrVal != value) {
        mStrVal = value;
        mChanged = true;
    }
    return *this;
}

// Needed as an overload of its own: without it a string literal would convert to bool, a built-in
// conversion that C++ prefers to building a std::string. Null is stored as the empty text.
Var& Var::operator=(const char* value)
{
    return *this = std::string(value ? value : "");
}

Var& Var::operator=(bool value)
{
    checkBool("var was not of type bool: ");
    if (mBoolVal != value) {
        mBoolVal = value;
        mChanged = true;
    }
    return *this;
}

// The value lands in the field that fits the source's type, so both types must share that field
// for getVal to show it, as when an int is assigned to an i4. A source of an exact-width type
// throws before anything is written.
Var& Var::operator=(const Var& other)
{
    if (this == &other)
        return *this;
    switch (other.mType) {
    case kVarInt:
        // getVal writes plain decimal without leading zeros, so base 0 reads the same number back.
        mIntVal = static_cast<int>(strtol(other.getVal().c_str(), nullptr, 0));
        break;
    case kVarUnsigned:
        mUintVal = static_cast<unsigned int>(strtoul(other.getVal().c_str(), nullptr, 0));
        break;
    case kVarString:
        mStrVal = other.mStrVal;
        break;
    case kVarBoolean:
        mBoolVal = other.mBoolVal;
        break;
    default:
        throw UPnPVarTypeError("existing var has an unexpected type? " + other.getTypeString(),
                               500);
    }
    return *this;
}

// The caller must pick the overload that fits the variable's type: a signed add on an unsigned
// variable would alter a field that getVal does not read for it. Adding 0 also marks the variable
// changed.
Var& Var::operator+=(int value)
{
    // Wraps like the 32-bit counter it stands for.
    mIntVal = static_cast<int>(static_cast<unsigned int>(mIntVal) + static_cast<unsigned int>(value));
    mChanged = true;
    return *this;
}

Var& Var::operator+=(unsigned int value)
{
    mUintVal += value;
    mChanged = true;
    return *this;
}

Var::operator int() const
{
    checkSigned();
    return mIntVal;
}

// The type is checked once, when the reference is handed out. Use operator= where hasChanges must
// notice the new value.
Var::operator int&()
{
    checkSigned();
    return mIntVal;
}

Var::operator unsigned int() const
{
    checkUnsigned();
    return mUintVal;
}

Var::operator unsigned int&()
{
    checkUnsigned();
    return mUintVal;
}

Var::operator const std::string&() const
{
    checkString();
    return mStrVal;
}

Var::operator std::string&()
{
    checkString();
    return mStrVal;
}

Var::operator bool() const
{
    checkBool("var type was not of type bool: ");
    return mBoolVal;
}

Var::operator bool&()
{
    checkBool("var type was not of type bool: ");
    return mBoolVal;
}

Vars::Vars() {}

// Takes the key from the variable itself, so a lookup by name and getName agree.
void Vars::push_back(const Var& var)
{
    add(var.getName(), var);
}

unsigned int Vars::size() const
{
    // The base class name is needed: a bare size() would call this method again without end.
    return Tolvane::map<std::string, Var>::size();
}

void Vars::clear()
{
    Tolvane::map<std::string, Var>::operator=(Tolvane::map<std::string, Var>());
}

// Turns the null for a position past the end into an exception, so callers get a reference without
// a check of their own. The lookups by name below do the same for a missing name.
Var& Vars::operator[](unsigned int index)
{
    Var* var = get(index);
    if (!var)
        throw UPnPInvalidArgumentError("Index out of range");
    return *var;
}

const Var& Vars::operator[](unsigned int index) const
{
    const Var* var = get(index);
    if (!var)
        throw UPnPInvalidArgumentError("Index out of range");
    return *var;
}

Var& Vars::operator[](const std::string& name)
{
    Var* var = getValue(name);
    if (!var)
        throw UPnPInvalidArgumentError("Didn't find var with name: " + name);
    return *var;
}

const Var& Vars::operator[](const std::string& name) const
{
    const Var* var = getValue(name);
    if (!var)
        throw UPnPInvalidArgumentError("Didn't find var with name: " + name);
    return *var;
}

bool Vars::hasVar(const std::string& name) const
{
    return hasKey(name);
}

// Stops at the first hit and clears nothing: the result stays true until resetChanged is called on
// the variables concerned.
bool Vars::hasChanges() const
{
    for (unsigned int i = 0; i < size(); ++i) {
        const Var& var = (*this)[i];
        if (var.isEvented() && var.hasChanged())
            return true;
    }
    return false;
}

void Vars::dump() const
{
    // Leaves before the text is built when level 6 is off.
    if (!KZ_LOG_ON(6))
        return;
    std::string line;
    for (unsigned int i = 0; i < size(); ++i) {
        const Var& var = (*this)[i];
        line += var.getName() + ": " + var.getVal() + ", ";
    }
    // The text goes in as an argument, not as the format, because a value may contain a percent
    // sign.
    KZ_LOG(6, "%s", line.c_str());
}

} // namespace pavo_upnp
