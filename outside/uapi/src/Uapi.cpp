/*
 * Moves vendor frames both ways between the device layer and the callers of the remote API. An
 * incoming frame enters at UAPIDeMultiplexer, is copied into a bounded store for UapiRecorder, and
 * is then dispatched by its kind byte to the registered callback on the same thread. Outgoing
 * requests go through sendFrames, which cuts them into numbered pieces and hands each to the
 * device layer's UAPI_RF4CESend. Two process-wide objects hold the state, each with its own mutex:
 * the received packets, and the callbacks with the partly joined answer. Neither mutex is held
 * while a callback or a send runs.
 */
#include "uapi/UapiRecorder.h"
#include "uapi/uapi.h"

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstring>
#include <string>
#include <condition_variable>
#include <deque>
#include <mutex>

// The remote-control library is not on a development machine: this stand-in
// takes the frames the device layer delivers and keeps a copy of each, so
// that tests can see what arrived.

namespace uapisim {

namespace {

// lock guards both packets and total; arrived is signalled after each push.
struct Store {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<ReceivedPacket> packets;
    size_t total = 0;   // since the last clear, also those no longer kept
};

Store& store()
{
    static Store* const s = new Store();   // callers may outlive static objects
    return *s;
}

// --- The remote API ---

struct Api {
    // Guards the callbacks and the partly joined answer below.
    std::mutex lock;
    UAPICallback remoteApi = nullptr;
    UAPICallback errors = nullptr;
    UAPICallback configuration = nullptr;
    UAPICallback battery = nullptr;
    std::vector<uint8_t> answer;   // the pieces of a long answer so far
    // The number the next piece must carry; 0 means that no answer is under way.
    unsigned nextPiece = 0;
};

Api& api()
{
    // Left undestroyed like the store, so a thread still delivering frames at exit finds a live
    // mutex.
    static Api* const a = new Api();
    return *a;
}

// A long answer is joined up to this size; the caller decides what it takes.
constexpr size_t kAnswerLimit = 4096;

using SendFunction = uint16_t (*)(UAPIDataPkt*);

// Visits one loaded object for dl_iterate_phdr: returning 0 goes on to the next object, 1 ends the
// walk with the symbol stored in data.
int findSend(struct dl_phdr_info* info, size_t, void* data)
{
    // The main program is listed with an empty name, and dlopen takes null for it. RTLD_NOLOAD
    // yields a handle only for what is loaded already, so the search never loads anything.
    void* handle = dlopen(info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return 0;
    void* symbol = dlsym(handle, "UAPI_RF4CESend");
    // Gives back the reference dlopen took, so that the lookup does not keep a module loaded.
    dlclose(handle);
    if (!symbol)
        return 0;
    *static_cast<void**>(data) = symbol;
    return 1;
}

// The device layer that exports the send is usually a module loaded on its
// own (not into the global scope) after this library: look it up among the
// loaded objects at each send rather than binding it at load time.
SendFunction sendFunction()
{
    // The global scope is tried first; the walk over all objects is needed only for a module
    // loaded with local scope.
    void* symbol = dlsym(RTLD_DEFAULT, "UAPI_RF4CESend");
    if (!symbol)
        dl_iterate_phdr(&findSend, &symbol);
    return reinterpret_cast<SendFunction>(symbol);
}

// Returns 0 when every piece was accepted, and 1 when no send function is found, the data needs
// too many pieces, or a piece is refused.
uint32_t sendFrames(uint8_t kind, const uint8_t* data, size_t length, uint8_t remoteIndex)
{
    SendFunction send = sendFunction();
    if (!send)
        return 1;
    // Rounds up, and sends one empty frame for no data: 251 bytes make 1 piece, 252 make 2, the
    // second holding a single byte.
    const size_t pieces = length == 0 ? 1 : (length + UAPI_RF4CE_PAYLOAD_MAX - 1) / UAPI_RF4CE_PAYLOAD_MAX;
    // The number of pieces travels in one header byte, so the longest message is 255 * 251 = 64005
    // bytes, less than a 16-bit length can ask for.
    if (pieces > 255)
        return 1;
    for (size_t piece = 0; piece < pieces; ++piece) {
        const size_t offset = piece * UAPI_RF4CE_PAYLOAD_MAX;
        const size_t size = length - offset < UAPI_RF4CE_PAYLOAD_MAX ? length - offset : UAPI_RF4CE_PAYLOAD_MAX;
        // The packet's payload pointer is not const, so each piece is sent from a copy that lives
        // until send returns.
        std::vector<uint8_t> payload(data ? data + offset : nullptr, data ? data + offset + size : nullptr);
        UAPIDataPkt packet;
        // Also zeroes the reserved bytes, which the packet's layout requires to be 0.
        memset(&packet, 0, sizeof packet);
        packet.remoteIndex = remoteIndex;
        packet.length = static_cast<uint16_t>(size);
        packet.header[0] = kind;
        packet.header[1] = static_cast<uint8_t>(piece);
        packet.header[2] = static_cast<uint8_t>(pieces);
        packet.header[3] = remoteIndex;
        packet.payload = payload.empty() ? nullptr : payload.data();
        // Stops at the first refusal; the pieces before it have already gone out.
        if (send(&packet) != UAPI_RF4CE_SEND_OK)
            return 1;
    }
    return 0;
}

void call(UAPICallback callback, UAPIMessage& message)
{
    if (callback)
        callback(&message);
}

// Turns one frame into a callback message. Each case copies the callback pointer under the lock
// and calls it after the release, so a callback may itself register callbacks or send. The message
// points into locals of this function and is valid only during the call.
void dispatch(const ReceivedPacket& packet)
{
    Api& a = api();
    UAPIMessage message;
    memset(&message, 0, sizeof message);
    message.type = packet.header[0];
    switch (packet.header[0]) {
    case UAPI_FRAME_QS_ANSWER: {
        std::vector<uint8_t> whole;
        UAPICallback callback;
        {
            std::lock_guard<std::mutex> guard(a.lock);
            const unsigned piece = packet.header[1];
            const unsigned pieces = packet.header[2] == 0 ? 1 : packet.header[2];
            // A first piece starts afresh, dropping any answer left unfinished.
            if (piece == 0) {
                a.answer.clear();
                a.nextPiece = 0;
            }
            // After a loss the remaining pieces are dropped too: with 0 then 2, piece 2 does not
            // match 1, and a later 3 does not match the reset 0. Only a new piece 0 starts again.
            if (piece != a.nextPiece || a.answer.size() + packet.payload.size() > kAnswerLimit) {
                // A piece out of turn or an answer too long to be one: drop it all.
                a.answer.clear();
                a.nextPiece = 0;
                return;
            }
            a.answer.insert(a.answer.end(), packet.payload.begin(), packet.payload.end());
            if (++a.nextPiece < pieces)
                return;
            // The callback expects a 16-bit length before the bytes, low byte first: 300 bytes
            // start with 0x2C, 0x01.
            whole.resize(2);
            whole[0] = static_cast<uint8_t>(a.answer.size());
            whole[1] = static_cast<uint8_t>(a.answer.size() >> 8);
            whole.insert(whole.end(), a.answer.begin(), a.answer.end());
            a.answer.clear();
            a.nextPiece = 0;
            callback = a.remoteApi;
        }
        message.payload = whole.data();
        call(callback, message);
        return;
    }
    case UAPI_FRAME_BATTERY_STATUS: {
        if (packet.payload.empty())
            return;
        uint8_t status = packet.payload[0];
        message.payload = &status;
        UAPICallback callback;
        {
            std::lock_guard<std::mutex> guard(a.lock);
            callback = a.battery;
        }
        call(callback, message);
        return;
    }
    case UAPI_FRAME_CONFIGURATION: {
        // status, then pairs of parameter id and value
        if (packet.payload.empty())
            return;
        UAPIParams params;
        memset(&params, 0, sizeof params);
        params.status = packet.payload[0];
        // Needs a whole pair, so a trailing id without a value is ignored: {0, 5, 1, 6} yields
        // only parameter 5 with value 1. Pairs beyond UAPI_PARAMS_MAX are dropped, as the arrays
        // end there.
        for (size_t i = 1; i + 1 < packet.payload.size() && params.count < UAPI_PARAMS_MAX; i += 2) {
            params.ids[params.count] = packet.payload[i];
            params.values[params.count] = packet.payload[i + 1];
            ++params.count;
        }
        message.word1.params = &params;
        UAPICallback callback;
        {
            std::lock_guard<std::mutex> guard(a.lock);
            callback = a.configuration;
        }
        call(callback, message);
        return;
    }
    case UAPI_FRAME_ERROR: {
        if (packet.payload.empty())
            return;
        message.word1.errorCode = packet.payload[0];
        UAPICallback callback;
        {
            std::lock_guard<std::mutex> guard(a.lock);
            callback = a.errors;
        }
        call(callback, message);
        return;
    }
    // A kind without a callback is ignored here, but the recorder has already kept it.
    default:
        return;
    }
}

} // namespace

std::vector<ReceivedPacket> UapiRecorder::received()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return std::vector<ReceivedPacket>(s.packets.begin(), s.packets.end());
}

// Resets total as well, so waitForCount counts from here. Callbacks and a partly joined answer are
// left alone.
void UapiRecorder::clear()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.packets.clear();
    s.total = 0;
}

