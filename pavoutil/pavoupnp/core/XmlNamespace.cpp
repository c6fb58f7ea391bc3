#include "XmlNamespace.h"

#include <vector>

#include <tinyxml.h>

namespace pavo_upnp {

void stripNamespace(TiXmlElement* element, const std::string& prefix)
{
    // A work list rather than recursion: a peer decides how many siblings
    // the walk meets. Which elements are visited depends only on each one's
    // own name, so the order does not matter.
    std::vector<TiXmlElement*> pending;
    if (element)
        pending.push_back(element);
    while (!pending.empty()) {
        TiXmlElement* current = pending.back();
        pending.pop_back();
        const std::string name = current->ValueStr();
        if (prefix.empty() || name.find(prefix) == std::string::npos)
            continue;
        current->SetValue(name.substr(prefix.size()));
        TiXmlNode* sibling = current->NextSibling();
        if (sibling && sibling->ToElement())
            pending.push_back(sibling->ToElement());
        TiXmlNode* child = current->FirstChild();
        if (child && child->ToElement())
            pending.push_back(child->ToElement());
    }
}

void stripXmlNamespace(TiXmlElement* element)
{
    while (element) {
        for (TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
             attribute = attribute->Next()) {
            const std::string name = attribute->NameTStr();
            if (name.find("xmlns:") == std::string::npos)
                continue;
            attribute->SetName("xmlns");
            stripNamespace(element, name.substr(6) + ":");
        }
        TiXmlNode* child = element->FirstChild();
        element = child ? child->ToElement() : nullptr;
    }
}

bool markupWithinLimit(const std::string& text, unsigned int limit)
{
    unsigned int count = 0;
    for (char c : text) {
        if (c == '<' && ++count > limit)
            return false;
    }
    return true;
}

} // namespace pavo_upnp
