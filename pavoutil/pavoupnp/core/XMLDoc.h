#pragma once

#include <memory>

#include "kz/URI.h"

class TiXmlDocument;

namespace pavo_upnp {

// One downloaded document of a description: the device description (root)
// or a service description, parsed, with the URL it came from.
struct XMLDoc
{
    std::shared_ptr<TiXmlDocument> document;   // shared: the list is copied as it grows
    Tolvane::URI url;
    bool root;
};

} // namespace pavo_upnp
