#pragma once

#include "kz/IReaderWriter.h"

#include <string>

namespace Tolvane {

// A file opened by path. The path is used as given: callers that open a
// fixed path of the box pass it through boxPath() first.
//
// Threads: one user at a time.
class File : public IReaderWriter
{
public:
    // Open flags, combined by OR. The common combinations:
    //   1  (kRead)                          read an existing file
    //   19 (kRead | kWrite | kTruncate)     an empty file, created when missing
    //   22 (kWrite | kCreate | kTruncate)   write, created or emptied
    // A truncating open always yields an empty file, so it creates a missing
    // one as well.
    enum {
        kRead = 1,
        kWrite = 2,
        kCreate = 4,
        kAppend = 8,
        kTruncate = 16
    };

    File();
    ~File() override;   // closes

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // 0, or an ErrCode (getErrorString gives its text). An open file is
    // closed first.
    int open(const char* path, int flags);
    int open(const std::string& path, int flags) { return open(path.c_str(), flags); }

    int read(void* buffer, int length) override;          // 0 at the end
    int write(const void* buffer, int length) override;   // all of it, or negative
    int close() override;                                  // 0 or an ErrCode
    void reset() override;                                 // back to the start

    long long getLength() const;   // negative when unknown
    bool isOpen() const { return mFd >= 0; }
    int getFd() const { return mFd; }

private:
    int mFd;
};

} // namespace Tolvane
