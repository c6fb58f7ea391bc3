#pragma once

#include "ILocalUI.h"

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

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mElements;   // in the order they were added
    std::set<std::string> mActive;
    ILocalUICallback* mCallback = nullptr;   // borrowed; the remote UI clears it before it goes
    bool mWantsToClose = false;
    bool mHibernation = false;
    unsigned mVideoWindowUpdates = 0;
};

} // namespace pavo_localui
