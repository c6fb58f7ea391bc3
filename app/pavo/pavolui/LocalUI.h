#pragma once

#include "ILocalUI.h"
#include "LocalUIProvider.h"

#include "kz/SmartPtr.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pavo_localui {

// The local UI in its least form: named elements that start and stop and
// can be waited for, the remote UI's callback told of both, and the close
// and hibernation flags the client loop asks. Screens, providers and the
// local UI's own thread come with the local UI itself.
//
// Threads: any; one lock guards everything, the callback is called outside it.
class LocalUI final : public ILocalUI
{
public:
    LocalUI() = default;
    ~LocalUI() override = default;

    void addElement(const std::string& element);

    bool listLocalUIElements(Tolvane::vector<std::string>& elements) override;
    bool startProvider(std::string element, pavo_rendering::InputEvent event) override;
    bool stopProvider(const std::string& element, pavo_rendering::InputEvent event) override;
    bool waitForElementStarted(const std::string& element, int32_t timeoutMs) override;
    void setLocalUICallback(ILocalUICallback* callback) override;
    void handleRuiVideoWindowUpdate() override;

    bool isElementActive(const std::string& element);
    bool wantsToClose();
    void setWantsToClose(bool close);
    bool inHibernation();
    void setHibernation(bool hibernate);
    unsigned videoWindowUpdates();

    // The client application's side.
    void registerProvider(LocalUIProvider* provider);   // keeps it; adds its elements
    std::vector<std::string> providerNames();           // in registration order
    // False when the element still runs after the time; 0 waits without limit.
    bool waitForElementClosed(const std::string& element, int32_t timeoutMs);
    std::string getElement();   // the element started last that still runs; "" for none
    void StopAllProviders();
    void StopAllServerProviders();   // the elements a server may call up
    void setServerName(const std::string& name);
    void setServerAddress(const std::string& address);
    std::string getServerName();
    std::string getServerAddress();
    bool wantsToReboot();
    void setWantsToReboot(bool reboot);
    bool isInHibernate() { return inHibernation(); }
    void waitForHibernationExit();

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mElements;   // in the order they were added
    std::set<std::string> mActive;
    ILocalUICallback* mCallback = nullptr;   // borrowed; the remote UI clears it before it goes
    std::vector<std::string> mStarted;   // running elements, in the order they started
    std::vector<Tolvane::SmartPtr<LocalUIProvider>> mProviders;
    std::string mServerName;
    std::string mServerAddress;
    bool mWantsToReboot = false;
    bool mWantsToClose = false;
    bool mHibernation = false;
    unsigned mVideoWindowUpdates = 0;
};

} // namespace pavo_localui
