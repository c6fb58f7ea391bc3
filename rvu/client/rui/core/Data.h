#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RUIMessageType.h"

namespace pavo_rui {

// One outgoing data frame: the header's name and token, and a payload of
// exactly `length` bytes that the constructor allocates and the frame owns.
// A payload that cannot be had leaves getPayload() null: a size the server
// asks for must not end the session. A payload that ends earlier than made
// (compressed) keeps its whole allocation until given back: what waits to
// be written is counted by what it holds (getCapacity).
//
// Threads: filled by one thread, then handed to the output thread.
class Data : public RUIMessageType
{
public:
    Data(const std::string& name, uint32_t length, uint32_t token);

    const std::string& getName() const { return mName; }
    uint32_t getLength() const { return mLength; }
    // The payload ends earlier (a compressed payload); never grows.
    void setLength(uint32_t length) { mLength = length < mLength ? length : mLength; }
    // Bytes the payload holds in memory: its length as made, until
    // shrinkToLength gives back what it no longer uses.
    uint32_t getCapacity() const { return mCapacity; }
    // Before the frame is queued: a payload that ended well short of its
    // allocation moves into one of its own length (a screen's read-back
    // deflates to a thousandth of itself), so a waiting frame holds what it
    // sends. Kept as it is when that would save little, or memory is short.
    void shrinkToLength();
    uint32_t getToken() const { return mToken; }
    uint8_t* getPayload() { return mPayload.get(); }
    const uint8_t* getPayload() const { return mPayload.get(); }

private:
    std::string mName;
    uint32_t mLength;
    uint32_t mCapacity;   // bytes allocated for the payload; 0 without one
    uint32_t mToken;
    std::unique_ptr<uint8_t[]> mPayload;   // owned, mCapacity bytes, mLength of them used
};

} // namespace pavo_rui
