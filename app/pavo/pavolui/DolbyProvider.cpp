/*
 * Keeps the HDMI output's Dolby format and the stored Dolby settings in step. A user's choice goes
 * through SetDolby or SetDolbyPlus to the output first and is stored only once accepted, while
 * RefreshSettings works the other way and pushes the stored values to the output. A plug status
 * enters at notifyStatusChanged and leads to handleHDMIChange, which compares the television's
 * E-EDID hash with the one on file and may choose a format by itself. The held strings
 * mDolbyValue, mDolbyPlusValue and mOverrideValue are shared by these paths and by the screen,
 * which reads them through the getters.
 */
#include "DolbyProvider.h"

#include "DolbyScreens.h"
#include "LocalUI.h"
#include "ScreenManager.h"
#include "SettingNames.h"
#include "StatusManager.h"

#include "IOutputService.h"
#include "IRenderingService.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"
#include "pavocommon/PavoAssets.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

const char kHdmiPlug[] = "HDMI Plug";
const char kCommonTrue[] = "Common.True";
const char kRefreshError[] = "Settings Refresh Error Event";
// DolbySettingsScreen::handleScreenEvent compares against this same text written out as a literal,
// so the two must change together.
const char kHotplugScreenEvent[] = "HDMI Hotplug";
const std::streamsize kMaxHashFileBytes = 256;

// Both format settings use the same pair of values. Whatever differs from the exact "on" value,
// unknown text included, counts as off.
bool isOn(const std::string& value)
{
    return value == pavo_settings::kAudioDolbyDolbyDigitalOn;
}

const char* onOff(bool on)
{
    return on ? pavo_settings::kAudioDolbyDolbyDigitalOn : pavo_settings::kAudioDolbyDolbyDigitalOff;
}

} // namespace

const char DolbyProvider::kDolby_ProviderName[] = "DolbyProvider";
const char DolbyProvider::kDolby_ProviderHandle[] = "org.rvualliance.Dolby";
const char DolbyProvider::kDolbySettings_ScreenName[] = "DolbySettings";
const char DolbyProvider::kHashFileName[] = "lasteedidhash";

// The path and the held settings are ready before the listener is registered, because a plug
// status uses both of them.
DolbyProvider::DolbyProvider(LocalUI* localUI) : ComponentProvider(kDolby_ProviderName, localUI), mListening(false)
{
    // A separator is added only where the storage path lacks one: "/data" and "/data/" both give
    // "/data/lasteedidhash". An empty storage path gives the bare file name.
    const std::string storage = pavo_common::PavoAssets::getSingleton()->getStoragePath();
    mHashFilePath = storage.empty() || storage.back() == '/' ? storage + kHashFileName
                                                             : storage + "/" + kHashFileName;
    mProviderHandles.push_back(kDolby_ProviderHandle);
    mScreenNames.push_back(kDolbySettings_ScreenName);
    RefreshSettings(false);
    if (mStatusManager && mLuiThread) {
        mStatusManager->registerListener(this, mLuiThread);
        mStatusManager->registerForStatus(this, StatusKeys{kHdmiPlug});
        // Remembers that registration took place. The destructor relies on it, since it also
        // implies that mStatusManager was not null.
        mListening = true;
    }
}

DolbyProvider::~DolbyProvider()
{
    if (mListening)
        mStatusManager->unregisterListener(this);
}

// Maps the provider's handle to its screen name and passes other elements on unchanged.
// mCurrentElement keeps the element as it was asked for, not the mapped name, and changes only
// when the start succeeded.
bool DolbyProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    const std::string screen = element == kDolby_ProviderHandle ? std::string(kDolbySettings_ScreenName) : element;
    // Refreshed first: the screen manager enables a screen pushed onto an
    // empty stack within the push, and the screen shows the values held.
    RefreshSettings(false);
    const bool started = ComponentProvider::Start(screen, event);
    if (started)
        mCurrentElement = element;
    return started;
}

void DolbyProvider::createScreens()
{
    Tolvane::SmartPtr<DolbySettingsScreen> screen(new DolbySettingsScreen(kDolbySettings_ScreenName, this));
    initAndRegister(screen.get());
}

// Looked up again at each call rather than cached; the local UI, the rendering service and the
// output may each be null, so callers must check the result.
pavo_rendering::IOutputService* DolbyProvider::outputService()
{
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IOutputService* output = rendering ? rendering->getOutputService() : nullptr;
    if (!output)
        KZ_LOG(0, "DolbyProvider: no output service, the audio format stays as it is");
    return output;
}

