#pragma once

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// A fresh box root for one test, removed afterwards; also collects the log.
class TempBox
{
public:
    TempBox()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pavobox.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            mRoot = pattern;
        Tolvane::setBoxRoot(mRoot);
        logging_set_sink(&TempBox::collect, this);
    }

    ~TempBox()
    {
        logging_set_sink(nullptr, nullptr);
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    const std::string& root() const { return mRoot; }

    // Writes a file at a box path ("/proc/cmdline"), making its folders.
    void write(const std::string& boxPath, const std::string& text) const
    {
        const std::filesystem::path path = mRoot + boxPath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    struct Line {
        int level;
        std::string message;
    };
    // Read it directly only while no other thread logs; logged() may be
    // asked while a server thread still writes lines.
    std::vector<Line> log;

    bool logged(int level, const std::string& message) const
    {
        std::lock_guard<std::mutex> hold(mLogLock);
        for (const Line& l : log)
            if (l.level == level && l.message == message)
                return true;
        return false;
    }

private:
    static void collect(int level, const char*, const char*, int, const char* message, void* self)
    {
        TempBox* box = static_cast<TempBox*>(self);
        std::lock_guard<std::mutex> hold(box->mLogLock);
        box->log.push_back({level, message});
    }

    std::string mRoot;
    mutable std::mutex mLogLock;   // guards log against logged()
};
