#pragma once

#include "directcdi/CCData.h"
#include "directcdi/StreamDefinition.h"

#include "kz/RefCount.h"

#include <cstdint>

namespace pavo_rendering {

// Where caption data goes: the captions subsystem implements it, the
// streaming service registers it with the video decoder and the demux.
//
// Threads: handleCCData comes on the video decoder's thread, handleESData
// on the caption filter's, and configure and reset on the streaming
// service's callers; the handler serialises them itself. Each deliverer
// holds its own reference for the length of a call.
class ICCDataHandler : public Tolvane::RefCount
{
public:
    // The definition now playing, with the generation it was given.
    virtual void configure(const StreamDefinition& definition) = 0;
    // One picture's triplets; the record is valid only during the call.
    virtual void handleCCData(CCData* data) = 0;
    // Caption PES data: data was made with new[] and now belongs to the
    // handler (delete[]), also when length is 0 or below (a failed read);
    // generation is that of the definition the filter was set up with.
    virtual void handleESData(uint8_t* data, int length, uint8_t generation) = 0;
    virtual void reset() = 0;
};

} // namespace pavo_rendering
