#pragma once

#include <string>

namespace pavo_boot {

// The header of a firmware image: its software versions, build date and
// build id.
//
// Threads: a plain value; any thread once filled.
class ImageHeader
{
public:
    ImageHeader() = default;
    ImageHeader(unsigned major, unsigned minor, std::string buildDate, std::string buildId);

    unsigned getSoftwareMajorVersion() const { return mMajor; }
    unsigned getSoftwareMinorVersion() const { return mMinor; }
    // "YYYY:MM:DD-hh:mm": the year at 0-3, month 5-6, day 8-9, hour 11-12, minute 14-15.
    const std::string& getSoftwareBuildDate() const { return mBuildDate; }
    const std::string& getSoftwareBuildId() const { return mBuildId; }

private:
    unsigned mMajor = 0;
    unsigned mMinor = 0;
    std::string mBuildDate;
    std::string mBuildId;
};

} // namespace pavo_boot
