/*
 * Turns a JSON file of hexadecimal product codes into the two lists that the native RVU test
 * searches. load() reads the file into memory, parses it and passes each named array to
 * readCodes(). The codes are gathered in a second object, so a bad entry in either list gives back
 * two empty lists, not half-filled ones.
 */
#include "directcdi/edid/VarnellRvuModels.h"

#include "kz/Log.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// A model list is a few dozen codes; anything much larger is not one.
constexpr std::streamoff kMaxFileSize = 64 * 1024;

bool readCodes(const Json::Value& list, const char* name, std::vector<uint16_t>& codes)
{
    // A key the file leaves out reads as null and counts as an empty list, so a file may name just
    // one of the two.
    if (list.isNull())
        return true;
    if (!list.isArray()) {
        KZ_LOG(1, "RVU TV model list \"%s\" is not an array", name);
        return false;
    }
    for (const Json::Value& entry : list) {
        const std::string text = entry.isString() ? entry.asString() : std::string();
        char* end = nullptr;
        errno = 0;
        // Base 16 accepts the 0x prefix but does not need it: "0x1234" and "1234" both give 4660.
        const unsigned long code = strtoul(text.c_str(), &end, 16);
        // An entry that is no string arrives here as empty text. The end check refuses trailing
        // characters, as in "12G4", and the range check keeps the cast below from cutting bits
        // off.
        if (text.empty() || *end != '\0' || errno != 0 || code > 0xFFFF) {
            KZ_LOG(1, "RVU TV model list \"%s\" holds a bad product code", name);
            return false;
        }
        codes.push_back(static_cast<uint16_t>(code));
    }
    return true;
}

} // namespace

VarnellRvuModels VarnellRvuModels::load(const std::string& path)
{
    VarnellRvuModels models;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        KZ_LOG(2, "No RVU TV model list at [%s]", path.c_str());
        return models;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || size > kMaxFileSize) {
        KZ_LOG(1, "RVU TV model list [%s] is not readable or too large", path.c_str());
        return models;
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.read(&text[0], size);

    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
        std::replace(errors.begin(), errors.end(), '\n', ' ');
        KZ_LOG(1, "RVU TV model list [%s] is no JSON object: %s", path.c_str(), errors.c_str());
        return models;
    }
    VarnellRvuModels read;
    if (!readCodes(root["rvu"], "rvu", read.rvu) || !readCodes(root["maybe"], "maybe", read.maybe)) {
        KZ_LOG(1, "RVU TV model list [%s] ignored", path.c_str());
        return models;
    }
    return read;
}

} // namespace DirectCDI
