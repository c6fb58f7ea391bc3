#pragma once

#include "GridPoint.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>

namespace pavo_cc {

class CCRenderer;

// The CEA-608 caption modes on the caption renderer's buffers: pop-on
// loads a hidden memory and swaps it in on End Of Caption, roll-up writes
// the bottom row of a window of 2 to 4 rows that moves up on each line
// break, paint-on writes straight onto the screen. Every grid is 42
// columns wide; pop-on and paint-on memories cover all 15 rows.
//
// Until a mode is chosen, and after reset, only setMode, setRollupDepth
// and reset do anything.
//
// Threads: the decoder's ("Caption Handler"); the renderer serialises what
// its own idle time-out does to the same buffers.
class CC608Middleware final : public Tolvane::RefCount
{
public:
    enum RenderMode : int32_t { NONE = 0, ROLL_UP = 1, POP_ON = 2, PAINT_ON = 3 };

    static constexpr uint8_t kNoBuffer = 255;
    static constexpr uint32_t kColumns = 42;
    static constexpr uint32_t kRows = 15;

    explicit CC608Middleware(CCRenderer* renderer);   // reference held

    // A new mode starts on empty memories; the same mode again does nothing.
    void setMode(RenderMode mode);
    // Roll-up only: another depth makes the window anew, empty.
    void setRollupDepth(uint32_t rows);
    // In roll-up the row names the window's bottom line: another row than
    // now moves the window there, empty.
    void setCursorPosition(GridPoint point);
    void offsetCursorPosition(GridPoint delta);
    void addCharacter(wchar_t character);
    void backspace();
    void newline();
    void deleteToEndOfRow();
    void clearDisplay();
    void clearOffscreenDisplay();
    void clearAll();
    // End Of Caption in pop-on: the loaded memory is shown, the shown one
    // becomes the one to load.
    void swapDisplays();
    void reset();
    void dumpState();

    RenderMode getMode() const { return mMode; }
    uint8_t getRollUpDepth() const { return mRollUpDepth; }
    uint8_t getBaseRow() const { return mBaseRow; }
    uint8_t getDisplayBuffer() const { return mDisplayBuffer; }
    uint8_t getOffscreenBuffer() const { return mOffscreenBuffer; }

private:
    ~CC608Middleware() override;   // only Release() deletes

    static uint8_t bit(uint8_t id) { return id < 8 ? uint8_t(1u << id) : 0; }
    void preparePopOn();
    void prepareRollUp();
    void preparePaintOn();

    RenderMode mMode = NONE;
    Tolvane::SmartPtr<CCRenderer> mRenderer;
    uint8_t mRollUpDepth = 0;
    uint8_t mBaseRow = 1;
    uint8_t mOffscreenBuffer = kNoBuffer;
    uint8_t mDisplayBuffer = kNoBuffer;
};

} // namespace pavo_cc
