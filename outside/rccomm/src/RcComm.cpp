/*
 * Builds the command frames for a remote, sends them through the application's
 * ueic_transport_sendCommand, and turns each answer into a status code. The ueic_rccomm functions
 * first log their name, then check their arguments where they have checks, and pass each frame to
 * exchange. The log is the only state kept between calls, and its lock is not held while a frame
 * is being sent.
 */
#include "rccomm/RcCommLog.h"
#include "rccomm/rccomm.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kAnswerMax = 1040;

struct Log {
    std::mutex lock;
    std::vector<std::string> calls;
};

Log& log()
{
    static Log* const l = new Log();
    return *l;
}

// Runs before any argument check, so refused calls are logged as well. Beyond 10000 entries the
// oldest makes room.
void note(const char* call)
{
    Log& l = log();
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.calls.size() >= 10000)
        l.calls.erase(l.calls.begin());
    l.calls.push_back(call);
}

// Sends one frame and waits for its answer; frame must hold at least the command byte, which the
// acknowledgement is compared with.
int32_t exchange(std::vector<uint8_t> frame)
{
    uint8_t answer[kAnswerMax] = {};
    const int length = ueic_transport_sendCommand(frame.data(), static_cast<int>(frame.size()), answer);
    if (length <= 0)
        return UEIC_STATUS_SEND_FAILED;
    static const uint8_t kTimedOut[] = {0x00, 0x02, 0xB3, 0xB1};
    // Tested before the acknowledgement: this answer also starts with 0x00, but its second byte is
    // no command sent here, so it would otherwise be reported as a refusal.
    if (length == 4 && memcmp(answer, kTimedOut, 4) == 0)
        return UEIC_STATUS_TIMEOUT;
    if (length < 2 || answer[0] != 0x00 || answer[1] != frame[0])
        return UEIC_STATUS_REFUSED;
    return UEIC_STATUS_OK;
}

} // namespace

namespace rccommsim {

std::vector<std::string> RcCommLog::calls()
{
    Log& l = log();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.calls;
}

void RcCommLog::clear()
{
    Log& l = log();
    std::lock_guard<std::mutex> guard(l.lock);
    l.calls.clear();
}

} // namespace rccommsim

extern "C" {

const char* ueic_status_errorToString(int32_t code)
{
    switch (code) {
    case UEIC_STATUS_OK: return "OK";
    case UEIC_STATUS_SEND_FAILED: return "send failed";
    case UEIC_STATUS_TIMEOUT: return "remote did not answer";
    case UEIC_STATUS_REFUSED: return "remote refused";
    case UEIC_STATUS_BAD_ARGUMENT: return "bad argument";
    default: return "unknown error";
    }
}

int32_t ueic_rccomm_RemoveUpgradeImage(int32_t modeCode)
{
    note("RemoveUpgradeImage");
    return exchange({UEIC_RCCOMM_CMD_REMOVE_UPGRADE_IMAGE, static_cast<uint8_t>(modeCode)});
}

// Sends the pieces in order and stops at the first that fails, when the remote has already been
// sent the earlier ones.
int32_t ueic_rccomm_sendToRemote(const uint8_t* data, int32_t length)
{
    note("sendToRemote");
    if (!data || length <= 0)
        return UEIC_STATUS_BAD_ARGUMENT;
    // Rounds up: 450 bytes give (450 + 199) / 200 = 3 pieces, of 200, 200 and 50 bytes.
    const int32_t pieces = (length + UEIC_RCCOMM_CHUNK - 1) / UEIC_RCCOMM_CHUNK;
    // The frame has only 16 bits for the number of pieces.
    if (pieces > 0xFFFF)
        return UEIC_STATUS_BAD_ARGUMENT;
    for (int32_t piece = 0; piece < pieces; ++piece) {
        const int32_t offset = piece * UEIC_RCCOMM_CHUNK;
        const int32_t size = length - offset < UEIC_RCCOMM_CHUNK ? length - offset : UEIC_RCCOMM_CHUNK;
        // Pieces are numbered from 0, high byte first, so piece 258 goes out as 0x01 0x02.
        std::vector<uint8_t> frame = {UEIC_RCCOMM_CMD_SEND_CODESET, static_cast<uint8_t>(piece >> 8),
                                      static_cast<uint8_t>(piece), static_cast<uint8_t>(pieces >> 8),
                                      static_cast<uint8_t>(pieces)};
        frame.insert(frame.end(), data + offset, data + offset + size);
        const int32_t status = exchange(std::move(frame));
        if (status != UEIC_STATUS_OK)
            return status;
    }
    return UEIC_STATUS_OK;
}

int32_t ueic_rccomm_SetCodeToMode(const char* codeSetName, int32_t modeCode)
{
    note("SetCodeToMode");
    if (!codeSetName || strlen(codeSetName) > 64)
        return UEIC_STATUS_BAD_ARGUMENT;
    std::vector<uint8_t> frame = {UEIC_RCCOMM_CMD_SET_CODE_TO_MODE, static_cast<uint8_t>(modeCode)};
    // The name goes out without its terminating zero; the frame's length tells where it ends.
    frame.insert(frame.end(), codeSetName, codeSetName + strlen(codeSetName));
    return exchange(std::move(frame));
}

int32_t ueic_rccomm_setVolumeLock(int32_t modeCode)
{
    note("setVolumeLock");
    return exchange({UEIC_RCCOMM_CMD_SET_VOLUME_LOCK, static_cast<uint8_t>(modeCode)});
}

} // extern "C"
