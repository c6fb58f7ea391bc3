/*
 * Turns the text attributes of a command into typed values for its handler. Every public reader
 * goes through lookUp, which tells a present attribute from an optional or a missing one; the
 * numeric readers reach it through readNumber, passing the scan format for their type. By the time
 * a reader returns false, the error code is already in the response.
 */
#include "ParameterReaders.h"

#include <cstdio>

#include "Command.h"
#include "RuiErrorCodes.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

// The attribute's text; false (and the missing-parameter answer) when it is
// needed and absent.
bool lookUp(Command* command, Command* response, const char* name, bool optional, std::string& text)
{
    text = command->getAttribute(name);
    if (!text.empty() || optional)
        return true;
    KZ_LOG(2, "%s: parameter \"%s\" is missing", command->getName().c_str(), name);
    response->setAttribute(kErrCode_Attribute, kMissingParam_ErrCode);
    return false;
}

// T and format must agree, because sscanf writes through a pointer to T: "%u" and "%x" go with
// uint32_t, "%lf" with double.
template <typename T>
bool readNumber(Command* command, Command* response, const char* name, T& value, bool optional, const char* format)
{
    std::string text;
    if (!lookUp(command, response, name, optional, text))
        return false;
    if (text.empty())
        return true;   // optional and absent: the caller's default stands
    // Read into a local, so that a failed conversion leaves the caller's value as it was.
    T read;
    if (sscanf(text.c_str(), format, &read) != 1) {
        KZ_LOG(2, "%s: parameter \"%s\" is invalid (%s)", command->getName().c_str(), name, text.c_str());
        response->setAttribute(kErrCode_Attribute, kInvalidParam_ErrCode);
        return false;
    }
    value = read;
    return true;
}

} // namespace

bool getString(Command* command, Command* response, const char* name, std::string& value, bool optional)
{
    return lookUp(command, response, name, optional, value);
}

bool getInteger(Command* command, Command* response, const char* name, uint32_t& value, bool optional)
{
    return readNumber<uint32_t>(command, response, name, value, optional, "%u");
}

bool getHex(Command* command, Command* response, const char* name, uint32_t& value, bool optional)
{
    // "%x" takes the digits with or without a prefix: "1F" and "0x1F" both give 31.
    return readNumber<uint32_t>(command, response, name, value, optional, "%x");
}

bool getDouble(Command* command, Command* response, const char* name, double& value, bool optional)
{
    return readNumber<double>(command, response, name, value, optional, "%lf");
}

} // namespace pavo_rui
