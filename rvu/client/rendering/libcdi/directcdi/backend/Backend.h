#pragma once

#include "kz/Mutex.h"

namespace DirectCDI {

class AVMixer;
class AudioOutput;
class CDIManager;
class DENC;
class DVIHDMI;
class HDDAC;
class Outlets;
class SPDIF;

// The output back end: the composite encoder (DENC), the HD DAC, the three
// analogue outlets, the A/V mixer, the analogue audio output, the S/PDIF
// formatter and the HDMI output. It opens and initialises them in a fixed
// order (only S/PDIF and HDMI on a box without analogue outputs) and
// switches, mutes and blinds all outputs for the output service.
//
// Threads: no lock of its own; the output service does not switch outputs
// from two threads at once. Each device serialises its own requests.
class Backend
{
public:
    explicit Backend(CDIManager* owner);
    ~Backend();

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // The first device that is missing or fails to open ends it: every
    // device is then destroyed (closing what was open).
    bool open();
    bool initialize();
    void shutdown();       // shuts the HDMI output down

    // Switching has no result: a failing step is logged by its device and
    // the next step still runs. Settings sent while disabled are lost until
    // the next enable restores the devices.
    void enableAVOutputs();
    void disableAVOutputs();
    void blindAVOutputs();
    void unblindAVOutputs();
    void enableAnalogOutputs();
    void disableAnalogOutputs();

    Outlets* getOutlets() const { return mOutlets; }
    AVMixer* getAVMixer() const { return mAVMixer; }
    AudioOutput* getAudioOutput() const { return mAudioOutput; }
    SPDIF* getSPDIF() const { return mSPDIF; }
    DENC* getDENC() const { return mDENC; }
    HDDAC* getHDDAC() const { return mHDDAC; }
    DVIHDMI* getDVIHDMI() const { return mDVIHDMI; }

    // The lock that orders HDMI changes against decoding; handed on to the
    // HDMI output.
    void setDecodeHdmiMutex(Tolvane::Mutex* mutex);
    Tolvane::Mutex* getDecodeHdmiMutex() const { return mDecodeHdmiMutex; }

private:
    void destroyDevices();

    CDIManager* mOwner;
    Outlets* mOutlets;
    AVMixer* mAVMixer;
    AudioOutput* mAudioOutput;
    SPDIF* mSPDIF;
    DENC* mDENC;
    HDDAC* mHDDAC;
    DVIHDMI* mDVIHDMI;
    Tolvane::Mutex* mDecodeHdmiMutex;   // borrowed
};

} // namespace DirectCDI
