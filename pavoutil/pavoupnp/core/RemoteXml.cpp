#include "RemoteXml.h"

#include <cstring>

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "XmlText.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {
namespace remote_xml {

namespace {

// Moves past the first occurrence of `end`; at the terminating zero when
// there is none. By hand: a search that measures the rest of the text first
// would make a long document cost its length once per tag.
const char* skipPast(const char* p, const char* end)
{
    const size_t length = strlen(end);
    for (; *p; ++p) {
        if (strncmp(p, end, length) == 0)
            return p + length;
    }
    return p;
}

// Strips `prefix` from the element and, while names carry it, from its
// first children and their later siblings. Siblings are walked in a loop so
// that a long list of them costs no stack.
void stripPrefix(TiXmlElement* element, const std::string& prefix)
{
    for (TiXmlElement* current = element; current; current = current->NextSiblingElement()) {
        const std::string name = current->ValueStr();
        if (name.find(prefix) == std::string::npos)
            return;
        current->SetValue(name.substr(prefix.size()));
        if (TiXmlElement* child = current->FirstChildElement())
            stripPrefix(child, prefix);
    }
}

} // namespace

bool nestingWithin(const char* text, int limit)
{
    int depth = 0;
    const char* p = text;
    while (*p) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (strncmp(p, "<!--", 4) == 0) {
            p = skipPast(p + 4, "-->");
        } else if (strncmp(p, "<![CDATA[", 9) == 0) {
            p = skipPast(p + 9, "]]>");
        } else if (p[1] == '?') {
            p = skipPast(p + 2, "?>");
        } else if (p[1] == '!') {
            p = skipPast(p + 2, ">");
        } else if (p[1] == '/') {
            if (depth > 0)
                --depth;
            p = skipPast(p + 2, ">");
        } else {
            // An opening tag: its attributes may quote a '>'.
            char quote = 0;
            bool selfClosing = false;
            ++p;
            for (; *p; ++p) {
                if (quote) {
                    if (*p == quote)
                        quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                } else if (*p == '>') {
                    selfClosing = p[-1] == '/';
                    ++p;
                    break;
                }
            }
            if (!selfClosing && ++depth > limit)
                return false;
        }
    }
    return true;
}

bool parse(TiXmlDocument& document, const std::string& text, const char* what)
{
    if (!nestingWithin(text.c_str(), kRemoteXmlMaxDepth)) {
        KZ_LOG(2, "%s nests elements deeper than %d levels; refused", what, kRemoteXmlMaxDepth);
        return false;
    }
    parseReceivedXml(document, text);
    if (document.Error() || !document.RootElement()) {
        KZ_LOG(5, "%s does not parse: %s", what, document.ErrorDesc());
        return false;
    }
    return true;
}

void stripPrefixes(TiXmlElement* element)
{
    // First children only, as a loop: depth is bounded by the parse.
    for (; element; element = element->FirstChildElement()) {
        for (TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
             attribute = attribute->Next()) {
            const std::string name = attribute->Name();
            if (name.find("xmlns:") == std::string::npos)
                continue;
            const std::string prefix = name.substr(6) + ":";
            attribute->SetName("xmlns");
            stripPrefix(element, prefix);
        }
    }
}

const char* childText(const TiXmlElement* parent, const char* name)
{
    if (!parent)
        return nullptr;
    const TiXmlElement* child = parent->FirstChildElement(name);
    if (!child)
        return nullptr;
    const char* text = child->GetText();
    return text && *text ? text : nullptr;
}

} // namespace remote_xml
} // namespace pavo_upnp
