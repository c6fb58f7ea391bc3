#pragma once

#include "kz/CircularBuffer.h"
#include "kz/IReaderWriter.h"

namespace Tolvane {

// A blocking stream over a ring buffer it does not own (and must not
// outlive): read waits for data, write for free space. The end of the data
// reads as 0, an abort as a negative result.
class CircularBufferReaderWriter : public IReaderWriter
{
public:
    explicit CircularBufferReaderWriter(CircularBuffer* buffer) : mBuffer(buffer) {}

    int read(void* buffer, int length) override
    {
        const int available = mBuffer->waitForData(1, 0);
        if (available == CircularBuffer::kEndOfData)
            return 0;
        const int n = available < length ? available : length;
        if (n < 1)
            return n;
        return mBuffer->read(buffer, n);
    }

    int write(const void* buffer, int length) override
    {
        const int space = mBuffer->waitForFreeSpace(1, 0);
        const int n = space < length ? space : length;
        if (n < 1)
            return n;
        return mBuffer->write(buffer, n);
    }

    int close() override { return 9; }

private:
    CircularBuffer* mBuffer;
};

} // namespace Tolvane
