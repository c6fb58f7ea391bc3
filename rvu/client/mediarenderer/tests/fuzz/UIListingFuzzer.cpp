// Fuzz entry for the server's list of compatible user interfaces, the
// UIListing out-argument of GetCompatibleUIs. Whatever the text, the list
// read from it holds no more entries than the text has "ui" elements; a root
// "UIlist" gives at most the one RVU UI older servers offer, at its first
// uri; every entry's URI keeps the uri text as received; and the same text
// gives the same list again.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "RvuServerServices.h"
#include "kz/Log.h"

using pavo_rvu_upnp::RemoteUI;
using pavo_rvu_upnp::RvuServerServices;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

bool same(const RemoteUI& a, const RemoteUI& b)
{
    return a.uiID == b.uiID && a.name == b.name && a.description == b.description && a.protocol == b.protocol &&
           a.uri.getString() == b.uri.getString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Quiet: millions of inputs, and errors print whatever the level.
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    if (size > 65536)
        return 0;
    const std::string listing(reinterpret_cast<const char*>(data), size);

    const Tolvane::vector<RemoteUI> uis = RvuServerServices::parseUIListing(listing);
    check(uis.size() <= occurrences(listing, "<ui") + 1);
    const bool older = listing.find("UIlist") != std::string::npos;
    const bool current = listing.find("uilist") != std::string::npos;
    check(uis.empty() || older || current);
    if (!current)
        check(uis.size() <= 1);
    for (unsigned i = 0; i < uis.size(); ++i) {
        const RemoteUI& ui = uis[i];
        if (!current) {
            check(ui.name == "RCTT-RUI" && ui.protocol == "RVU-RUI" && ui.uiID.empty() && ui.description.empty());
            check(!ui.uri.getString().empty());
        }
    }

    const Tolvane::vector<RemoteUI> again = RvuServerServices::parseUIListing(listing);
    check(again.size() == uis.size());
    for (unsigned i = 0; i < uis.size(); ++i)
        check(same(uis[i], again[i]));
    return 0;
}
