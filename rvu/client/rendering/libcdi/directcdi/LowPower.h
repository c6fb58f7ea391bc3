#pragma once

namespace DirectCDI {

class CDIManager;
class FrontPanel;
class FrontPanelIndicator;
class KeyInput;
class Power;
class Remote;
class RF4CERemote;

// The devices kept while the box is in standby, used by the updater
// process: the IR and RF4CE remotes, the front-panel keypad and LEDs, and
// the power device. Distinct objects from the peripherals manager's.
class LowPower
{
public:
    explicit LowPower(CDIManager* owner);
    ~LowPower();

    LowPower(const LowPower&) = delete;
    LowPower& operator=(const LowPower&) = delete;

    // The first failure destroys the whole set (closing what was open).
    bool open();
    bool initialize();
    bool close();

    Remote* getRemote() const { return mRemote; }
    RF4CERemote* getRF4CERemote() const { return mRF4CERemote; }
    KeyInput* getRF4CEKeyInput() const;
    FrontPanel* getFrontPanel() const { return mFrontPanel; }
    Power* getPower() const { return mPower; }
    FrontPanelIndicator* getFrontPanelIndicator() const { return mFrontPanelIndicator; }

private:
    void destroyDevices();

    CDIManager* mCDI;
    Remote* mRemote;
    RF4CERemote* mRF4CERemote;
    FrontPanel* mFrontPanel;
    Power* mPower;
    FrontPanelIndicator* mFrontPanelIndicator;
};

} // namespace DirectCDI
