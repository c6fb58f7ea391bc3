#pragma once

namespace DirectCDI {

class CDIManager;
class ContigMem;
class FrontPanel;
class FrontPanelIndicator;
class KeyInput;
class Remote;
class RF4CERemote;
class TempSensor;
class VersionInfo;

// The small devices of the client application: contiguous memory, the IR
// and RF4CE remotes, the front-panel keypad and LEDs, the version text and
// the temperature sensor. Opened, initialised and shut down in a fixed
// order on the rendering service's thread; holds no lock of its own.
class Peripherals
{
public:
    explicit Peripherals(CDIManager* owner);
    ~Peripherals();

    Peripherals(const Peripherals&) = delete;
    Peripherals& operator=(const Peripherals&) = delete;

    // The first device that is missing or fails to open ends it: every
    // device is then destroyed (closing what was open).
    bool open();
    bool initialize();
    void shutdown();

    ContigMem* getContigMem() const { return mContigMem; }
    Remote* getRemote() const { return mRemote; }
    RF4CERemote* getRF4CERemote() const { return mRF4CERemote; }
    KeyInput* getRF4CEKeyInput() const;   // the RF4CE remote as a key source
    FrontPanel* getFrontPanel() const { return mFrontPanel; }
    VersionInfo* getVersionInfo() const { return mVersionInfo; }
    TempSensor* getTempSensor() const { return mTempSensor; }
    FrontPanelIndicator* getFrontPanelIndicator() const { return mFrontPanelIndicator; }

private:
    void destroyDevices();

    CDIManager* mCDI;
    ContigMem* mContigMem;
    Remote* mRemote;
    RF4CERemote* mRF4CERemote;
    FrontPanel* mFrontPanel;
    VersionInfo* mVersionInfo;
    TempSensor* mTempSensor;
    FrontPanelIndicator* mFrontPanelIndicator;
};

} // namespace DirectCDI
