#include "DVBRegion.h"

#include "IDisplayService.h"
#include "IGraphicsBuffer.h"
#include "IRenderingService.h"

#include "kz/Log.h"

#include <algorithm>
#include <cstring>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_cc {

namespace {

const Color kTransparent{0, 0, 0, 0};

// Colour table entries are studio-range YCbCr (Y 16..235, Cb and Cr
// 16..240 about 128) and are widened to the full range: white must come
// out at 255, as the box's other captions draw it, not at 219. The factors
// are 255/219 for luma and 255/224 of the chroma weights, in 1/65536; an
// entry is converted once, when its table is defined.
const int32_t kFixedShift = 16;
const int32_t kLuma = 76309;        // 1.164
const int32_t kCrToRed = 104597;    // 1.596
const int32_t kCbToGreen = 25675;   // 0.392
const int32_t kCrToGreen = 53279;   // 0.813
const int32_t kCbToBlue = 132201;   // 2.017

uint8_t clampComponent(int32_t fixed)
{
    if (fixed <= 0)
        return 0;
    const int32_t value = (fixed + (1 << (kFixedShift - 1))) >> kFixedShift;
    return uint8_t(std::min(value, 255));
}

// length pixels of value from p. Runs of text are mostly a few pixels
// long: two stores that may overlap beat a call.
inline void fillRun(uint8_t* p, uint8_t value, uint32_t length)
{
    if (length <= 1) {
        if (length == 1)
            *p = value;
    } else if (length <= 8) {
        const uint32_t four = value * 0x01010101u;
        if (length < 4) {
            std::memcpy(p, &four, 2);
            std::memcpy(p + length - 2, &four, 2);
        } else {
            std::memcpy(p, &four, 4);
            std::memcpy(p + length - 4, &four, 4);
        }
    } else if (length <= 16) {
        const uint64_t eight = value * 0x0101010101010101ull;
        std::memcpy(p, &eight, 8);
        std::memcpy(p + length - 8, &eight, 8);
    } else {
        std::memset(p, value, length);
    }
}

Color premultiplied(const Color& c)
{
    const auto times = [&](unsigned v) { return uint8_t((v * c.alpha + 127) / 255); };
    return Color{c.alpha, times(c.red), times(c.green), times(c.blue)};
}

} // namespace

DVBRegion::DVBRegion(DisplaySetRegion* entry) : mEntry(entry)
{
    if (entry)
        mRegionId = entry->getRegionId();
    preloadDefaultCluts();
}

DVBRegion::DVBRegion(RCSPacket* rcs)
{
    if (rcs)
        mRegionId = rcs->getRegionId();
    preloadDefaultCluts();
    setDisplaySetRegionDescription(rcs);
}

DVBRegion::~DVBRegion()
{
    if (mGraphicsBuffer)
        mGraphicsBuffer->clear();
}

// The tables a stream may leave undefined, so that a region that only
// defines some entries still shows the others in their agreed colours.
namespace {

struct DefaultCluts {
    CLUT clut2, clut4, clut8;
    DefaultCluts();
};

DefaultCluts::DefaultCluts()
{
    for (unsigned i = 0; i < 256; ++i) {
        clut2[i] = kTransparent;
        clut4[i] = kTransparent;
    }
    clut2[1] = Color{255, 255, 255, 255};
    clut2[2] = Color{255, 0, 0, 0};
    clut2[3] = Color{255, 127, 127, 127};
    for (unsigned i = 1; i < 16; ++i) {
        const uint8_t level = (i & 8) ? 127 : 255;
        clut4[i] = Color{255, uint8_t((i & 1) ? level : 0), uint8_t((i & 2) ? level : 0),
                          uint8_t((i & 4) ? level : 0)};
    }
    clut8[0] = kTransparent;
    for (unsigned i = 1; i < 256; ++i) {
        auto part = [i](unsigned low, unsigned high, unsigned lowValue, unsigned highValue) {
            return ((i & low) ? lowValue : 0) + ((i & high) ? highValue : 0);
        };
        unsigned r, g, b, alpha = 255;
        if (i < 8) {
            r = (i & 1) ? 255 : 0;
            g = (i & 2) ? 255 : 0;
            b = (i & 4) ? 255 : 0;
            alpha = 64;   // 75 % transparent
        } else {
            switch (i & 0x88) {
            case 0x00:
                r = part(0x01, 0x10, 85, 170);
                g = part(0x02, 0x20, 85, 170);
                b = part(0x04, 0x40, 85, 170);
                break;
            case 0x08:
                r = part(0x01, 0x10, 85, 170);
                g = part(0x02, 0x20, 85, 170);
                b = part(0x04, 0x40, 85, 170);
                alpha = 128;   // 50 % transparent
                break;
            case 0x80:
                r = 127 + part(0x01, 0x10, 43, 85);
                g = 127 + part(0x02, 0x20, 43, 85);
                b = 127 + part(0x04, 0x40, 43, 85);
                break;
            default:
                r = part(0x01, 0x10, 43, 85);
                g = part(0x02, 0x20, 43, 85);
                b = part(0x04, 0x40, 43, 85);
                break;
            }
        }
        clut8[i] = Color{uint8_t(alpha), uint8_t(r), uint8_t(g), uint8_t(b)};
    }
}

} // namespace

