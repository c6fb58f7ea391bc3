#pragma once

#include "StatusManager.h"

// A status manager that does nothing: the operations it overrides only write
// their trace lines; the rest keep the in-process behaviour, which, with
// nothing ever stored or registered, yields empty strings, empty maps and
// zero timers. StatusManager::getInstance(true) makes it.
class StatusManagerStub : public StatusManager
{
public:
    StatusManagerStub();
    ~StatusManagerStub() override;

    void updateSystemTime(uint32_t secondsSinceEpoch) override;
    StatusMap getClientInfo() override;   // empty
    void startTimer(std::string name) override;
    void stopTimer(std::string name) override;
    void resetTimer(std::string name) override;
    void restartTimer(std::string name) override;
    void setCounterValue(std::string name, uint32_t value) override;
    void registerListener(IStatusUpdateListener* listener,
                          Tolvane::IEventDispatcher* dispatcher) override;
    void unregisterListener(IStatusUpdateListener* listener) override;
    void registerForStatus(IStatusUpdateListener* listener, std::string key) override;
    void registerForStatus(IStatusUpdateListener* listener, StatusKeys keys) override;
    void postStatus(std::string key, std::string value) override;
    void postStatus(StatusMap values) override;
    void registerForEvent(IStatusUpdateListener* listener, std::string name) override;
    void registerForEvent(IStatusUpdateListener* listener, EventKeys names) override;
    void postEvent(std::string name, std::string value, uint32_t delayMs) override;
    bool sync(int timeoutMs) override;   // true
};
