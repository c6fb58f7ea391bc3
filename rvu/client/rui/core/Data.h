#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RUIMessageType.h"

namespace pavo_rui {

// One outgoing data frame: the header's name and token, and a payload of
// exactly `length` bytes that the constructor allocates and the frame owns.
// A payload that cannot be had leaves getPayload() null: a size the server
// asks for must not end the session.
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
    uint32_t getToken() const { return mToken; }
    uint8_t* getPayload() { return mPayload.get(); }
    const uint8_t* getPayload() const { return mPayload.get(); }

private:
    std::string mName;
    uint32_t mLength;
    uint32_t mToken;
    std::unique_ptr<uint8_t[]> mPayload;   // owned, mLength bytes
};

} // namespace pavo_rui
