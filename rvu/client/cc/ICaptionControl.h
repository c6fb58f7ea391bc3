#pragma once

namespace pavo_localui {

// What the local UI asks of the caption manager: captions are hidden while
// local screens are up and shown again after, with the caption settings read
// afresh first.
//
// Threads: the local UI's thread.
class ICaptionControl
{
public:
    virtual void luiShowCC(bool show) = 0;
    // Re-reads the persisted caption settings.
    virtual void applySettings() = 0;

protected:
    virtual ~ICaptionControl() {}
};

} // namespace pavo_localui
