/*
 * Parses untrusted JSON text and checks members before they are read. The checks build on each
 * other: verifyType first calls verifyJsonExists, which looks the member up through jsonMember,
 * and a failed step ends the chain with false.
 */
#include "JsonFieldChecks.h"

#include <cstring>
#include <exception>
#include <memory>

#include "kz/Log.h"

KZ_LOG_MODULE();

namespace pavo_rvu_upnp {

namespace {

// One parser per thread, built on first use and then reused, so concurrent callers never share
// parser state.
Json::CharReader& reader()
{
    thread_local std::unique_ptr<Json::CharReader> instance([] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // A server's document nests a few levels; refuse deep nesting long
        // before it could use up the stack of the thread that reads it.
        builder["stackLimit"] = 64;
        return builder.newCharReader();
    }());
    return *instance;
}

// A missing member has already been logged by verifyJsonExists, so at most one message appears per
// check. As an example of the ranges, 3000000000 passes isUInt but fails isInt, and -1 the
// reverse.
bool verifyType(const Json::Value& value, const char* key, bool optional, bool (Json::Value::*test)() const)
{
    if (!verifyJsonExists(value, key, optional))
        return false;
    if ((jsonMember(value, key).*test)())
        return true;
    if (!optional)
        KZ_LOG(1, "The json key [%s] is the wrong type", key);
    return false;
}

} // namespace

bool parseJsonText(const std::string& text, Json::Value& out)
{
    try {
        std::string errors;
        return reader().parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception& error) {
        // jsoncpp throws on some malformed input (nesting past the limit).
        KZ_LOG(2, "JSON text refused: %s", error.what());
        return false;
    }
}

const Json::Value& jsonMember(const Json::Value& value, const char* key)
{
    // Value::find throws on a string, number or array, hence the test first. The returned
    // reference points into value and lives no longer than it.
    if (value.isObject()) {
        const Json::Value* member = value.find(key, key + strlen(key));
        if (member)
            return *member;
    }
    return Json::Value::nullSingleton();
}

bool verifyJsonExists(const Json::Value& value, const char* key, bool optional)
{
    // empty() is false for scalars, so 0, false and "" count as present.
    if (!jsonMember(value, key).empty())
        return true;
    if (!optional)
        KZ_LOG(1, "The json key [%s] is missing", key);
    return false;
}

bool verifyJsonInteger(const Json::Value& value, const char* key, bool optional)
{
    return verifyType(value, key, optional, &Json::Value::isInt);
}

bool verifyJsonUnsignedInteger(const Json::Value& value, const char* key, bool optional)
{
    return verifyType(value, key, optional, &Json::Value::isUInt);
}

bool verifyJsonString(const Json::Value& value, const char* key, bool optional)
{
    return verifyType(value, key, optional, &Json::Value::isString);
}

} // namespace pavo_rvu_upnp
