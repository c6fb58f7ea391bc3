/*
 * Keeps settings as strings in a map, with one mutex around each read, write and reset so that
 * different threads may use it. Nothing reaches a disk, so Save has only to report success.
 */
#pragma once

#include "ISettingsManager.h"

#include "kz/Supports.h"

#include <map>
#include <mutex>
#include <string>

namespace pavo_rcs {

// Settings held in memory, starting from the box's defaults for the remote.
class ScriptedSettings final : public KZCOM::Supports<pavo_localui::ISettingsManager>
{
public:
    ScriptedSettings() { Reset(); }

    bool Init() override { return true; }
    bool Get(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Looked up with find, since operator[] would add an empty entry for an unknown key; value
        // is left untouched on a miss.
        auto found = mValues.find(key);
        if (found == mValues.end())
            return false;
        value = found->second;
        return true;
    }
    bool Set(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mValues[key] = value;
        return true;
    }
    bool Reset() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        // The assignment replaces the whole map, so keys added by Set disappear as well.
        mValues = {{"RCS.IRRFSetup.Option", "IR"},
                   {"RCS.MultiBox.Activated", "Common.Off"},
                   {"RCS.MultiBox.ReceiverCode", "0x0C"},
                   {"RCS.ReceiverMode.Option", "0x0C"},
                   {"RCS.ProgramDates", ""}};
        return true;
    }
    bool Save() override { return true; }
    void shutdown() override {}

private:
    ~ScriptedSettings() override = default;

    std::mutex mLock;
    std::map<std::string, std::string> mValues;
};

} // namespace pavo_rcs
