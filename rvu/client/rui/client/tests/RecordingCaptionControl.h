#pragma once

// The caption manager as the remote UI's commands reach it: the requests
// noted in order ("enable 1", "show 0", …), the status answered from flags
// the test sets.

#include "IRvuCaptionControl.h"

#include <string>
#include <vector>

namespace rui_test {

class RecordingCaptionControl final : public pavo_rui::IRvuCaptionControl
{
public:
    void ruiEnableCC(bool enable) override { calls.push_back(enable ? "enable 1" : "enable 0"); }
    void ruiShowCC(bool show) override { calls.push_back(show ? "show 1" : "show 0"); }
    void getCCStatus(bool& e, bool& a) override
    {
        e = enabled;
        a = allowed;
    }

    bool enabled = false;
    bool allowed = false;
    std::vector<std::string> calls;
};

} // namespace rui_test
