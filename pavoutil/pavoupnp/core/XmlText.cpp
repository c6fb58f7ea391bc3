#include "XmlText.h"

#include <tinyxml.h>

namespace pavo_upnp {

void addTextElement(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(element);
}

std::string printDocument(const TiXmlDocument& document)
{
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    return printer.Str();
}

void parseReceivedXml(TiXmlDocument& document, const std::string& text)
{
    constexpr size_t kPadding = 8;   // longer than any UTF-8 sequence
    std::string padded(text.c_str());
    padded.append(kPadding, '\0');
    document.Parse(padded.c_str());
}

} // namespace pavo_upnp
