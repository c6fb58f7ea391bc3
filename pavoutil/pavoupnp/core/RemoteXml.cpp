#include "RemoteXml.h"

#include <tinyxml.h>

#include "XmlText.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {
namespace remote_xml {

namespace {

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

bool parse(TiXmlDocument& document, const std::string& text, const char* what)
{
    if (!parseReceivedXml(document, text, what))
        return false;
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
