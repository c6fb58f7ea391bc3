#pragma once

#include <stdexcept>
#include <string>

namespace pavo_upnp {

// Errors of the object model, each with the UPnP error code it stands for.
// They signal mistakes in service code (a wrong type or name), never a bad
// message from a peer: incoming arguments are built with the declared types.
class UPnPError : public std::runtime_error
{
public:
    UPnPError(const std::string& message, unsigned int code)
        : std::runtime_error(message), mCode(code) {}
    ~UPnPError() override {}

    unsigned int getErrorCode() const { return mCode; }

private:
    unsigned int mCode;
};

// A typed access to a variable of another type.
class UPnPVarTypeError : public UPnPError
{
public:
    UPnPVarTypeError(const std::string& message, unsigned int code) : UPnPError(message, code) {}
    ~UPnPVarTypeError() override {}
};

// A lookup of a variable name or position that is not there.
class UPnPInvalidArgumentError : public UPnPError
{
public:
    explicit UPnPInvalidArgumentError(const std::string& message) : UPnPError(message, 500) {}
    ~UPnPInvalidArgumentError() override {}
};

} // namespace pavo_upnp
