#include "JsonText.h"

#include <cstring>
#include <memory>
#include <sstream>

namespace pavo_status {
namespace wire {

namespace {

Json::CharReader& reader()
{
    thread_local std::unique_ptr<Json::CharReader> instance([] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["failIfExtra"] = true;
        // Deep nesting is refused long before it could exhaust the stack.
        builder["stackLimit"] = 256;
        return builder.newCharReader();
    }());
    return *instance;
}

Json::StreamWriter& writer()
{
    thread_local std::unique_ptr<Json::StreamWriter> instance([] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["commentStyle"] = "None";
        builder["emitUTF8"] = true;
        return builder.newStreamWriter();
    }());
    return *instance;
}

} // namespace

bool parseJson(const std::string& text, Json::Value& out)
{
    try {
        return reader().parse(text.data(), text.data() + text.size(), &out, nullptr);
    } catch (const std::exception&) {
        // jsoncpp throws on some malformed input (nesting past the limit).
        return false;
    }
}

std::string writeJson(const Json::Value& value)
{
    // A stream costs more to build than a short message to write: one per
    // thread, emptied before each use.
    thread_local std::ostringstream out;
    out.str(std::string());
    out.clear();
    writer().write(value, &out);
    return out.str();
}

const Json::Value* findMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return nullptr;
    return object.find(name, name + strlen(name));
}

} // namespace wire
} // namespace pavo_status