// Updates the held values before it tries to persist them, so they match what the output accepted
// even when storing fails. The setters ignore the result, because by then the format is already in
// force.
bool DolbyProvider::store(const std::string& dolby, const std::string& plus)
{
    mDolbyValue = dolby;
    mDolbyPlusValue = plus;
    if (!mSettingsManager)
        return false;
    bool stored = mSettingsManager->Set(pavo_settings::kAudioDolbyDolbyDigital, mDolbyValue);
    // The call stands to the left of "&& stored", so the second Set and the Save are attempted
    // even after an earlier step failed.
    stored = mSettingsManager->Set(pavo_settings::kAudioDolbyDolbyDigitalPlus, mDolbyPlusValue) && stored;
    stored = mSettingsManager->Save() && stored;
    if (!stored)
        KZ_LOG(0, "DolbyProvider: storing Dolby [%s] Dolby Plus [%s] failed; the output has them until the next refresh",
               dolby.c_str(), plus.c_str());
    return stored;
}

// Asks the output first, and a refusal leaves the held and stored values untouched. Dolby Digital
// Plus is stored as off whichever way this is called, so SetDolby(false) stores both formats as
// off; the screen's off button relies on that.
bool DolbyProvider::SetDolby(bool on)
{
    pavo_rendering::IOutputService* output = outputService();
    if (!output || !output->enableDolby(on)) {
        KZ_LOG(2, "Couldn't set dolby [%s]", onOff(on));
        return false;
    }
    store(onOff(on), pavo_settings::kAudioDolbyDolbyDigitalOff);
    return true;
}

// Mirror of SetDolby: plain Dolby is stored as off, so at most one of the two formats is ever
// stored as on by these setters.
bool DolbyProvider::SetDolbyPlus(bool on)
{
    pavo_rendering::IOutputService* output = outputService();
    if (!output || !output->enableDolbyPlus(on)) {
        KZ_LOG(2, "Couldn't set dolby [%s]", onOff(on));
        return false;
    }
    store(pavo_settings::kAudioDolbyDolbyDigitalOff, onOff(on));
    return true;
}

// The argument is ignored; a call with either value records the user's choice. handleHDMIChange
// later honours it for a television whose hash is already on file.
void DolbyProvider::SetDolbyOverride(bool)
{
    mOverrideValue = pavo_settings::kAudioDolbyDolbyOverrideUser;
    if (!mSettingsManager)
        return;
    if (!mSettingsManager->Set(pavo_settings::kAudioDolbyDolbyOverride, mOverrideValue) || !mSettingsManager->Save())
        KZ_LOG(0, "DolbyProvider: storing the user's override failed");
}

bool DolbyProvider::GetDolby()
{
    if (mSettingsManager)
        mSettingsManager->Get(pavo_settings::kAudioDolbyDolbyDigital, mDolbyValue);
    return isOn(mDolbyValue);
}

// Answers from the held value without reading the settings, so it reflects the last store or
// refresh. GetDolby, by contrast, reads its setting again.
bool DolbyProvider::GetDolbyPlus()
{
    return isOn(mDolbyPlusValue);
}

bool DolbyProvider::GetDolbyAutoOverride()
{
    return mOverrideValue == pavo_settings::kAudioDolbyDolbyOverrideAuto;
}

bool DolbyProvider::sinkSupportsEAC3()
{
    pavo_rendering::IOutputService* output = outputService();
    return output && output->getSinkSupportsEAC3();
}

// Loads the three settings and pushes the formats to the output; the argument has no effect. With
// both formats stored as on, Plus wins: only enableDolbyPlus(true) is sent. With Plus off and
// Dolby on, enableDolbyPlus(false) is followed by enableDolby(true).
void DolbyProvider::RefreshSettings(bool)
{
    if (mSettingsManager) {
        mSettingsManager->Get(pavo_settings::kAudioDolbyDolbyDigital, mDolbyValue);
        mSettingsManager->Get(pavo_settings::kAudioDolbyDolbyDigitalPlus, mDolbyPlusValue);
        mSettingsManager->Get(pavo_settings::kAudioDolbyDolbyOverride, mOverrideValue);
    }
    const bool plus = isOn(mDolbyPlusValue);
    const bool dolby = isOn(mDolbyValue);
    pavo_rendering::IOutputService* output = outputService();
    if (!output)
        return;
    if (!output->enableDolbyPlus(plus))
        mStatusManager->postEvent(kRefreshError, "Failed to enable Dolby Digitial Plus", 0);
    if (!plus && !output->enableDolby(dolby))
        mStatusManager->postEvent(kRefreshError, "Failed to enable Dolby Digitial", 0);
}

// A missing or unreadable file counts as a new television, so the first plug after a factory reset
// takes the "new" path in handleHDMIChange.
bool DolbyProvider::isNewEedidHash(const std::string& hash)
{
    if (access(mHashFilePath.c_str(), F_OK) != 0)
        return true;
    std::ifstream in(mHashFilePath);
    if (!in) {
        KZ_LOG(2, "Could not open file %s for reading, assuming EEDID hash is new", mHashFilePath.c_str());
        return true;
    }
    // The file is ours, but read as outside input: a hash is 32 characters,
    // so a first word longer than this is not one and cannot match.
    char text[kMaxHashFileBytes + 1] = {};
    in.read(text, kMaxHashFileBytes);
    // A file shorter than the limit ends the read early, so gcount gives the number of bytes that
    // really arrived.
    const std::string first(text, static_cast<size_t>(in.gcount()));
    // Cuts at the first white space, so "abc" followed by a newline still compares equal to "abc".
    // Without white space the whole text is taken.
    const std::string word = first.substr(0, first.find_first_of(" \t\r\n"));
    return word != hash;
}

