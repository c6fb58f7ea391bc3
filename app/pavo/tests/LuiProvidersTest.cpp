// The local UI's providers in their least form, as the client loop uses them.

#include "LocalUI.h"
#include "NetworkDiscoveryProvider.h"
#include "OSDProvider.h"
#include "RCS.h"
#include "SettingsProviders.h"

#include <gtest/gtest.h>

#include <vector>

// The process has one remote-control service, made by the first call.
TEST(RemoteControlService, MadeOnceForTheProcess)
{
    pavo_rcs::RCS* first = pavo_rcs::createRCSInstance(nullptr, nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, pavo_rcs::createRCSInstance(nullptr, nullptr));
}

// Every provider the application registers, in its order: an element that
// two of them named would go to the first, whatever the other has for it.
TEST(ApplicationProviders, EachElementHasOneProvider)
{
    using namespace pavo_localui;
    LocalUI ui;
    const std::vector<Tolvane::SmartPtr<ComponentProvider>> providers = {
        new NetworkDiscoveryProvider(&ui, nullptr),
        new OSDProvider(&ui),
        new DolbyProvider(&ui),
        new CCProvider(&ui),
        new LanguageOSDProvider(&ui),
        new ClientInfoProvider(&ui),
        new HDTVProvider(&ui),
        new ResetProvider(&ui),
        new PowerSavingProvider(&ui),
        new WifiProvider(&ui, nullptr, false),
        new RCSProvider(&ui),
        new LegacyRCSProvider(&ui),
        new RF4CERCSProvider(&ui),
    };
    for (const Tolvane::SmartPtr<ComponentProvider>& provider : providers) {
        for (const Tolvane::vector<std::string>* names :
             {&provider->getProviderHandles(), &provider->getScreenNames(), &provider->getOsdNames()}) {
            for (const std::string& element : *names) {
                SCOPED_TRACE(provider->getName() + " " + element);
                int owners = 0;
                for (const Tolvane::SmartPtr<ComponentProvider>& other : providers)
                    owners += other->hasElement(element);
                EXPECT_EQ(1, owners);
            }
        }
    }
    // The video provider starts the 4K notice and draws it.
    EXPECT_TRUE(providers[6]->hasElement("OSD4KDetected"));
    EXPECT_FALSE(providers[1]->hasElement("OSD4KDetected"));
}
