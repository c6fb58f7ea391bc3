#include "pavocommon/StringParser.h"

#include <fstream>
#include <mutex>
#include <tinyxml.h>

#include "kz/Log.h"
#include "pavocommon/BoundedXml.h"

KZ_LOG_MODULE()

namespace pavo_common {

namespace {

const char kKeyAttribute[] = "name";
const char kTextSeparator[] = "::";
const char kCommentMark[] = "#";
const char kRootElement[] = "strings";
const char kStringElement[] = "string";
// A table nests two levels; a file nested far deeper is damaged, and the
// reader would recurse through all of it.
const int kMaxNesting = 64;

// TinyXML's white-space switch is one flag for the whole process: two string
// loads must not hand it back and forth under each other.
std::mutex gCondenseLock;

// Keeps white space exactly as written for as long as it lives, on every
// way out of a load.
class KeepWhiteSpace
{
public:
    KeepWhiteSpace() : mGuard(gCondenseLock) { TiXmlBase::SetCondenseWhiteSpace(false); }
    ~KeepWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(true); }

    KeepWhiteSpace(const KeepWhiteSpace&) = delete;
    KeepWhiteSpace& operator=(const KeepWhiteSpace&) = delete;

private:
    std::lock_guard<std::mutex> mGuard;
};

} // namespace

StringTable StringParser::getStringsFromXML(const std::string& path)
{
    StringTable table;
    if (path.empty()) {
        KZ_LOG(2, "Null file path provided.");
        return table;
    }

    KeepWhiteSpace keep;
    TiXmlDocument document;
    if (!loadBoundedXmlFile(document, path, kMaxNesting)) {
        KZ_LOG(2, "Couldn't load XML file [%s]", path.c_str());
        return table;
    }
    const TiXmlElement* root = document.FirstChildElement();
    if (!root) {
        KZ_LOG(2, "No root element");
        return table;
    }
    if (root->ValueStr() != kRootElement) {
        KZ_LOG(2, "Root element [%s] is not valid", root->Value());
        return table;
    }
    for (const TiXmlElement* entry = root->FirstChildElement(); entry;
         entry = entry->NextSiblingElement()) {
        if (entry->ValueStr() != kStringElement)
            continue;
        const char* key = entry->Attribute(kKeyAttribute);
        if (!key)
            continue;
        const char* raw = entry->GetText();
        std::string text(raw ? raw : "");
        filterString(text);
        table.add(key, text);
    }
    return table;
}

StringTable StringParser::getStringsFromTxt(const std::string& path)
{
    StringTable table;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        KZ_LOG(2, "Couldn't load txt file [%s]", path.c_str());
        return table;
    }
    std::string line;
    while (std::getline(in, line)) {
        // A comment line, even one that holds the separator.
        if (line.empty() || line.compare(0, sizeof kCommentMark - 1, kCommentMark) == 0)
            continue;
        std::pair<std::string, std::string> parts = splitString(line, kTextSeparator);
        if (parts.first.empty())
            continue;
        table.add(parts.first, stripWhiteSpace(removeComment(parts.second, kCommentMark)));
    }
    return table;
}

std::pair<std::string, std::string> StringParser::splitString(const std::string& s,
                                                              const std::string& separator)
{
    const size_t at = separator.empty() ? std::string::npos : s.find(separator);
    if (at == std::string::npos)
        return std::make_pair(std::string(), std::string());
    return std::make_pair(s.substr(0, at), s.substr(at + separator.size()));
}

std::string StringParser::removeComment(const std::string& s, const std::string& mark)
{
    if (mark.empty())
        return s;
    return s.substr(0, s.find(mark));
}

std::string StringParser::stripWhiteSpace(const std::string& s)
{
    static const char kBlanks[] = " \t\n";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

void StringParser::filterString(std::string& s)
{
    swapValues(s, "\\n", "\n");
}

void StringParser::swapValues(std::string& s, const std::string& from, const std::string& to)
{
    // An empty pattern matches everywhere and would never let the scan end.
    if (from.empty())
        return;
    size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
}

} // namespace pavo_common
