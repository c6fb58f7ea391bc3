#pragma once

#include "IInputDispatcher.h"
#include "ISettingsManager.h"
#include "InputEvent.h"

#include "kz/EventDispatcher.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <json/json.h>

#include <string>

class StatusManager;

namespace kz_widgets { class ScreenManager; }
namespace pavo_common { class StringManager; }

namespace pavo_localui {

class KZWidgetBuilder;
class LocalUI;
class LocalUIScreen;

// The base of every local-UI provider: it answers one or more elements
// (its handles, and the names of its screens and notices), loads its screen
// descriptions ("<name>.json") on its first start, makes and registers its
// screens, and is started and stopped by the local UI. A subclass
// constructor fills the three name lists and may change the flags.
//
// Reference counted; the local UI holds every registered provider.
//
// Threads: everything runs on the local UI's thread, the one the local UI
// hands its screen manager.
class ComponentProvider : public virtual Tolvane::RefCount
{
public:
    // The collaborators are taken from the local UI as it is now: build
    // providers after LocalUI::Init.
    ComponentProvider(const std::string& name, LocalUI* localUI);   // borrowed: the local UI outlives us

    // Pushes the screen named like the element; the first start loads the
    // descriptions and makes the screens, and fails when they cannot be
    // loaded (the next start tries again).
    virtual bool Start(const std::string& element, const pavo_rendering::InputEvent& event);
    virtual bool Stop(const std::string& element, const pavo_rendering::InputEvent& event);
    virtual std::string getCurrentElement();
    // Whether the element stays below a newer one, to come back when that ends.
    virtual bool isStackable();
    virtual bool isScreensaverDismissable(const std::string& element);
    virtual bool isActive();
    virtual bool requiresServer();
    // The key the local UI passes on when it takes this provider off: an
    // "Exit" stays, anything else becomes a "Left Arrow" press.
    virtual void getStopKeyEvent(pavo_rendering::InputEvent& event);
    virtual void ResetToFactoryDefaults();
    // afterReset: after a reset to factory defaults, else after a pushed refresh.
    virtual void RefreshSettings(bool afterReset);

    LocalUI* getLocalUI() const { return mLocalUI; }
    kz_widgets::ScreenManager* getScreenManager() const { return mScreenManager; }
    KZWidgetBuilder* getWidgetBuilder() const { return mWidgetBuilder; }
    Tolvane::EventThread* getLUIThread() const { return mLuiThread; }
    pavo_common::StringManager* getStringManager() const { return mStringManager; }
    const std::string& getName() const { return mName; }
    const Tolvane::vector<std::string>& getProviderHandles() const { return mProviderHandles; }
    const Tolvane::vector<std::string>& getScreenNames() const { return mScreenNames; }
    const Tolvane::vector<std::string>& getOsdNames() const { return mOsdNames; }
    // A handle, a screen name or a notice name of ours.
    bool hasElement(const std::string& element) const;

protected:
    ~ComponentProvider() override;   // only Release() deletes

    // Makes the screens and notices and registers each with the screen manager.
    virtual void createScreens();
    // Initialises a screen createScreens made and registers it; a screen
    // whose init fails is logged and left out. True when registered.
    bool initAndRegister(LocalUIScreen* screen);
    virtual void onAssetsHook() {}
    // Reads "<name>.json" into the widget builder and makes the screens;
    // false (logged) when the file is missing or no JSON.
    virtual bool loadAssets();

    Tolvane::vector<std::string> mProviderHandles;
    Tolvane::vector<std::string> mScreenNames;
    Tolvane::vector<std::string> mOsdNames;
    LocalUI* mLocalUI;
    pavo_common::StringManager* mStringManager;             // the process's
    StatusManager* mStatusManager;                          // the process's
    Tolvane::SmartPtr<ISettingsManager> mSettingsManager;   // the local UI's
    pavo_rendering::IInputDispatcher* mInputDispatcher;     // borrowed: the rendering service's
    Tolvane::EventThread* mLuiThread;                       // borrowed: the local UI's
    pavo_rendering::InputEvent mKeyEvent;                   // kept for subclasses
    std::string mCurrentElement;                            // "" while not running
    std::string mName;
    std::string mAssetFile;                                 // mName + ".json"
    bool mRequiresServer;
    bool mScreensaverDismissable;
    bool mAssetsLoaded;
    bool mActive;
    Json::Value mJson;                                      // for subclasses
    kz_widgets::ScreenManager* mScreenManager;              // borrowed: the local UI's
    KZWidgetBuilder* mWidgetBuilder;                        // the process's
};

} // namespace pavo_localui
