#pragma once

#include "ComponentProvider.h"

#include "IStatusUpdateListener.h"
#include "InputEvent.h"
#include "StatusTypes.h"

#include <string>

namespace pavo_rendering { class IOutputService; }

namespace pavo_localui {

class LocalUI;

// Keeps the HDMI output's digital audio format in step with the user's
// choice (Dolby Digital Plus, Dolby Digital or neither) and with the
// television attached: the stored choice is applied at every start and
// settings refresh, and on platforms that ask for it a newly plugged
// television gets the best format it takes. The last television seen is
// remembered by its E-EDID hash in "lasteedidhash" in the storage path, so
// that a user's own choice survives re-plugging the same set.
//
// Threads: the LUI thread; "HDMI Plug" arrives there too, the listener
// being registered with that thread's dispatcher.
class DolbyProvider final : public ComponentProvider, public IStatusUpdateListener
{
public:
    static const char kDolby_ProviderName[];         // "DolbyProvider"
    static const char kDolby_ProviderHandle[];       // "org.rvualliance.Dolby"
    static const char kDolbySettings_ScreenName[];   // "DolbySettings"
    static const char kHashFileName[];               // "lasteedidhash"

    explicit DolbyProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    // Forgets the last television; the settings were reset before.
    void ResetToFactoryDefaults() override;
    // Applies the stored formats to the output; a refusal is reported as
    // "Settings Refresh Error Event".
    void RefreshSettings(bool afterReset) override;
    void notifyStatusChanged(StatusMap values) override;

    // Apply the format to the output and, when it took, store it (the other
    // format off) and save; false (logged) when the output refused.
    bool SetDolby(bool on);
    bool SetDolbyPlus(bool on);
    // The choice becomes the user's.
    void SetDolbyOverride(bool user);
    bool GetDolby();               // reads the setting again
    bool GetDolbyPlus();           // the value held
    bool GetDolbyAutoOverride();   // the value held
    bool sinkSupportsEAC3();

    bool isNewEedidHash(const std::string& hash);
    // Replaces the file as a whole, so a crash leaves the old hash or the new.
    void writeEedidHash(const std::string& hash);
    // A television was plugged in.
    void handleHDMIChange();

    const std::string& getHashFilePath() const { return mHashFilePath; }

protected:
    ~DolbyProvider() override;   // only Release() deletes

    void createScreens() override;

private:
    pavo_rendering::IOutputService* outputService();   // null (logged) without one
    bool store(const std::string& dolby, const std::string& plus);

    std::string mDolbyValue;
    std::string mDolbyPlusValue;
    std::string mOverrideValue;
    std::string mHashFilePath;
    bool mListening;
};

} // namespace pavo_localui
