#pragma once

#include "ICaptionControl.h"
#include "ICaptionOverride.h"
#include "IRvuCaptionControl.h"

#include <mutex>
#include <string>
#include <vector>

namespace pavo_cc {

// The caption manager in its least form: the remote UI's caption requests
// are recorded and the status follows them, and so are the local UI's
// (captions hidden under local screens, settings read again after them). Decoding and drawing captions
// come with the caption subsystem itself.
//
// Threads: any.
class CaptionManager final : public pavo_rui::IRvuCaptionControl,
                             public ICaptionOverride,
                             public pavo_localui::ICaptionControl
{
public:
    // The server's overrides are kept, for the caption subsystem to draw with.
    void setOverride(const std::string& name, const std::string& value) override;
    bool isCCEnabled() override;
    std::string getOverride(const std::string& name);

    void ruiEnableCC(bool enable) override;
    void ruiShowCC(bool show) override;
    void getCCStatus(bool& enabled, bool& allowed) override;

    // "enable 1", "show 0", … in the order they came.
    std::vector<std::string> requests();

    void luiShowCC(bool show) override;
    void applySettings() override;
    // The local UI's: "lui 0", "apply", "lui 1", … in the order they came.
    std::vector<std::string> localUICalls();

private:
    std::mutex mLock;
    bool mEnabled = false;
    bool mAllowed = true;
    std::vector<std::string> mRequests;
    std::vector<std::string> mLocalUICalls;
    std::vector<std::pair<std::string, std::string>> mOverrides;
};

} // namespace pavo_cc
