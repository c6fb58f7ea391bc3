#pragma once

#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace pavo_upnp {

// Appends <name>text</name> to the parent.
void addTextElement(TiXmlElement* parent, const char* name, const std::string& text);

// Prints a document as every document of the stack is written: four blanks
// per level, a line feed after each line.
std::string printDocument(const TiXmlDocument& document);

// Parses text that came from another host. The XML reader steps over a UTF-8
// sequence by the length its first byte announces, even when the text ends
// inside it, and reads on from there: zero bytes after the end keep it within
// our own buffer.
void parseReceivedXml(TiXmlDocument& document, const std::string& text);

} // namespace pavo_upnp
