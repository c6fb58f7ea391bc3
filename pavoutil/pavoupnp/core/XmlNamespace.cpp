#include "XmlNamespace.h"

#include <cctype>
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

namespace {

// True when the text at `p` is a character reference the reader turns into
// '<' ("&lt;", "&#60;", "&#x3C;", with any leading zeros); `length` is then
// its length.
bool escapedOpening(const std::string& text, size_t p, size_t& length)
{
    if (text.compare(p, 4, "&lt;") == 0) {
        length = 4;
        return true;
    }
    if (text.compare(p, 2, "&#") != 0)
        return false;
    const bool hex = text.compare(p, 3, "&#x") == 0;
    size_t i = p + (hex ? 3 : 2);
    unsigned int value = 0;
    const size_t digitsStart = i;
    for (; i < text.size() && (hex ? isxdigit(static_cast<unsigned char>(text[i])) != 0
                                   : isdigit(static_cast<unsigned char>(text[i])) != 0); ++i) {
        const unsigned int digit = static_cast<unsigned int>(
            isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : tolower(text[i]) - 'a' + 10);
        if (value <= '<')   // past '<' the value cannot come back to it
            value = value * (hex ? 16 : 10) + digit;
    }
    if (i == digitsStart || i >= text.size() || text[i] != ';' || value != '<')
        return false;
    length = i + 1 - p;
    return true;
}

} // namespace

bool markupWithinLimit(const std::string& text, unsigned int limit)
{
    // Markup written as character references inside a value counts too:
    // values such as transport metadata are read as XML again later.
    unsigned int count = 0;
    for (size_t p = 0; p < text.size(); ++p) {
        size_t length = 0;
        if (text[p] == '<' || (text[p] == '&' && escapedOpening(text, p, length))) {
            if (++count > limit)
                return false;
            if (length)
                p += length - 1;
        }
    }
    return true;
}

} // namespace pavo_upnp
