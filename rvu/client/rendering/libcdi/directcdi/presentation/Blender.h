#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_blender.h"
#include "kz/Vector.h"

namespace DirectCDI {

// A blender ("/dev/vaz/blender<n>"): composes the surfaces of its z-list
// over its background colour into one output picture. The z-list holds
// surface indices in the order the driver defines; its length is the
// blender's maximum, unused entries 255.
//
// Threads: any. Every operation but waitVSync holds the device lock;
// lockZlist holds it across a caller's read, change and set of the z-list.
class Blender : public Device
{
public:
    Blender();                       // the node's index is given to open()
    ~Blender() override;

    // Reads the capabilities, then canvas 720 x 480, z-list {1} and
    // background colour 0; the result of the last step.
    bool initialize();
    bool setCanvasDimensions(uint32_t width, uint32_t height);
    bool setBackgroundColor(uint32_t colour);
    bool setZList(const Tolvane::vector<unsigned char>& list);
    bool getZList(Tolvane::vector<unsigned char>& list);   // a copy of the stored list
    bool waitVSync(int value);       // without the device lock: never blocks other calls
    bool set3DVideoMode(uint32_t mode);     // 1 to 64
    bool set3DGraphicMode(uint32_t mode);   // 1 to 4
    void lockZlist() { mLock.Lock(); }
    void unlockZlist() { mLock.Unlock(); }

    uint8_t getMaxZListEntries() const;

private:
    bool set3DMode(unsigned long request, uint32_t mode, uint32_t highest);

    Tolvane::vector<unsigned char> mZList;
    BlenderCaps_cdi mCaps;
};

} // namespace DirectCDI
