/*
 * Turns a screen name into a new screen object of the matching class. A static map pairs the
 * provider's name constants with instances of one function template, and createXMPScreen looks the
 * name up and calls what it finds. A new screen needs its header included here and one line in the
 * table; without that line the lookup gives null for its name.
 */
#include "XMPScreenFactory.h"

#include "XMPCopySettingsScreen.h"
#include "XMPMultiBoxConfirmScreen.h"
#include "XMPMultiBoxScreen.h"
#include "XMPNoCodeAvailableScreen.h"
#include "XMPReceiverCodesScreen.h"
#include "XMPReceiverModeConfirmScreen.h"
#include "XMPReceiverModeScreen.h"
#include "XMPResetReceiverModeScreen.h"
#include "XMPSettingsCopiedScreen.h"
#include "XMPSetupInstructionsScreen.h"
#include "XMPVolumeLockAssignedScreen.h"
#include "XMPVolumeLockScreen.h"
#include "XMPAdvancedScreen.h"
#include "XMPBrandSelectionScreen.h"
#include "XMPCheckScreen.h"
#include "XMPCodeTransmitResultScreen.h"
#include "XMPDebugScreen.h"
#include "XMPDeviceSelectionScreen.h"
#include "XMPIRRFSetupScreen.h"
#include "XMPIRSetupScreen.h"
#include "XMPModelSelectionScreen.h"
#include "XMPProgramRemoteScreen.h"
#include "XMPRCSProvider.h"
#include "XMPRFSetupScreen.h"
#include "XMPRemoteControlScreen.h"
#include "XMPResetRemoteScreen.h"

#include <map>

namespace pavo_localui {

namespace {

using Maker = XMPScreen* (*)(const std::string&, XMPRCSProvider*);

// Each instance has the same signature whatever T is, so its address fits Maker and one table can
// hold the creation of many classes. T must derive from XMPScreen and accept the name and the
// provider in its constructor, or the instance does not compile.
template <class T>
XMPScreen* make(const std::string& name, XMPRCSProvider* provider)
{
    // The caller receives a bare pointer to the new object; nothing here keeps it or deletes it.
    return new T(name, provider);
}

// One line per screen class; the order of creation is the provider's.
const std::map<std::string, Maker>& makers()
{
    // Built on the first call and then kept, so the name constants are read on first use and not
    // while this file's statics are initialised. If two lines had the same name, the map would
    // keep just one of them without an error.
    static const std::map<std::string, Maker> table = {
        {XMPRCSProvider::kRemoteControl_ScreenName, &make<XMPRemoteControlScreen>},
        {XMPRCSProvider::kXMPCheck_ScreenName, &make<XMPCheckScreen>},
        {XMPRCSProvider::kAdvanced_ScreenName, &make<XMPAdvancedScreen>},
        {XMPRCSProvider::kResetRemote_ScreenName, &make<XMPResetRemoteScreen>},
        {XMPRCSProvider::kIRRFSetup_ScreenName, &make<XMPIRRFSetupScreen>},
        {XMPRCSProvider::kRFSetup_ScreenName, &make<XMPRFSetupScreen>},
        {XMPRCSProvider::kIRSetup_ScreenName, &make<XMPIRSetupScreen>},
        {XMPRCSProvider::kDebug_ScreenName, &make<XMPDebugScreen>},
        {XMPRCSProvider::kProgramRemote_ScreenName, &make<XMPProgramRemoteScreen>},
        {XMPRCSProvider::kDeviceSelection_ScreenName, &make<XMPDeviceSelectionScreen>},
        {XMPRCSProvider::kBrandSelection_ScreenName, &make<XMPBrandSelectionScreen>},
        {XMPRCSProvider::kModelSelection_ScreenName, &make<XMPModelSelectionScreen>},
        {XMPRCSProvider::kCodeTransmitResult_ScreenName, &make<XMPCodeTransmitResultScreen>},
        {XMPRCSProvider::kMultiBoxConfirm_ScreenName, &make<XMPMultiBoxConfirmScreen>},
        {XMPRCSProvider::kMultiBox_ScreenName, &make<XMPMultiBoxScreen>},
        {XMPRCSProvider::kReceiverCodes_ScreenName, &make<XMPReceiverCodesScreen>},
        {XMPRCSProvider::kReceiverModeConfirm_ScreenName, &make<XMPReceiverModeConfirmScreen>},
        {XMPRCSProvider::kReceiverMode_ScreenName, &make<XMPReceiverModeScreen>},
        {XMPRCSProvider::kResetReceiverMode_ScreenName, &make<XMPResetReceiverModeScreen>},
        {XMPRCSProvider::kVolumeLock_ScreenName, &make<XMPVolumeLockScreen>},
        {XMPRCSProvider::kSetupInstructions_ScreenName, &make<XMPSetupInstructionsScreen>},
        {XMPRCSProvider::kVolumeLockAssigned_ScreenName, &make<XMPVolumeLockAssignedScreen>},
        {XMPRCSProvider::kCopySettings_ScreenName, &make<XMPCopySettingsScreen>},
        {XMPRCSProvider::kSettingsCopied_ScreenName, &make<XMPSettingsCopiedScreen>},
        {XMPRCSProvider::kNoCodeAvailable_ScreenName, &make<XMPNoCodeAvailableScreen>},
    };
    return table;
}

} // namespace

XMPScreen* createXMPScreen(const std::string& name, XMPRCSProvider* provider)
{
    // The match is exact, so a name that differs only in case gives null. For example,
    // kDebug_ScreenName finds make<XMPDebugScreen>, which returns a new XMPDebugScreen.
    auto found = makers().find(name);
    return found == makers().end() ? nullptr : found->second(name, provider);
}

} // namespace pavo_localui
