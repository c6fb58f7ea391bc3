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

} // namespace pavo_upnp
