#pragma once

#include "directcdi/KeyInput.h"

namespace DirectCDI {

// The RF remote: only the base of the RF4CE remote, which names the node
// and constructs the virtual KeyInput base.
class RFRemote : public virtual KeyInput
{
public:
    bool isRemote() override;
    int getInputType() override;
    bool setInputFilter(uint32_t filter) override;   // accepts any, sends nothing
    bool programRemote(uint8_t* message, uint16_t length, uint8_t* answer, uint16_t& answerLength) override;
    std::string getRemoteType() override;
    ~RFRemote() override;

protected:
    RFRemote();
};

} // namespace DirectCDI
