#pragma once

#include <string>

namespace pavo_mediatransfer {

// Told when a bookmark fires or expires, on one of the media transfer's own
// threads. The text is a JSON object {"ID": id, "Status": "Triggered" or
// "Expired"}.
class IBookmarkActivityListener
{
public:
    virtual ~IBookmarkActivityListener() {}
    virtual void handleBookmarkActivity(const std::string& json) = 0;
    virtual void clearBookmarkActivity() = 0;
};

} // namespace pavo_mediatransfer
