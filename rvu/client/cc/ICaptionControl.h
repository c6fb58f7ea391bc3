#pragma once

namespace pavo_localui {

// What the local UI asks of the caption manager: the user's caption switch,
// captions hidden while local screens are up and shown again after, and the
// caption settings applied once the user changed one.
//
// Threads: any; the manager moves every call onto its own thread.
class ICaptionControl
{
public:
    // Stores the switch in the settings as well.
    virtual void luiEnableCC(bool enable) = 0;
    virtual void luiShowCC(bool show) = 0;
    // Applies the current settings (or the server's override).
    virtual void applySettings() = 0;
    virtual ~ICaptionControl() {}
};

} // namespace pavo_localui