bool UapiRecorder::waitForCount(size_t count, unsigned timeoutMs)
{
    Store& s = store();
    std::unique_lock<std::mutex> lock(s.lock);
    // Compares total, not the size of the queue, which stops at kLimit and could never satisfy a
    // larger count. Packets that came before the wait count too.
    return s.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.total >= count; });
}

} // namespace uapisim

// Copies everything first, as the packet and its payload are released after the return; then
// records, then dispatches. Returns 1 only for a null packet.
extern "C" uint16_t UAPIDeMultiplexer(UAPIDataPkt* packet)
{
    if (!packet)
        return 1;
    uapisim::ReceivedPacket copy;
    copy.remoteIndex = packet->remoteIndex;
    copy.length = packet->length;
    for (int i = 0; i < 4; ++i)
        copy.header[i] = packet->header[i];
    copy.reservedClear = packet->reserved[0] == 0 && packet->reserved[1] == 0 && packet->reserved2 == 0 &&
                         packet->reserved3[0] == 0 && packet->reserved3[1] == 0;
    // With a null address the payload stays empty while length keeps the value sent.
    if (packet->payload)
        copy.payload.assign(packet->payload, packet->payload + packet->length);

    {
        uapisim::Store& s = uapisim::store();
        std::lock_guard<std::mutex> guard(s.lock);
        s.packets.push_back(copy);
        if (s.packets.size() > uapisim::UapiRecorder::kLimit)
            s.packets.pop_front();
        ++s.total;
        s.arrived.notify_all();
    }
    // The store's lock is released by now, so a callback may call UapiRecorder. A thread woken by
    // waitForCount may therefore run before the callback has.
    uapisim::dispatch(copy);
    return 0;
}

