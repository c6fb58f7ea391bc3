// Fuzz entry for the factory serial channel: whatever byte stream arrives,
// in whatever pieces and with whatever pauses, the channel answers within
// its queue, never blocks a writer and keeps serving.
//
// Input: records of [operation, length, bytes]: operation 0 writes the
// bytes, 1 moves the clock by `length` milliseconds, 2 reads with a buffer
// of `length` bytes when something is queued, 3 closes and opens again.

#include "OemFuzzHost.h"

#include <poll.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using oem_fuzz::check;
    oem_fuzz::host();
    const int major = kmodhost::charDeviceMajor("oem_serial");
    check(major > 0);
    const std::string path = "/dev/char/" + std::to_string(major) + ":0";
    std::unique_ptr<kmodhost::UserFile> channel;
    check(kmodhost::UserFile::open(path, kmodhost::UserFile::kReadWrite, channel) == 0);

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t operation = data[at] & 3;
        const size_t length = data[at + 1];
        at += 2;
        switch (operation) {
        case 0: {
            const size_t n = std::min(length, size - at);
            const long written = channel->write(data + at, n);
            check(written == static_cast<long>(n));
            at += n;
            break;
        }
        case 1:
            oem_fuzz::advance(static_cast<unsigned>(length));
            break;
        case 2:
            if (channel->poll(POLLIN, 0) > 0) {
                std::vector<uint8_t> buffer(length + 1);
                const long got = channel->read(buffer.data(), length);
                check(got >= 0 && got <= static_cast<long>(length));
                // A read takes what it asked for: only a full one leaves bytes behind.
                if (got < static_cast<long>(length))
                    check(channel->poll(POLLIN, 0) == 0);
            }
            break;
        default:
            channel.reset();
            check(kmodhost::UserFile::open(path, kmodhost::UserFile::kReadWrite, channel) == 0);
            break;
        }
    }
    // Whatever the input left, the channel still opens command mode.
    channel.reset();
    check(kmodhost::UserFile::open(path, kmodhost::UserFile::kReadWrite, channel) == 0);
    static const uint8_t entry[] = {0xC3, 0x3C, 0x5A, 0xA5};
    check(channel->write(entry, sizeof entry) == 4);
    uint8_t answer[512];
    check(channel->poll(POLLIN, 0) > 0);
    const long got = channel->read(answer, sizeof answer);
    check(got == 2 && answer[0] == 0xF0 && answer[1] == 0xF4);
    return 0;
}