// Built once: every region starts from them.
void DVBRegion::preloadDefaultCluts()
{
    static const DefaultCluts defaults;
    mClut2 = defaults.clut2;
    mClut4 = defaults.clut4;
    mClut8 = defaults.clut8;
}

void DVBRegion::setDisplaySetRegionDescription(RCSPacket* rcs)
{
    if (!rcs) {
        KZ_LOG(0, "SET DISPLAY REGION RECEIVED A NULL RCS PACKET");
        return;
    }
    std::vector<Tolvane::SmartPtr<DVBObject>> carried;
    if (mCarried) {
        mCarried = false;
        carried.swap(mObjects);
        // The colours were those of the earlier table: they are defined again.
        if (mDescription && mDescription->getClutId() != rcs->getClutId())
            preloadDefaultCluts();
    }
    mDescription = rcs;
    applyBackgroundColor();
    const bool keepData = !rcs->getRegionFillFlag();
    for (size_t i = 0; i < rcs->getNumberOfObjects(); ++i) {
        DisplaySetObject* entry = rcs->getObjectAt(i);
        Tolvane::SmartPtr<DVBObject> object = new DVBObject(entry);
        if (keepData) {
            auto same = std::find_if(carried.begin(), carried.end(), [entry](const Tolvane::SmartPtr<DVBObject>& o) {
                return o->getObjectId() == entry->getObjectId();
            });
            if (same != carried.end())
                object->setODSPacket((*same)->getODSPacket());
        }
        mObjects.push_back(object);
    }
}

Tolvane::SmartPtr<DVBRegion> DVBRegion::carriedOver() const
{
    Tolvane::SmartPtr<DVBRegion> region = new DVBRegion(mEntry.get());
    region->mRegionId = mRegionId;
    region->mDescription = mDescription;
    region->mCarried = true;
    if (mDescription)
        region->applyBackgroundColor();
    region->mObjects.reserve(mObjects.size());
    for (const auto& object : mObjects) {
        Tolvane::SmartPtr<DVBObject> copy = new DVBObject(object->getDisplaySetObject());
        copy->setODSPacket(object->getODSPacket());
        region->mObjects.push_back(copy);
    }
    return region;
}

RCSPacket* DVBRegion::getDisplaySetRegionDescription() const
{
    if (!mDescription)
        KZ_LOG(0, "Returning NULL displaySetRegionDescription...");
    return mDescription.get();
}

Color DVBRegion::convertCLUTEntry(const DisplaySetCLUTEntry& entry)
{
    if (entry.getYValue() == 0)
        return kTransparent;
    // A reduced-range entry carries the top bits of each value (Y 6, Cr and
    // Cb 4, T 2): taken as they are, its white would draw nearly black.
    const bool full = entry.getFullRangeFlag();
    const int32_t yValue = full ? entry.getYValue() : entry.getYValue() << 2;
    const int32_t crValue = full ? entry.getCrValue() : entry.getCrValue() << 4;
    const int32_t cbValue = full ? entry.getCbValue() : entry.getCbValue() << 4;
    const int32_t tValue = full ? entry.getTValue() : entry.getTValue() << 6;
    const int32_t y = kLuma * (yValue - 16);
    const int32_t cr = crValue - 128;
    const int32_t cb = cbValue - 128;
    Color color;
    color.alpha = uint8_t(255 - tValue);
    color.red = clampComponent(y + kCrToRed * cr);
    color.green = clampComponent(y - kCbToGreen * cb - kCrToGreen * cr);
    color.blue = clampComponent(y + kCbToBlue * cb);
    return color;
}