extern "C" {

// Forgets a partly joined answer but keeps the registered callbacks, so registering before or
// after it both work.
void UAPI_Init(void)
{
    uapisim::Api& a = uapisim::api();
    std::lock_guard<std::mutex> guard(a.lock);
    a.answer.clear();
    a.nextPiece = 0;
}

// Packs 2.1.7 as 0x02010007.
uint32_t UAPIGetVersion(uint32_t* version)
{
    if (!version)
        return 1;
    *version = (2u << 24) | (1u << 16) | 7u;
    return 0;
}

// A later registration replaces the earlier one, and a null callback removes it; an unknown name
// returns 1 and changes nothing.
uint32_t UAPIRegisterCallback(const char* name, UAPICallback callback)
{
    if (!name)
        return 1;
    uapisim::Api& a = uapisim::api();
    std::lock_guard<std::mutex> guard(a.lock);
    const std::string which = name;
    if (which == "RemoteAPI")
        a.remoteApi = callback;
    else if (which == "Errors")
        a.errors = callback;
    else if (which == "Configuration")
        a.configuration = callback;
    else if (which == "BatteryStatus")
        a.battery = callback;
    else
        return 1;
    return 0;
}

uint32_t UAPIBatteryStatusRequest(uint8_t, uint8_t remoteIndex)
{
    return uapisim::sendFrames(UAPI_FRAME_BATTERY_REQUEST, nullptr, 0, remoteIndex);
}

// count is only checked against the limit: the new struct starts zeroed with a count of 0, which
// grows as UAPI_setParam fills slots.
UAPIParams* UAPI_createParamStruct(int, int count, int)
{
    if (count < 0 || count > static_cast<int>(UAPI_PARAMS_MAX))
        return nullptr;
    return new UAPIParams();
}

void UAPI_freeParamStruct(UAPIParams* params)
{
    delete params;
}

uint32_t UAPI_setParam(UAPIParams* params, int slot, int id, const void* value, int size)
{
    if (!params || !value || size != 1 || slot < 0 || slot >= static_cast<int>(UAPI_PARAMS_MAX))
        return 1;
    params->ids[slot] = static_cast<uint8_t>(id);
    params->values[slot] = *static_cast<const uint8_t*>(value);
    // Keeps count one past the highest slot set. Setting slot 2 first makes it 3, and slots 0 and
    // 1 then go out as id 0, value 0.
    if (params->count <= slot)
        params->count = static_cast<uint8_t>(slot + 1);
    return 0;
}

uint32_t UAPIConfigureFeature(UAPIParams* params, uint8_t, uint8_t remoteIndex)
{
    // The struct's fields are open to the caller, so count is checked again before it indexes the
    // arrays.
    if (!params || params->count > UAPI_PARAMS_MAX)
        return 1;
    std::vector<uint8_t> frame;
    for (uint8_t i = 0; i < params->count; ++i) {
        frame.push_back(params->ids[i]);
        frame.push_back(params->values[i]);
    }
    // At most 8 pairs make 16 bytes, so this fits in one frame; the status byte is not sent.
    return uapisim::sendFrames(UAPI_FRAME_CONFIGURE, frame.data(), frame.size(), remoteIndex);
}

// Returns the first match when an id occurs twice, and leaves value untouched when there is none.
uint32_t UAPI_getParam(const UAPIParams* params, int id, void* value)
{
    if (!params || !value)
        return 1;
    for (uint8_t i = 0; i < params->count && i < UAPI_PARAMS_MAX; ++i)
        if (params->ids[i] == id) {
            *static_cast<uint8_t*>(value) = params->values[i];
            return 0;
        }
    return 1;
}

uint32_t UAPIQSSendToRemote(const uint8_t* command, uint16_t length, uint8_t, uint8_t remoteIndex)
{
    // A null command is accepted only with length 0, which sends one empty frame.
    if (!command && length > 0)
        return 1;
    return uapisim::sendFrames(UAPI_FRAME_QS_COMMAND, command, length, remoteIndex);
}

} // extern "C"
