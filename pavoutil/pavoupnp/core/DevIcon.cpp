/*
 * Turns an icon's stored fields into a new XML element, which the caller must link into a document
 * or delete.
 */
#include "DevIcon.h"

#include <cstdio>
#include <tinyxml.h>

#include "XmlText.h"

namespace pavo_upnp {

namespace {

void addNumber(TiXmlElement* parent, const char* name, unsigned int value)
{
    // A 32-bit value has at most ten digits, as in 4294967295, so it fits with its terminator.
    char text[16];
    snprintf(text, sizeof(text), "%u", value);
    addTextElement(parent, name, text);
}

} // namespace

TiXmlElement* DevIcon::getXML() const
{
    TiXmlElement* icon = new TiXmlElement("icon");
    addTextElement(icon, "mimetype", mMimetype);
    addNumber(icon, "width", mWidth);
    addNumber(icon, "height", mHeight);
    addNumber(icon, "depth", mDepth);
    addTextElement(icon, "url", mUrl.getString());
    return icon;
}

} // namespace pavo_upnp
