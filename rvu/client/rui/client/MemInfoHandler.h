#pragma once

namespace pavo_rui {

class Command;

// A holder of client memory that the server may ask about: appends its
// figures to a "GetMemInfo" response.
//
// Threads: the informer's.
class MemInfoHandler
{
public:
    virtual bool handleGetMemInfo(Command* command, Command* response) = 0;
    virtual ~MemInfoHandler() {}
};

} // namespace pavo_rui
