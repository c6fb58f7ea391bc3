/*
 * Brings up the rendering service, then the window manager, then a window and a client, and takes
 * them down in the opposite order. A test derives from the fixture, builds requests with the
 * static helper and hands them to the client's session. The smart pointers double as a record of
 * how far setup got, which teardown reads.
 */
#pragma once

#include "RenderingBox.h"

#include "Client.h"
#include "Command.h"
#include "IDisplayService.h"
#include "IRenderingService.h"
#include "IWindowManager.h"

#include "StatusManager.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"

#include <map>
#include <string>

// A simulated box with the rendering and window-manager modules loaded and
// started, the remote-UI window made at the output size and shown, and an
// unconnected client whose session takes the providers' commands.
class RuiScreenBox : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        // A failed ASSERT returns from this function at once, so the members assigned further down
        // stay null; the test body is then skipped, but gtest still calls TearDown.
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rendering.so"));
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_wm.so"));
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
        ASSERT_TRUE(mRendering->init());
        mManager = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
        ASSERT_TRUE(mManager);
        ASSERT_TRUE(mManager->init());
        pavo_rendering::IGraphicsBuffer* plane = mRendering->getDisplayService()->getDisplay();
        ASSERT_NE(nullptr, plane);
        mWindow = mManager->createWindow(nullptr, plane->getSize(), "RUIWindow");
        ASSERT_TRUE(mWindow);
        mClient = new pavo_rui::Client(Tolvane::Socket::Address("127.0.0.1", 0), &mThread);
    }

    void TearDown() override
    {
        // Client and window go first, while the services they were made with are still running.
        mClient = nullptr;
        mWindow = nullptr;
        // Null when setup stopped before the lookup, hence the guard here and on the rendering
        // service below.
        if (mManager)
            mManager->shutdown();
        mManager = nullptr;
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        KZCOM::getComponentManager()->unregisterService("WindowManager");
        KZCOM::getComponentManager()->unregisterService("RenderingService");
        RenderingBox::TearDown();
    }

    static Tolvane::SmartPtr<pavo_rui::Command> command(const std::string& name, const std::map<std::string, std::string>& attributes)
    {
        Tolvane::SmartPtr<pavo_rui::Command> made(new pavo_rui::Command(name));
        // The map holds one value per name and iterates in name order: {"y", "2"}, {"x", "1"} sets
        // x before y.
        for (const auto& attribute : attributes)
            made->setAttribute(attribute.first, attribute.second);
        return made;
    }

    // Declared ahead of the client, so it is destroyed after it.
    Tolvane::EventThread mThread{"pavo::rvu"};   // the client borrows it
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> mManager;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mWindow;
    Tolvane::SmartPtr<pavo_rui::Client> mClient;
};
