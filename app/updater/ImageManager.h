#pragma once

#include "ImageHeader.h"

#include <memory>
#include <string>

namespace pavo_boot {

// The box's firmware images as the client application sees them: the header
// of the image it booted, which slot that was, and the download bookkeeping.
//
// This form answers from the image record "/boot/image.json" under the box
// root, which the updater keeps and tests write:
//   {"majorVersion": 3, "minorVersion": 31, "buildDate": "2016:07:04-13:05",
//    "buildId": "...", "bootedImage": true,
//    "lastDownload": [major, minor, count], "downloadIgnored": false}
// Every member may be missing; a missing or unreadable record has no header
// and reports zeros and false.
//
// Threads: any; each call reads the record afresh.
class ImageManager
{
public:
    static constexpr const char* kRecordFile = "/boot/image.json";   // in the box root

    virtual ~ImageManager() = default;

    // Hands out a header the caller deletes; false (header untouched) when
    // the booted image's header cannot be read.
    virtual bool getBootedImageHeader(ImageHeader*& header);
    // True when the box booted the second image slot.
    virtual bool getBootedImage();
    virtual void getLastDownloadVersion(int& major, int& minor, int& count);
    virtual bool getSoftwareDownloadIgnored();
};

class ImageManagerFactory
{
public:
    // The image manager of this platform's model; the caller owns it.
    static std::unique_ptr<ImageManager> createImageManager();
};

} // namespace pavo_boot
