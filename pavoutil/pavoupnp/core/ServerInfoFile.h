#pragma once

#include <string>

#include "kz/Path.h"

namespace pavo_upnp {

// Remembers the description URL of the server last chosen, in the
// name/value file "defaultserver" of the storage folder, so that the next
// start can look for that server at once. The file is replaced whole when
// written, and a damaged one is deleted when read.
//
// Threads: no lock; one component uses the file at a time.
class ServerInfoFile
{
public:
    ServerInfoFile();   // the file is not touched
    ~ServerInfoFile();

    bool exists() const;
    bool clear();                                   // always true
    // An empty URL only clears. Always true; failures are logged.
    bool setServerInformation(std::string& url);
    // False when there is no file; true otherwise, with the URL filled in
    // when the file holds one.
    bool getServerInformation(std::string& url);

    const Tolvane::Path& getPath() const { return *mPath; }

    static constexpr const char* kFileName = "defaultserver";
    static constexpr const char* kDescriptionName = "description";

private:
    ServerInfoFile(const ServerInfoFile&) = delete;
    ServerInfoFile& operator=(const ServerInfoFile&) = delete;

    Tolvane::Path* mPath;   // owned
};

} // namespace pavo_upnp
