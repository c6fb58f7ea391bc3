/*
 * Splits and builds the colon-separated URN that names a UPnP device or service type. The
 * constructor from parts and parseString both end in buildUrn, which makes the stored text, and
 * the URN constructor just runs parseString on members that start out empty. isCompatibleWith
 * compares the parts, not the text, so versions are ordered as numbers.
 */
#include "TypeID.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pavo_upnp {

namespace {

std::string buildUrn(const std::string& domain, bool isDevice, const std::string& type,
                     const std::string& version)
{
    return "urn:" + domain + (isDevice ? ":device:" : ":service:") + type + ":" + version;
}

} // namespace

TypeID::TypeID() : TypeID("Basic", "schemas-upnp-org", 1, true) {}

TypeID::TypeID(const std::string& type, const std::string& domain, unsigned int version,
               bool isDevice)
    : mType(type), mDomain(domain), mVersion(version), mIsDevice(isDevice)
{
    char number[16];
    snprintf(number, sizeof(number), "%d", static_cast<int>(version));
    mTypeIdString = buildUrn(mDomain, mIsDevice, mType, number);
}

TypeID::TypeID(const std::string& urn) : mVersion(0), mIsDevice(true)
{
    parseString(urn);
}

// Works on a local list of parts and touches the members only after the last check, so a failed
// parse leaves the old value whole. urn:schemas-upnp-org:service:AVTransport:1 splits into five
// parts; one colon more or less changes that count and is refused.
bool TypeID::parseString(const std::string& urn)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type colon = urn.find(':', start);
        if (colon == std::string::npos) {
            parts.push_back(urn.substr(start));
            break;
        }
        parts.push_back(urn.substr(start, colon - start));
        start = colon + 1;
    }
    if (parts.size() != 5 || parts[0] != "urn" || (parts[2] != "device" && parts[2] != "service"))
        return false;
    for (char c : parts[4]) {
        if (c < '0' || c > '9')
            return false;
    }

    mDomain = parts[1];
    mIsDevice = parts[2] == "device";
    mType = parts[3];
    // Digits only, so strtoul cannot misread it; an overlong number saturates.
    mVersion = static_cast<unsigned int>(strtoul(parts[4].c_str(), nullptr, 10));
    mTypeIdString = buildUrn(mDomain, mIsDevice, mType, parts[4]);
    return true;
}

// A version 2 type satisfies a request for version 1, but not the other way round.
bool TypeID::isCompatibleWith(const TypeID& wanted) const
{
    return mType == wanted.mType && mDomain == wanted.mDomain && mIsDevice == wanted.mIsDevice &&
           mVersion >= wanted.mVersion;
}

bool TypeID::isCompatibleWith(const std::string& wanted) const
{
    return isCompatibleWith(TypeID(wanted));
}

} // namespace pavo_upnp
