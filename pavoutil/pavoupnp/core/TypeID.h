#pragma once

#include <string>

namespace pavo_upnp {

// The type of a UPnP device or service, for example
// urn:schemas-upnp-org:service:AVTransport:1. The URN text is kept in step
// with its parts by every constructor and by parseString.
class TypeID
{
public:
    TypeID();   // urn:schemas-upnp-org:device:Basic:1
    TypeID(const std::string& type, const std::string& domain, unsigned int version, bool isDevice);
    // A text that does not parse leaves type, domain and text empty, so the
    // result matches no real type.
    explicit TypeID(const std::string& urn);

    // True when the text is a valid URN; otherwise nothing changes.
    bool parseString(const std::string& urn);

    const std::string& getType() const { return mType; }
    const std::string& getDomain() const { return mDomain; }
    unsigned int getVersionNumber() const { return mVersion; }
    bool isDevice() const { return mIsDevice; }
    bool isService() const { return !mIsDevice; }
    const std::string& getTypeIdString() const { return mTypeIdString; }

    // Whether this type satisfies a request for the wanted one: same name,
    // domain and kind, and a version at least the wanted one.
    bool isCompatibleWith(const TypeID& wanted) const;
    bool isCompatibleWith(const std::string& wanted) const;

private:
    std::string mType;
    std::string mDomain;
    unsigned int mVersion;
    bool mIsDevice;
    std::string mTypeIdString;
};

} // namespace pavo_upnp
