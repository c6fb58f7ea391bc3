#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cdisim {

// What a decoder was fed, kept in a file of the box so that a test can
// compare it with ffprobe or cmp: "<box root>/capture/<name>". The file is
// made on the first bytes and truncated then, so every fresh box starts
// with an empty capture; without a box root nothing is written. Bytes go
// out in blocks; the decoders write the rest out when their stream stops
// and when the process ends normally.
//
// Threads: one user at a time (the decoder models call it with the
// simulator's lock held).
class CaptureFile
{
public:
    explicit CaptureFile(std::string name);
    ~CaptureFile();   // writes what is still buffered

    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // The capture of a decoder node, made in slot on first use and named
    // after the node's last part: "videodecoder0.es".
    static CaptureFile& ofNode(std::unique_ptr<CaptureFile>& slot, const std::string& node);

    void append(const uint8_t* data, size_t length);
    // Writes what is buffered and answers the file's path ("" without a box).
    std::string flush();
    uint64_t bytes() const { return mBytes; }

private:
    void writeOut();

    const std::string mName;
    std::string mPath;
    int mFd = -1;
    bool mFailed = false;
    std::vector<uint8_t> mBuffer;
    uint64_t mBytes = 0;
};

} // namespace cdisim
