#pragma once

#include <string>

class TiXmlDocument;
class TiXmlElement;

// Reading the XML documents that other hosts send the control point:
// descriptions, SOAP answers and event bodies.
namespace pavo_upnp {
namespace remote_xml {

// Parses the text up to its first zero byte through parseReceivedXml, which
// refuses deep nesting. False when refused, unparsable or without a root
// element; `what` names the document in the log line.
bool parse(TiXmlDocument& document, const std::string& text, const char* what);

// Removes the namespace prefixes that an element declares with "xmlns:p"
// from its name and from the names of its descendants that carry them,
// following first children down from the element, and renames each such
// attribute to "xmlns": <u:root xmlns:u="..."> reads as <root xmlns="...">.
void stripPrefixes(TiXmlElement* element);

// The text of the first child element of that name; null when there is no
// such element or it has no text.
const char* childText(const TiXmlElement* parent, const char* name);

} // namespace remote_xml
} // namespace pavo_upnp
