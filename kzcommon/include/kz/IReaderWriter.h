#pragma once

namespace Tolvane {

// A byte stream: sockets, HTTP connections, files and ring buffers.
class IReaderWriter
{
public:
    virtual ~IReaderWriter() {}

    // Bytes read; 0 at the end of the data; negative on error.
    virtual int read(void* buffer, int length) = 0;
    // Bytes written; negative on error.
    virtual int write(const void* buffer, int length) = 0;
    virtual int close() = 0;
    virtual void reset() {}

    // Writes until all is written. A negative result of write() is returned
    // as it is; a write that moves nothing ends the loop with the count so
    // far, so a stream that stalls cannot hold the caller for ever.
    virtual int writeAll(const void* buffer, int length)
    {
        const char* p = static_cast<const char*>(buffer);
        int done = 0;
        while (done < length) {
            const int n = write(p + done, length - done);
            if (n < 0)
                return n;
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

    // Reads until the buffer is full or the data ends (fewer bytes then). A
    // negative result of read() is returned as it is, even after bytes came.
    virtual int readAll(void* buffer, int length)
    {
        char* p = static_cast<char*>(buffer);
        int done = 0;
        while (done < length) {
            const int n = read(p + done, length - done);
            if (n < 0)
                return n;
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }
};

} // namespace Tolvane
