#pragma once

#include "Interface608.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "pavocommon/NameValuePairs.h"

#include <array>
#include <cstdint>
#include <string>

namespace pavo_cc {

class CC608Middleware;

// The CEA-608 closed-caption decoder: takes the byte pairs of the selected
// field and data channel (CC1 to CC4), skips extended data services and
// the text services, and turns control codes and characters into caption
// modes and text on the caption renderer. Control codes, and the special
// and extended characters, come twice; the second copy of a code whose
// repetition would show is skipped. It also notes which caption channels
// the stream carries and publishes them as "Display.CC.AvailableCCServices".
//
// A check of the renderer that fails on a pair is logged with the recent
// pairs, and the caption memories start afresh; nothing thrown leaves
// processCCData.
//
// Threads: every call on the handler's "Caption Handler" thread; no lock
// of its own.
class CC608 final : public Interface608, public Tolvane::RefCount
{
public:
    CC608();

    bool init(CCRenderer* renderer) override;
    void shutdown() override;
    void processCCData(const pavo_rendering::CCData& data) override;
    bool hasOddParity(uint8_t byte) override;
    void reset() override;
    void start() override;
    void stop() override;
    bool setService(CCService service) override;
    void setWindow(pavo_windowmanager::IWindow* window) override;
    void handleField(uint8_t field, uint8_t b1, uint8_t b2) override;
    bool handleMRC(uint8_t b1, uint8_t b2) override;
    bool handlePreambleAddressCode(uint8_t b1, uint8_t b2) override;
    bool handleMCC(uint8_t b1, uint8_t b2) override;
    bool handleCharacters(uint8_t b1, uint8_t b2) override;
    void notifyServiceFound(uint8_t field, uint8_t b1, uint8_t b2) override;

    void setAvailableServices(const std::string& text) override;
    // Empties the pair history into the log.
    void dumpHistory();

    // For tests and tools.
    bool isRunning() const { return mRunning; }
    CCService getService() const { return mService; }
    CC608Middleware* getMiddleware() const { return mMiddleware.get(); }

    static constexpr int kHistoryPairs = 50;

private:
    ~CC608() override;   // only Release() deletes

    // The pair is of one of the control-code kinds.
    static bool isPreambleAddressCode(uint8_t b1, uint8_t b2);
    static bool isMidRowCode(uint8_t b1, uint8_t b2);
    static bool isMiscellaneousCode(uint8_t b1, uint8_t b2);
    static bool isControlCode(uint8_t b1, uint8_t b2);
    // The data channel is the one the service shows.
    bool isSelectedChannel(uint8_t channel) const;
    // Second copy of the last code: skipped, and the copy after it acts.
    bool isRepeat(uint8_t b1, uint8_t b2);
    // Runs the handlers of one pair; false when none took it. A renderer
    // check that fails is logged and the memories start afresh.
    bool dispatch(uint8_t b1, uint8_t b2, bool& failed);
    void recover();
    void recoverFromAnything();
    void noteStatistics(bool handled, uint8_t b1, uint8_t b2);

    // The last pairs decoded, the oldest overwritten: a plain ring, as only
    // the decoder's own thread writes and dumps it.
    std::array<std::array<uint8_t, 2>, kHistoryPairs> mHistory{};
    int mHistoryNext = 0;               // where the next pair goes
    int mHistoryCount = 0;
    bool mPreviousHandled = true;
    int mUnhandledCount = 0;
    CCService mService = kCCServiceCC1;
    uint8_t mChannel = 1;               // of the last control code
    bool mRunning = false;
    bool mXdsMode = false;              // field 2 is inside an XDS packet
    bool mTextMode = false;             // text services: nothing shown
    Tolvane::SmartPtr<CCRenderer> mRenderer;
    Tolvane::SmartPtr<CC608Middleware> mMiddleware;
    int32_t mLastCode = 0;              // b1 * 256 + b2; -1 right after a skipped repeat
    NameValuePairs mAvailableServices;
    uint8_t mAvailableKeys = 0;         // bits of the channel keys, then the language keys, it holds
    // The channel key whose text was published last from the present
    // availableServices (locale 0 only); -1 when none was.
    int mPublishedKey = -1;
};

} // namespace pavo_cc
