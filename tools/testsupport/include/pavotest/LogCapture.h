#pragma once

// Collects the process's log lines while it lives, from any thread.

#include "kz/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace pavo_test {

class LogCapture
{
public:
    LogCapture() { logging_set_sink(&LogCapture::sink, this); }
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const std::string& line : mLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // How many lines hold the text: for lines that must not repeat.
    size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        size_t found = 0;
        for (const std::string& line : mLines)
            if (line.find(text) != std::string::npos)
                ++found;
        return found;
    }

private:
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        LogCapture* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->mLock);
        self->mLines.push_back(message);
    }

    mutable std::mutex mLock;
    std::vector<std::string> mLines;
};

} // namespace pavo_test