void DVBRegion::addCLUTDefinition(CDSPacket* cds)
{
    if (!cds)
        return;
    for (size_t i = 0; i < cds->getNumberOfEntries(); ++i) {
        const DisplaySetCLUTEntry* entry = cds->getEntryAt(i);
        CLUT* table = entry->getTwoBitEntryClutFlag()    ? &mClut2
                      : entry->getFourBitEntryClutFlag()  ? &mClut4
                      : entry->getEightBitEntryClutFlag() ? &mClut8
                                                          : nullptr;
        if (table)
            (*table)[entry->getClutEntryId()] = convertCLUTEntry(*entry);
    }
}

DVBObject* DVBRegion::getObject(uint16_t objectId) const
{
    for (const auto& object : mObjects) {
        if (object->getObjectId() == objectId)
            return object.get();
    }
    return nullptr;
}

bool DVBRegion::initializePixelBuffer(uint32_t maxWidth, uint32_t maxHeight)
{
    if (!mDescription) {
        KZ_LOG(0, "ATTEMPT TO INIT REGION PIXEL BUFFER WITH NO RCSPacket");
        return false;
    }
    const uint32_t width = mDescription->getRegionWidth();
    const uint32_t height = mDescription->getRegionHeight();
    // Refused before anything is allocated: a region may not be larger than
    // its display, nor than the largest plane.
    if (width > std::min(maxWidth, kMaxWidth) || height > std::min(maxHeight, kMaxHeight)) {
        KZ_LOG(0, "Region %u of %ux%u is larger than its display %ux%u", unsigned(mRegionId), width, height,
               maxWidth, maxHeight);
        mWidth = mHeight = 0;
        mPixels.clear();
        return false;
    }
    mWidth = uint16_t(width);
    mHeight = uint16_t(height);
    mPixels.assign(uint64_t(width) * height, 255);
    // Map tables that an earlier drawing changed start again from the defaults.
    static const uint8_t k2To4[4] = {0x0, 0x7, 0x8, 0xF};
    static const uint8_t k2To8[4] = {0x00, 0x77, 0x88, 0xFF};
    std::memcpy(mMap2To4, k2To4, sizeof mMap2To4);
    std::memcpy(mMap2To8, k2To8, sizeof mMap2To8);
    for (unsigned i = 0; i < 16; ++i)
        mMap4To8[i] = uint8_t(i * 0x11);
    std::fill(std::begin(mValuesMade), std::end(mValuesMade), false);
    return true;
}

void DVBRegion::applyBackgroundColor()
{
    if (!mDescription) {
        KZ_LOG(0, "RCS PACKET WAS NOT YET RECEIVED FOR THE REGION ID %d RETURNING", int(mRegionId));
        return;
    }
    mBackgroundCode = 255;
    mFilled = false;
    const uint8_t compatibility = mDescription->getRegionLevelOfCompatibility();
    const uint8_t depth = mDescription->getRegionDepth();
    if (compatibility > depth || !mDescription->getRegionFillFlag())
        return;
    // The background lives in the pixel codes, not under them: every pixel
    // of the region is copied over whatever the buffer held, and the code
    // must index the same table as the region's own pixels.
    mFilled = depth >= 1 && depth <= 3;
    if (depth == 1)
        mBackgroundCode = mDescription->getRegion2BitPixelCode();
    else if (depth == 2)
        mBackgroundCode = mDescription->getRegion4BitPixelCode();
    else if (depth == 3)
        mBackgroundCode = mDescription->getRegion8BitPixelCode();
}

void DVBRegion::fillPixelBuffer(uint8_t code)
{
    std::fill(mPixels.begin(), mPixels.end(), code);
}

void DVBRegion::serializeRegionIntoGraphicsBuffer(IRenderingService* renderingService)
{
    mRenderingService = renderingService;
    if (mPixels.empty())
        return;
    for (const auto& object : mObjects)
        drawAnObjectInPixelBuffer(object.get());
    // A filled region shows even with nothing drawn in it.
    if (!mObjects.empty() || mFilled)
        copyContentsIntoDisplayBuffer();
}

