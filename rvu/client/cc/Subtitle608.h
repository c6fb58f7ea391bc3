#pragma once

#include "Interface608.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "pavocommon/NameValuePairs.h"

#include <cstdint>
#include <string>

namespace pavo_cc {

class CC608Middleware;

// CEA-608-coded language subtitles from the record's second group, whose
// entries carry a language index instead of a field: the entries of the
// selected language are decoded as pop-on captions, centred, in a fixed
// style (yellow, or light grey in locale 3). Control codes, and the special
// and extended characters, come twice; the second copy of a code whose
// repetition would show is skipped. It publishes the subtitle languages it
// finds as "Display.CC.AvailableCCServices".
//
// Nothing is decoded until setService names a language. A check of the
// renderer that fails on a pair is logged and the caption memories start
// afresh; nothing thrown leaves processCCData.
//
// Threads: every call on the handler's "Caption Handler" thread; no lock
// of its own.
class Subtitle608 final : public Interface608, public Tolvane::RefCount
{
public:
    Subtitle608();

    bool init(CCRenderer* renderer) override;
    void shutdown() override;
    void processCCData(const pavo_rendering::CCData& data) override;
    bool hasOddParity(uint8_t byte) override;
    void reset() override;
    void start() override;
    void stop() override;
    bool setService(CCService service) override;
    void setWindow(pavo_windowmanager::IWindow* window) override;
    // `field` is the entry's language index here.
    void handleField(uint8_t field, uint8_t b1, uint8_t b2) override;
    bool handleMRC(uint8_t b1, uint8_t b2) override;
    bool handlePreambleAddressCode(uint8_t b1, uint8_t b2) override;
    bool handleMCC(uint8_t b1, uint8_t b2) override;
    bool handleCharacters(uint8_t b1, uint8_t b2) override;
    void notifyServiceFound(uint8_t field, uint8_t b1, uint8_t b2) override;
    void setAvailableServices(const std::string& text) override;

    // The subtitle text colour after a preamble address code (kind 0) or a
    // mid-row code (kind 2): the locale's, whatever the code asks.
    void handleColorMapping(uint8_t b1, uint8_t b2, int kind);

    // For tests and tools.
    bool isRunning() const { return mRunning; }
    CCService getService() const { return mService; }
    int32_t getSelectedIndex() const { return mSelectedIndex; }
    CC608Middleware* getMiddleware() const { return mMiddleware.get(); }

private:
    ~Subtitle608() override;   // only Release() deletes; shuts down first

    static bool isPreambleAddressCode(uint8_t b1, uint8_t b2);
    static bool isMidRowCode(uint8_t b1, uint8_t b2);
    static bool isMiscellaneousCode(uint8_t b1, uint8_t b2);
    static bool isControlCode(uint8_t b1, uint8_t b2);
    bool isRepeat(uint8_t b1, uint8_t b2);
    void centreMemories();
    bool dispatch(uint8_t index, uint8_t b1, uint8_t b2, bool& failed);
    void recover();
    void noteStatistics(bool handled, uint8_t b1, uint8_t b2);

    bool mPreviousHandled = true;
    unsigned mUnhandledCount = 0;
    CCService mService = kCCServiceNone;
    int32_t mSelectedIndex = -2;        // the service minus 2: the language index decoded
    uint8_t mChannel = 1;               // of the last control code
    bool mRunning = false;
    bool mTextMode = false;
    Tolvane::SmartPtr<CCRenderer> mRenderer;
    Tolvane::SmartPtr<CC608Middleware> mMiddleware;
    int32_t mLastCode = 0;              // b1 * 256 + b2; -1 right after a skipped repeat
    NameValuePairs mAvailableServices;
};

} // namespace pavo_cc
