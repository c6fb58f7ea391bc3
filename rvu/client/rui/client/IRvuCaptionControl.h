#pragma once

namespace pavo_rui {

// The captions as the remote UI drives them; the caption manager
// implements it.
class IRvuCaptionControl
{
public:
    virtual void ruiEnableCC(bool enable) = 0;
    virtual void ruiShowCC(bool show) = 0;
    virtual void getCCStatus(bool& enabled, bool& allowed) = 0;
    virtual ~IRvuCaptionControl() {}
};

} // namespace pavo_rui