void DVBRegion::drawAnObjectInPixelBuffer(DVBObject* object)
{
    if (!object) {
        KZ_LOG(0, "DVBObject is NULL in DVBRegion::drawAnObjectInPixelBuffer - Aborting");
        return;
    }
    DisplaySetObject* entry = object->getDisplaySetObject();
    if (!entry) {
        KZ_LOG(0, "DisplaySetObject is NULL in DVBRegion::drawAnObjectInPixelBuffer - Aborting");
        return;
    }
    ODSPacket* ods = object->getODSPacket();
    if (!ods) {
        KZ_LOG(0, "ODSPacket missing");
        return;
    }
    const uint16_t x = entry->getObjectHorizontalPosition();
    uint64_t topLine = entry->getObjectVerticalPosition();
    uint64_t bottomLine = topLine + 1;
    const size_t top = ods->getNumberOfTopFieldDataBlocks();
    const size_t bottom = ods->getNumberOfBottomFieldDataBlocks();
    // Each field on its own lines, all of it: the two fields' sub-blocks do
    // not pair up, as an encoder leaves a stuffing byte wherever a line's
    // string happens to end inside a byte.
    for (size_t i = 0; i < top; ++i)
        addDataSubBlockToPixelBuffer(ods->getTopFieldDataBlockAt(i), x, topLine);
    // An object without a bottom field repeats its top field there.
    if (bottom == 0) {
        for (size_t i = 0; i < top; ++i)
            addDataSubBlockToPixelBuffer(ods->getTopFieldDataBlockAt(i), x, bottomLine);
    } else {
        for (size_t i = 0; i < bottom; ++i)
            addDataSubBlockToPixelBuffer(ods->getBottomFieldDataBlockAt(i), x, bottomLine);
    }
}

void DVBRegion::addDataSubBlockToPixelBuffer(const PixelDataSubBlock* block, uint16_t x, uint64_t& line)
{
    if (!block) {
        KZ_LOG(0, "subBlock is NULL");
        return;
    }
    const uint8_t compatibility = mDescription->getRegionLevelOfCompatibility();
    const uint8_t depth = mDescription->getRegionDepth();
    if (compatibility > depth)
        return;
    if (block->getDataType() == PixelDataSubBlock::kEndOfLine) {
        line += 2;
        return;
    }
    if (!block->isCodeString()) {
        if (const uint8_t* table = block->getTwoToFourBitMapTable())
            std::memcpy(mMap2To4, table, sizeof mMap2To4);
        else if (const uint8_t* table = block->getTwoToEightBitMapTable())
            std::memcpy(mMap2To8, table, sizeof mMap2To8);
        else if (const uint8_t* table = block->getFourToEightBitMapTable())
            std::memcpy(mMap4To8, table, sizeof mMap4To8);
        else
            return;   // stuffing between strings
        std::fill(std::begin(mValuesMade), std::end(mValuesMade), false);
        return;
    }
    // Every run of a string has the string's type: one mapping for all,
    // looked up by code.
    const uint8_t stringType =
        uint8_t(block->getDataType() - PixelDataSubBlock::kTwoBitCodeString + PixelCodeString::kTwoBit);
    const uint8_t* const values = pixelValues(stringType);
    const unsigned codes = stringType == PixelCodeString::kTwoBit    ? 4
                           : stringType == PixelCodeString::kFourBit ? 16
                                                                     : 256;
    const uint64_t size = mPixels.size();
    const uint64_t rowStart = uint64_t(mWidth) * line;
    // A run that ends by this column stays inside the buffer and short of
    // the column's 16-bit wrap: one compare a run.
    const uint32_t columnLimit = rowStart < size ? uint32_t(std::min<uint64_t>(size - rowStart, 65536)) : 0;
    uint8_t* const row = mPixels.data() + (rowStart < size ? rowStart : 0);
    const unsigned mask = codes - 1;
    uint32_t column = x;
    block->forEachCodeRun([&](uint32_t length, uint8_t code) {
        const uint8_t value = values[code & mask];
        if (column + length <= columnLimit) {
            fillRun(row + column, value, length);
            column = (column + length) & 0xFFFF;
            return;
        }
        column = uint16_t(column + addPixelCodeStringToPixelBuffer(length, value, uint16_t(column), rowStart));
    });
}

const uint8_t* DVBRegion::pixelValues(uint8_t stringType)
{
    const unsigned type = stringType - PixelCodeString::kTwoBit;
    uint8_t* const values = mValues[type];
    if (!mValuesMade[type]) {
        const int mode = selectPixelMapping(stringType);
        const unsigned codes = type == 0 ? 4 : type == 1 ? 16 : 256;
        for (unsigned code = 0; code < codes; ++code)
            values[code] = mapPixelCode(mode, uint8_t(code));
        mValuesMade[type] = true;
    }
    return values;
}

