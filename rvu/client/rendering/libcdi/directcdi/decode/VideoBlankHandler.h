#pragma once

namespace DirectCDI {

// Blanks the video or shows it again: the streaming service. The decode
// manager blanks across a stream change and shows the video when new
// pictures come.
//
// Threads: the streaming service's calling thread, or the video decoder's
// event thread (showing again); no lock of the decode manager is held.
class VideoBlankHandler
{
public:
    // true blanks, false shows; false when it was not carried out.
    virtual bool handleVideoBlank(bool blank) = 0;
    virtual ~VideoBlankHandler() {}
};

} // namespace DirectCDI
