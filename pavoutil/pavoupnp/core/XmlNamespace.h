#pragma once

#include <string>

class TiXmlElement;

namespace pavo_upnp {

// Makes the names of a received document bare: for every "xmlns:p"
// attribute of the element, the attribute becomes "xmlns" and the prefix
// "p:" is taken off the element's name and, while their names hold it, off
// its first child and next sibling in turn; then the same for the element's
// first child. A usual SOAP request comes out as Envelope, Body and the bare
// action name. Null does nothing.
void stripXmlNamespace(TiXmlElement* element);
void stripNamespace(TiXmlElement* element, const std::string& prefix);

// True when the text holds no more than `limit` openings of markup, '<' or
// a character reference that reads as one.
bool markupWithinLimit(const std::string& text, unsigned int limit);

} // namespace pavo_upnp