int DVBRegion::selectPixelMapping(uint8_t stringType) const
{
    static const int kModes[3][3] = {{1, 2, 3}, {5, 1, 4}, {6, 7, 1}};
    const uint8_t depth = mDescription->getRegionDepth();
    if (depth < 1 || depth > 3 || stringType < PixelCodeString::kTwoBit || stringType > PixelCodeString::kEightBit)
        return 0;
    return kModes[depth - 1][stringType - PixelCodeString::kTwoBit];
}

uint8_t DVBRegion::mapPixelCode(int mode, uint8_t code) const
{
    switch (mode) {
    case 1:
        return code;
    case 2:
    case 3:
        return uint8_t((code & 7) | ((code & 8) ? 2 : 0));
    case 4:
        return code & 0x0F;
    case 5:
        return mMap2To4[code & 3];
    case 6:
        return mMap2To8[code & 3];
    case 7:
        return mMap4To8[code & 0x0F];
    default:
        return 255;
    }
}

uint64_t DVBRegion::addPixelCodeStringToPixelBuffer(uint64_t length, uint8_t value, uint16_t x, uint64_t rowStart)
{
    const uint64_t size = mPixels.size();
    // Rows run on into the next; the column wraps at 16 bits; the buffer's
    // end stops the run.
    uint64_t done = 0;
    while (done < length) {
        const uint64_t column = uint16_t(x + done);
        const uint64_t index = column + rowStart;
        if (index >= size) {
            KZ_LOG(0, "Drawing pixel out of bounds");
            break;
        }
        const uint64_t n = std::min<uint64_t>({length - done, size - index, 65536 - column});
        std::memset(mPixels.data() + index, value, n);
        done += n;
    }
    return length;
}

CLUT DVBRegion::getAppropriateClut() const
{
    CLUT clut;
    for (unsigned i = 0; i < 256; ++i)
        clut[i] = kTransparent;
    if (!mDescription)
        return clut;
    const uint8_t compatibility = mDescription->getRegionLevelOfCompatibility();
    switch (mDescription->getRegionDepth()) {
    case 1:
        if (compatibility != 2 && compatibility != 3)
            clut = mClut2;
        break;
    case 2:
        if (compatibility != 3)
            clut = mClut4;
        break;
    case 3:
        clut = mClut8;
        break;
    default:
        break;
    }
    return clut;
}

void DVBRegion::copyContentsIntoDisplayBuffer()
{
    if (mWidth < 1 || mHeight < 1 || mWidth > kMaxWidth || mHeight > kMaxHeight)
        return;
    if (!mRenderingService) {
        KZ_LOG(0, "RenderingService is NULL.  Cannot get DisplayService.  Aborting.");
        return;
    }
    IDisplayService* display = mRenderingService->getDisplayService();
    if (!display) {
        KZ_LOG(0, "IDisplayService is NULL");
        return;
    }
    if (mGraphicsBuffer)
        mGraphicsBuffer->clear();
    mGraphicsBuffer = display->allocateGfxBuffer(RectSize{mWidth, mHeight}, PixelFormatEnum::kPixelFormatCLUT8);
    if (!mGraphicsBuffer) {
        KZ_LOG(0, "mRegionGraphicsBuffer IS NULL.  Could not allocate graphics buffer, aborting.");
        return;
    }
    // The tables hold colours as the stream defines them, unmultiplied;
    // a graphics buffer's table is premultiplied like every other pixel the
    // blitter and the screen lay over the video.
    CLUT clut = getAppropriateClut();
    for (Color& c : clut.entries)
        c = premultiplied(c);
    uint8_t* pixels = nullptr;
    uint32_t pitch = 0;
    if (!mGraphicsBuffer->lockBuffer(pixels, pitch) || !pixels || pitch < mWidth) {
        KZ_LOG(0, "Couldn't lock buffer - aborting");
        return;
    }
    for (uint32_t row = 0; row < mHeight; ++row)
        std::memcpy(pixels + uint64_t(row) * pitch, mPixels.data() + uint64_t(row) * mWidth, mWidth);
    mGraphicsBuffer->setCLUT(clut);
    mGraphicsBuffer->unlockBuffer();
}

} // namespace pavo_cc