void DolbyProvider::writeEedidHash(const std::string& hash)
{
    // The temporary file stands beside the target, which keeps both on one file system as rename
    // requires.
    const std::string temporary = mHashFilePath + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            KZ_LOG(2, "Could not open file %s for writing", mHashFilePath.c_str());
            return;
        }
        out << hash;
        // Flushing here brings a write error such as a full disk to light before the rename, while
        // the old hash file is still in place. The enclosing block then closes the stream before
        // the file is renamed.
        out.flush();
        if (!out) {
            KZ_LOG(2, "Could not write file %s; the last television stays %s", temporary.c_str(),
                   mHashFilePath.c_str());
            out.close();
            unlink(temporary.c_str());
            return;
        }
    }
    if (rename(temporary.c_str(), mHashFilePath.c_str()) != 0) {
        KZ_LOG(2, "Could not replace %s: %s", mHashFilePath.c_str(), strerror(errno));
        unlink(temporary.c_str());
    }
}

// Reacts to a plug only; with another value, as on an unplug, the formats and the remembered hash
// stay as they are.
void DolbyProvider::notifyStatusChanged(StatusMap values)
{
    auto plug = values.find(kHdmiPlug);
    if (plug != values.end() && plug->second == kCommonTrue)
        handleHDMIChange();
}

void DolbyProvider::handleHDMIChange()
{
    // Read again because the decision below turns on it and the stored value may have changed
    // since the last refresh.
    if (mSettingsManager)
        mSettingsManager->Get(pavo_settings::kAudioDolbyDolbyOverride, mOverrideValue);
    pavo_rendering::IOutputService* output = outputService();
    const std::string hash = output ? output->getEEDIDHash() : std::string();
    if (hash.empty()) {
        // Without an E-EDID nothing is known of the television: the last
        // one seen and the user's choice stay.
        KZ_LOG(2, "DolbyProvider: television plugged in without a readable E-EDID; formats and %s unchanged",
               mHashFilePath.c_str());
    } else {
        // Must be asked before writeEedidHash, after which the file would match any television.
        // The hash is recorded even on platforms that do not reset the format on a plug.
        const bool isNew = isNewEedidHash(hash);
        if (isNew)
            writeEedidHash(hash);
        const Tolvane::Q600BcmPlatformSettings platform;
        if (platform.resetDolbyOnHdmiChange()) {
            // The user's choice holds only for the television already on file. A new one gets an
            // automatic choice even over the user's, and a known one whose last choice was
            // automatic is evaluated again.
            if (!isNew && mOverrideValue == pavo_settings::kAudioDolbyDolbyOverrideUser) {
                KZ_LOG(5, "DolbyProvider: same television, the user's choice stands");
            } else {
                bool changed = false;
                // E-AC-3 is preferred, AC-3 comes second. "changed" stays false when the output
                // refuses or the television takes neither, and the override setting is then left
                // alone.
                if (output->getSinkSupportsEAC3())
                    changed = SetDolbyPlus(true);
                else if (output->getSinkSupportsAC3())
                    changed = SetDolby(true);
                else
                    KZ_LOG(5, "DolbyProvider: the television takes neither AC-3 nor E-AC-3; formats unchanged");
                if (changed) {
                    KZ_LOG(4, "DolbyProvider: %s television, %s chosen automatically", isNew ? "new" : "known",
                           GetDolbyPlus() ? "Dolby Digital Plus" : "Dolby Digital");
                    mOverrideValue = pavo_settings::kAudioDolbyDolbyOverrideAuto;
                    if (mSettingsManager &&
                        (!mSettingsManager->Set(pavo_settings::kAudioDolbyDolbyOverride, mOverrideValue) ||
                         !mSettingsManager->Save()))
                        KZ_LOG(0, "DolbyProvider: storing the automatic override failed");
                }
            }
        }
    }
    // Sent on every path, also without a readable E-EDID, so an open Dolby screen can redraw its
    // rows for the television now attached.
    if (mScreenManager)
        mScreenManager->notifyScreenEvent(kHotplugScreenEvent, false);
}

// Removes only the hash file, and having none is fine. The next television plugged in then counts
// as new.
void DolbyProvider::ResetToFactoryDefaults()
{
    if (access(mHashFilePath.c_str(), F_OK) != 0)
        return;
    if (unlink(mHashFilePath.c_str()) != 0)
        KZ_LOG(0, "Could not delete last EEDID hash cache file: %s", mHashFilePath.c_str());
}

} // namespace pavo_localui
