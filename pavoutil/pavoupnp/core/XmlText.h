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

// Parses text that came from another host, up to its first zero byte. The
// XML reader recurses once per level of nesting, so a document nested deeper
// than kRemoteXmlMaxDepth is refused before the reader sees it: false, and
// the document carries a parse error. `what` names the text in the log line.
// True when the reader was given the text; its own errors are left in the
// document. The reader steps over a UTF-8 sequence by the length its first
// byte announces, even when the text ends inside it, and reads on from there:
// zero bytes after the end keep it within our own buffer.
bool parseReceivedXml(TiXmlDocument& document, const std::string& text,
                      const char* what = "received document");

} // namespace pavo_upnp
