#pragma once

#include "GridPoint.h"
#include "ISbtvdDecoder.h"

#include "RenderingTypes.h"

#include "kz/CircularBuffer.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <memory>

namespace pavo_cc {

class CCRenderer;

typedef uint16_t unicode_t;

enum LockingShift : uint32_t {
    kLockingShift1 = 14,   // LS1
    kLockingShift0 = 15,   // LS0
};

enum SingleShift : uint32_t {
    kSingleShiftNone = 0,
    kSingleShift2 = 1,   // the Latin set for one character
    kSingleShift3 = 2,   // the special set for one character
};

enum FontSize : uint32_t {
    kFontSizeSmall = 97,
    kFontSizeMiddle = 98,
    kFontSizeNormal = 99,
};

struct SBTVD_DebugData {
    uint32_t singleShift;
    uint32_t glInvocation;
    uint32_t grInvocation;
    uint32_t writingMode;
    uint32_t fontSize;
    pavo_rendering::Color foreground;
    pavo_rendering::Color background;
};

struct SBTVD_CSIDebugData {
    bool italics;
    uint32_t formatSize[2];
    uint32_t coordinatePosition[2];
};

// The ISDB-Tb caption decoder: PES packets of the caption PID carry data
// groups, a caption statement carries one data unit, and a statement body
// is 8-bit text mixed with C0 and C1 control functions. Text goes to the
// caption renderer's buffer 0, 54 columns by 15 rows; while the decoder
// runs, the renderer's grid is 54 x 15 too, so that wraps, cursor moves and
// drawing agree.
//
// A control function cut by the end of a statement body waits in a
// carry-over of 512 bytes for the next body. One that cannot complete even
// with the carry-over full loses its first byte, and decoding goes on from
// the byte after it.
//
// A failed check of the renderer on a PES packet is logged and the decoder
// starts afresh (still running); nothing thrown leaves handleData.
//
// Threads: every call on the handler's "Caption Handler" thread, after
// construction, init and setWindow by the caption manager; no lock.
class SBTVD final : public ISbtvdDecoder
{
public:
    static constexpr uint32_t kColumns = 54;
    static constexpr uint32_t kRows = 15;
    static constexpr int kCarryOverSize = 512;
    static constexpr int kPesHeaderSize = 35;

    // The character tables' markers.
    static constexpr unicode_t kNoCharacter = 0xE000;
    static constexpr unicode_t kC0Code = 0xE001;
    static constexpr unicode_t kC1Code = 0xE002;

    // A time value of TIME's time mode; parsed, never used.
    struct TimeValue {
        uint32_t numbers[4];
        uint32_t count;
        uint8_t finalByte;
    };

    explicit SBTVD(bool debug);

    bool init(CCRenderer* renderer);
    void setWindow(pavo_windowmanager::IWindow* window) override;
    void start() override;
    void stop() override;
    void reset() override;
    void shutdown() override;
    int handleData(uint8_t* data, int length) override;

    SBTVD_DebugData getDebugData() const;
    SBTVD_CSIDebugData getCSIDebugData() const;

    // For tests and tools.
    bool isRunning() const { return mRunning; }
    int carriedBytes() const { return mCarryOver.getLength(); }
    uint8_t undrawnCount() const { return mUndrawnCount; }
    // The debug record's bytes (two per drawn character), oldest first.
    int copyDebugRecord(uint8_t* dest, int length) const;

    // The steps of handleData.
    int handlePesPacket(uint8_t* packet, int length);
    void handleCaptionDataGroup(const uint8_t* group, int length);
    void handleCaptionStatementData(const uint8_t* statement, int length);
    void handleDataUnit(const uint8_t* unit, int length);
    void handleStatementBody(const uint8_t* data, int length);
    uint32_t handleCurrentArgs(const uint8_t* data, uint32_t length);
    void addCharacter(unicode_t character, uint8_t code);

private:
    ~SBTVD() override;   // only Release() deletes

    void initCharacterMappings();
    unicode_t glCharacter(uint8_t code);
    unicode_t grCharacter(uint8_t code) const;
    void drawCharacter(unicode_t character, uint8_t code, uint32_t count);
    // The decoder state back to its start values, without touching the
    // renderer (after a renderer failure).
    void resetState();
    // After a failed renderer check: the state afresh, buffer 0 cleared.
    void recoverFromFailure();

    // Control functions: each moves position past what it consumed and
    // returns false, position unchanged, when it needs more bytes.
    bool handleC0ControlCode(const uint8_t* data, uint32_t length, uint32_t& position);
    bool handleC1ControlCode(const uint8_t* data, uint32_t length, uint32_t& position);
    static bool areParametersMissing(uint32_t length, uint32_t needed, uint32_t& position);
    bool handleEscape(const uint8_t* data, uint32_t length, uint32_t& position);
    bool handleControlSequence(const uint8_t* data, uint32_t length, uint32_t& position);
    bool handleMacroCommand(const uint8_t* data, uint32_t length, uint32_t& position);
    bool handleTimeControls(const uint8_t* data, uint32_t length, uint32_t& position);
    bool hasValidTime(const uint8_t* data, uint32_t length, TimeValue& value, uint32_t& consumed);
    void handleSetWritingFormat(const uint8_t* params, uint32_t count);
    void handleActiveCoordinatePositionSet(const uint8_t* params, uint32_t count);
    void handleModifyFont(uint8_t parameter);
    void handleForegroundColor(const pavo_rendering::Color& color);
    void handleFontSize(uint32_t size);
    void handleCharacterSizeControls(uint8_t parameter);
    void handleRepeatCharacter(uint8_t parameter);
    void handleWritingModeMod(uint8_t parameter);

    void handleActivePositionBackward();
    void handleActivePositionForward() { moveForward(1); }
    void handleActivePositionDown();
    void handleActivePositionUp();
    void handleActivePositionReturn();
    void handleClearScreen();
    void handleCancel();
    void handleActivePositionSet(uint8_t p1, uint8_t p2);

    void moveForward(uint8_t n);
    void moveReturn(GridPoint& cursor, uint32_t rows);
    void moveUp(GridPoint& cursor, uint32_t rows);
    void moveDown(uint32_t row);
    // The renderer's grid (C and R); 54 x 15 without one.
    void globalSize(uint32_t& columns, uint32_t& rows);

    Tolvane::SmartPtr<CCRenderer> mCCRenderer;
    bool mRunning = false;
    Tolvane::CircularBuffer mCarryOver{kCarryOverSize};
    uint8_t mWork[kCarryOverSize];
    const bool mDebug;
    std::unique_ptr<Tolvane::CircularBuffer> mDebugRecord;
    uint8_t mUndrawnCount = 0;

    uint32_t mGLInvocation = kLockingShift0;
    uint32_t mGRInvocation = 1;
    uint32_t mSingleShift = kSingleShiftNone;
    uint8_t mRepeatCharacter = 0;
    bool mRepeatToEndOfLine = false;
    uint32_t mWritingMode = 0;
    uint32_t mFontSize = kFontSizeNormal;
    bool mLining = false;
    bool mItalics = false;
    pavo_rendering::Color mForeground{255, 235, 235, 235};
    pavo_rendering::Color mBackground{0, 0, 0, 0};
    uint32_t mFormatSize[2] = {0, 0};
    uint32_t mCoordinatePosition[2] = {0, 0};

    bool mMappingsBuilt = false;
    unicode_t mLatin[256];
    unicode_t mSpecial[256];
    unicode_t mAlphanumeric[256];
};

} // namespace pavo_cc
