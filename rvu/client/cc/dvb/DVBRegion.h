#pragma once

#include "DVBObject.h"
#include "pes_packets/SubtitlingSegment.h"

#include "RenderingTypes.h"

#include "pes_packets/DvbRefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace pavo_rendering {
class IGraphicsBuffer;
class IRenderingService;
} // namespace pavo_rendering

namespace pavo_cc {

// One region of a display set: its place on the page, its description
// (the region composition), its colour tables and objects, and, once
// drawn, a CLUT-8 graphics buffer of its pixels.
//
// Threads: built on the caption handler's thread, drawn on the decoder's
// check thread once it has been queued; never both at once.
class DVBRegion : public DvbRefCount
{
public:
    // The largest region drawn, whatever the display says.
    static constexpr uint32_t kMaxWidth = 1920;
    static constexpr uint32_t kMaxHeight = 1080;

    explicit DVBRegion(DisplaySetRegion* entry);
    explicit DVBRegion(RCSPacket* rcs);

    uint8_t getRegionId() const { return mRegionId; }
    void setDisplaySetRegion(DisplaySetRegion* entry) { mEntry = entry; }
    // Appends the objects the description lists; on a region carried over
    // from the display set before, the first description of this set
    // replaces what was carried (see carriedOver).
    void setDisplaySetRegionDescription(RCSPacket* rcs);
    RCSPacket* getDisplaySetRegionDescription() const;
    RCSPacket* getDescription() const { return mDescription.get(); }   // null without a message
    // The same region for the next display set of its page: its position,
    // description, objects and their object data, colours to be defined
    // again. There it shows what it showed here until that set describes it
    // anew: then a filled region starts empty and waits for its objects'
    // data, and one not filled keeps each listed object's earlier data.
    Tolvane::SmartPtr<DVBRegion> carriedOver() const;
    void addCLUTDefinition(CDSPacket* cds);
    DVBObject* getObject(uint16_t objectId) const;
    size_t getNumberOfObjects() const { return mObjects.size(); }
    uint16_t getHorizontalPosition() const { return mEntry ? mEntry->getRegionHorizontalAddress() : 0; }
    uint16_t getVerticalPosition() const { return mEntry ? mEntry->getRegionVerticalAddress() : 0; }
    uint16_t getWidth() const { return mWidth; }
    uint16_t getHeight() const { return mHeight; }
    pavo_rendering::IGraphicsBuffer* getRegionGraphicsBuffer() const { return mGraphicsBuffer.get(); }

    // Drawing, in this order. maxWidth x maxHeight: the display's size; a
    // larger region gets no pixel buffer.
    bool initializePixelBuffer(uint32_t maxWidth = kMaxWidth, uint32_t maxHeight = kMaxHeight);
    void applyBackgroundColor();
    // The code undrawn pixels start with: the region's background code for
    // its depth when it asks to be filled, else 255.
    uint8_t getBackgroundPixelCode() const { return mBackgroundCode; }
    void fillPixelBuffer(uint8_t code);
    void serializeRegionIntoGraphicsBuffer(pavo_rendering::IRenderingService* renderingService);

    // For tests and tools: the decoded pixel codes, row after row, and the
    // colour table the graphics buffer gets.
    const std::vector<uint8_t>& pixels() const { return mPixels; }
    pavo_rendering::CLUT getAppropriateClut() const;
    static pavo_rendering::Color convertCLUTEntry(const DisplaySetCLUTEntry& entry);

private:
    ~DVBRegion() override;
    void preloadDefaultCluts();
    void drawAnObjectInPixelBuffer(DVBObject* object);
    void addDataSubBlockToPixelBuffer(const PixelDataSubBlock* block, uint16_t x, uint64_t& line);
    // A run of `length` pixels of `value` from column x of the row that
    // starts at rowStart; returns the length.
    uint64_t addPixelCodeStringToPixelBuffer(uint64_t length, uint8_t value, uint16_t x, uint64_t rowStart);
    int selectPixelMapping(uint8_t stringType) const;
    uint8_t mapPixelCode(int mode, uint8_t code) const;
    // The values of a code string type's codes in this region, made when a
    // string of that type first needs them after the map tables changed.
    const uint8_t* pixelValues(uint8_t stringType);
    void copyContentsIntoDisplayBuffer();

    uint8_t mRegionId = 0;
    Tolvane::SmartPtr<DisplaySetRegion> mEntry;
    uint16_t mHeight = 0;
    uint16_t mWidth = 0;
    Tolvane::SmartPtr<RCSPacket> mDescription;
    std::vector<Tolvane::SmartPtr<DVBObject>> mObjects;
    pavo_rendering::CLUT mClut8;
    pavo_rendering::CLUT mClut4;
    pavo_rendering::CLUT mClut2;
    uint8_t mBackgroundCode = 255;
    bool mFilled = false;
    bool mCarried = false;   // carried over, not yet described in this display set
    uint8_t mMap2To4[4] = {0x0, 0x7, 0x8, 0xF};
    uint8_t mMap2To8[4] = {0x00, 0x77, 0x88, 0xFF};
    uint8_t mMap4To8[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    uint8_t mValues[3][256];
    bool mValuesMade[3] = {false, false, false};
    std::vector<uint8_t> mPixels;
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mGraphicsBuffer;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
};

} // namespace pavo_cc
