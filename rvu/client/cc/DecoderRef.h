#pragma once

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <cstddef>

namespace pavo_cc {

// A counted reference to a decoder seen through one of its interfaces: the
// CEA interfaces have no count of their own, the decoders behind them do.
template <class I>
class DecoderRef
{
public:
    DecoderRef(std::nullptr_t = nullptr) {}
    // T is a decoder that implements I and is counted.
    template <class T>
    DecoderRef(T* decoder) : mHold(static_cast<Tolvane::RefCount*>(decoder)), mDecoder(decoder)
    {
    }

    I* get() const { return mDecoder; }
    I* operator->() const { return mDecoder; }
    explicit operator bool() const { return mDecoder != nullptr; }
    void clear()
    {
        mDecoder = nullptr;
        mHold = nullptr;
    }

private:
    Tolvane::SmartPtr<Tolvane::RefCount> mHold;
    I* mDecoder = nullptr;
};

} // namespace pavo_cc
