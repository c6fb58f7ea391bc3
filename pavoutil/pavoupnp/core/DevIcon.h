/*
 * Holds what a device description says about one icon: its type, its measurements and the URL of
 * the image. Nothing is checked or converted here, so the getters return just what the constructor
 * or a setter was given, and getXML() passes those values on as an XML element.
 */
#pragma once

#include <string>

#include "kz/URI.h"

class TiXmlElement;

namespace pavo_upnp {

// One icon entry of a device description.
class DevIcon
{
public:
    // The three numbers are set by hand because they would otherwise start out indeterminate; the
    // string and the URI construct themselves.
    DevIcon() : mWidth(0), mHeight(0), mDepth(0) {}
    DevIcon(const std::string& mimetype, unsigned int width, unsigned int height,
            unsigned int depth, const Tolvane::URI& url)
        : mMimetype(mimetype), mWidth(width), mHeight(height), mDepth(depth), mUrl(url) {}

    const std::string& getMimetype() const { return mMimetype; }
    unsigned int getWidth() const { return mWidth; }
    unsigned int getHeight() const { return mHeight; }
    unsigned int getDepth() const { return mDepth; }
    const Tolvane::URI& getURL() const { return mUrl; }

    void setMimetype(const std::string& mimetype) { mMimetype = mimetype; }
    void setWidth(unsigned int width) { mWidth = width; }
    void setHeight(unsigned int height) { mHeight = height; }
    void setDepth(unsigned int depth) { mDepth = depth; }
    void setURL(const Tolvane::URI& url) { mUrl = url; }

    TiXmlElement* getXML() const;   // new "icon" element, caller owns

private:
    std::string mMimetype;
    unsigned int mWidth;
    unsigned int mHeight;
    unsigned int mDepth;
    Tolvane::URI mUrl;
};

} // namespace pavo_upnp
