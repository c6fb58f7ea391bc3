/*
 * Builds, prints and reads TinyXML documents in one fixed way, with reading passed on to the
 * depth-bounded parser.
 */
#include "XmlText.h"

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "pavocommon/BoundedXml.h"

namespace pavo_upnp {

void addTextElement(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* element = new TiXmlElement(name);
    // Linking hands each node to its parent, which deletes it later, so nothing is freed here.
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

bool parseReceivedXml(TiXmlDocument& document, const std::string& text, const char* what)
{
    return pavo_common::parseBoundedXml(document, text, kRemoteXmlMaxDepth, what);
}

} // namespace pavo_upnp
