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

void appendJsonString(std::string& out, const char* data, size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    // Bytes the writer escapes: the quote, the backslash and control bytes.
    static const struct EscapeTable {
        bool escaped[256] = {};
        EscapeTable()
        {
            for (int byte = 0; byte < 0x20; ++byte)
                escaped[byte] = true;
            escaped[static_cast<unsigned char>('"')] = true;
            escaped[static_cast<unsigned char>('\\')] = true;
        }
    } kTable;
    out += '"';
    const char* run = data;   // bytes that need no escape are appended in runs
    const char* const end = data + length;
    for (const char* c = data; c != end; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (!kTable.escaped[byte])
            continue;
        out.append(run, static_cast<size_t>(c - run));
        run = c + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
            break;
        }
    }
    out.append(run, static_cast<size_t>(end - run));
    out += '"';
}

const Json::Value* findMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return nullptr;
    return object.find(name, name + strlen(name));
}

} // namespace wire
} // namespace pavo_status
