#pragma once

#include "ComponentProvider.h"

#include "IInputDispatcherListener.h"
#include "InputEvent.h"

#include <string>

namespace pavo_localui {

class LocalUI;

// The remote-setup elements the rest of the system names, and the remote's
// setup keys. It draws nothing: it asks the remote-control service which
// remote is in use, picks the Legacy or the RF4CE family and starts that
// family's element for the one asked for. As a key handler of the local UI
// it opens remote setup on the RF4CE program key, the low-battery notice on
// the low-battery key and the TV-keys notice on an unprogrammed TV/AV key,
// from anywhere in the local UI.
//
// Threads: the LUI thread; asking for the key-input type waits there for
// the service's thread.
class RCSProvider final : public ComponentProvider, public pavo_rendering::IInputDispatcherListener
{
public:
    static const char kRCS_ProviderName[];                      // "RCSProvider"
    static const char kRemote_ProviderHandle[];                 // "com.vexacom.rvu.Remote"
    static const char kGuidedRemote_ProviderHandle[];           // "com.vexacom.rvu.Remote.Guided"
    static const char kProgramRemote_ProviderHandle[];          // "com.vexacom.rvu.Remote.Program"
    static const char kTVKeysNotProgrammed_ProviderHandle[];    // "com.vexacom.rvu.Remote.TVKeysNotProgrammed"
    static const char kLowBatteryOSD_ProviderHandle[];          // "com.vexacom.rvu.Remote.LowBatteryOSD"

    explicit RCSProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    // Starts the family's element for the one asked for; true always.
    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isStackable() override;
    // True consumes the key.
    bool handleEvent(pavo_rendering::InputEvent event) override;

    // The family's element for the element asked for, by the key-input type.
    static std::string translate(const std::string& element, int keyInputType);

protected:
    ~RCSProvider() override;   // only Release() deletes

private:
    // Handed to the LUI thread to run after the current call, so that the
    // local UI never starts an element from inside another's start or key.
    void startLater(const std::string& element, const pavo_rendering::InputEvent& event);
    void startNow(std::string element, pavo_rendering::InputEvent event);
};

} // namespace pavo_localui
