#pragma once

#include "directcdi/KeyInput.h"

namespace DirectCDI {

// The front-panel keypad ("/dev/vaz/userinputfp"). Not a remote: the
// dispatcher treats its keys as front-panel keys.
class FrontPanel : public KeyInput
{
public:
    FrontPanel();
    ~FrontPanel() override;

    bool programRemote(uint8_t* message, uint16_t length, uint8_t* answer, uint16_t& answerLength) override;
    std::string getRemoteType() override;
};

} // namespace DirectCDI
