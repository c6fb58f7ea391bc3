/*
 * Carries out the server's graphics commands: it allocates pixel buffers, blits between them,
 * moves pixels in and out over data channels, and handles colour tables, plane order and
 * profiling. Init registers a handler per command name with the client's session and fetches the
 * display service and blitter, which the handlers then use unchecked. A handler reads its
 * parameters, finds buffers by id, checks rectangles and colours, calls the platform and records
 * an error code in the response. Drawing into the display buffer needs a window update, done at
 * once or, for queued blits, when the queue is dispatched. Write and SetCLUT keep state per
 * command between calls.
 */
#include "GraphicsProvider.h"

#include "Client.h"
#include "Command.h"
#include "Data.h"
#include "DataChannel.h"
#include "DataReader.h"
#include "Decompress.h"
#include "ParameterReaders.h"
#include "ProviderBlitQueueInvoker.h"
#include "ProviderInvoker.h"
#include "QueueManager.h"
#include "RuiErrorCodes.h"
#include "ZCompress.h"

#include "pavocommon/PavoUtil.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <tinyxml.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

namespace {

// Only reported by handleGetMemInfo. What bounds allocation is the byte budget tested in
// handleAllocateBuffer.
constexpr uint32_t kMaxGraphicsAllocations = 4294967294u;

// Ids of buffers the client numbers itself, over all sessions of the process.
uint32_t gLastBufferId = 0;

// One object for the process, read by the constructor and by Init. A GraphicsProvider must not be
// built during static initialisation of another source file, because this object might not be
// constructed yet.
Tolvane::Q600BcmPlatformSettings gPlatform;

// Indexed by the same number as the statistics tables, so the order has to follow the blitter's
// BlitType values. If kBlitStatTypes grew without a new name here, the last pointers would be null
// and blitTypeToString would append one of them to a string.
const char* const kBlitTypeNames[GraphicsProvider::kBlitStatTypes] = {
    "COPY_BLIT", "FILL_BLIT", "RESIZE_BLIT", "SHADE_BLIT", "BLEND_BLIT", "RESIZE_AND_BLEND_BLIT",
    "MULTI_SRC_BLEND_BLIT", "COLOR_KEY_RESIZE_BLIT", "BLIT_QUEUE",
};

// Takes the bytes from the top down: 0x80402010 becomes Color{0x80, 0x40, 0x20, 0x10}. The order
// of the fields in Color has to match.
Color colorOf(uint32_t argb)
{
    return Color{uint8_t(argb >> 24), uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)};
}

// Returns true so that a handler can end with it. For the handlers true means that the response is
// filled in, even if it carries an error; the data handlers return false when there is no answer
// to give, for instance because more data is due.
bool answer(Command* response, const char* code)
{
    response->setAttribute(kErrCode_Attribute, code);
    return true;
}

// Upper case without a prefix or padding: 26 gives "1A" and 0 gives "0". A 32-bit value needs at
// most eight digits, so the text fits.
std::string hexText(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
}

// A coordinate of 2^31 or more turns negative in the signed fields. willFit casts it back to
// unsigned before comparing, so 4294967295 is stored as -1 and still judged as 4294967295, far
// outside the buffer.
Rect rectOf(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    return Rect{int32_t(x), int32_t(y), width, height};
}

// Reads the named integers in order; false when one failed (answered).
bool readAll(Command* command, Command* response, std::initializer_list<std::pair<const char*, uint32_t*>> names,
             bool hex = false)
{
    // Reading stops at the first name that fails, and the outputs after it keep what they held.
    // Most callers pass uninitialised variables, so these may be used only after a true result.
    for (const auto& name : names) {
        if (!(hex ? getHex(command, response, name.first, *name.second)
                  : getInteger(command, response, name.first, *name.second)))
            return false;
    }
    // All names share one base per call, which is why callers with both decimal and hexadecimal
    // parameters call this twice or add a getHex.
    return true;
}

} // namespace

// Only stores its arguments and works out where the blit profile goes. The services are fetched in
// Init, which can report failure.
GraphicsProvider::GraphicsProvider(IRenderingService* rendering, Tolvane::EventThread* thread)
    : mRendering(rendering), mThread(thread), mBlitProfilePath(gPlatform.getLogPath() + "/blit_profile.xml")
{
}

// Takes things down from the users to what they use. Handlers leave the session first so that no
// command can reach an object half gone, then the blitter forgets this listener, then unfinished
// writes and colour tables go, and the buffers are released last.
GraphicsProvider::~GraphicsProvider()
{
    // Null when Init refused its arguments or was never called, and then there are no invokers
    // either, as Init sets the client before it adds one. An Init that failed later did register
    // handlers, and they are removed here.
    if (mClient) {
        for (const auto& invoker : mInvokers)
            mClient->getSession()->unregisterProvider(invoker.get());
    }
    // The session was given plain pointers to these objects, so they may be freed only after the
    // loop above has unregistered each of them.
    mInvokers.clear();
    // True only between the start and the end of a blit profile. A session that ends in the middle
    // of one would otherwise leave the blitter calling a destroyed listener.
    if (mBlitStatListening && mBlitter)
        mBlitter->removeBlitStatListener(this);
    // The jobs of unfinished writes end here, while their thread still runs.
    mWrites.clear();
    mCLUTs.clear();
    mDecompressThread.removeAll();
    mBuffers.clear();
}

// Must return true before commands are served. The handlers are registered before the services are
// looked up, so after a late failure mDisplay or mBlitter may be null while the session already
// knows the handlers; the caller has to destroy the object, which unregisters them.
bool GraphicsProvider::Init(Client* client, pavo_windowmanager::IWindow* window)
{
    if (!client) {
        KZ_LOG(1, "Client specified is invalid");
        return false;
    }
    if (!window) {
        KZ_LOG(1, "the Window passed in is NULL");
        return false;
    }
    mClient = client;
    mWindow = window;
    // The tables get their size only on a platform with the UI update features. Elsewhere they
    // stay empty, and the counting code tests for that instead of asking the platform again.
    if (gPlatform.supportsUIUpdateFeatures()) {
        mServerStats.assign(kBlitStatTypes, BlitStat{0, 0, 0});
        mClientStats.assign(kBlitStatTypes, BlitStat{0, 0, 0});
    }
    const bool features = gPlatform.supportsUIUpdateFeatures();

    typedef GraphicsProvider G;
    // Registers a handler that needs nothing but the command and its response. mInvokers owns the
    // invoker and the session gets its address; when the vector grows it moves the owning pointers
    // and not the invokers, so that address stays good.
    auto plain = [this](const char* name, bool (G::*member)(Command*, Command*)) {
        mInvokers.emplace_back(new ProviderInvoker<G>(this, member));
        mClient->getSession()->registerProvider(mInvokers.back().get(), name);
    };
    // Registers a handler that can also run as part of a blit queue. It receives a queued flag,
    // and with it set it leaves the window update to whoever dispatches the queue.
    auto queueable = [this](const char* name, bool (G::*member)(Channel*, Command*, Command*, bool)) {
        mInvokers.emplace_back(new ProviderBlitQueueInvoker<G>(this, member));
        mClient->getSession()->registerProvider(mInvokers.back().get(), name);
    };
    plain("RemoteBufferControl", &G::handleRemoteBufferControl);
    plain("AllocateBuffer", &G::handleAllocateBuffer);
    plain("DeallocateBuffer", &G::handleDeallocateBuffer);
    // Read produces data, so its invoker supplies a channel to send on. Write and SetCLUT consume
    // data: theirs supplies a reader and a timed-out flag, and may call the handler several times
    // for one command while the payload arrives.
    mInvokers.emplace_back(new ProviderSendDataInvoker<G>(this, &G::handleRead));
    mClient->getSession()->registerProvider(mInvokers.back().get(), "Read");
    mInvokers.emplace_back(new ProviderChannelAndDataInvoker<G>(this, &G::handleWrite));
    mClient->getSession()->registerProvider(mInvokers.back().get(), "Write");
    mInvokers.emplace_back(new ProviderChannelAndDataInvoker<G>(this, &G::handleSetCLUT));
    mClient->getSession()->registerProvider(mInvokers.back().get(), "SetCLUT");
    // Queue commands are registered with no member to call. This class offers its part of queueing
    // through enableQueue, dispatchQueue, updateBlitStats and removeOffsetMap.
    queueable("EmptyQueue", nullptr);
    if (features) {
        queueable("CommandBufferBegin", nullptr);
        queueable("CommandBufferEnd", nullptr);
        plain("CommandBufferSetPosition", &G::handleCommandBufferSetPosition);
        queueable("CommandBufferDispatch", nullptr);
        queueable("DeleteCommandBuffer", nullptr);
    }
    queueable("BlitQueue", nullptr);
    queueable("Dispatch", nullptr);
    queueable("WaitVSync", &G::handleWaitVSync);
    queueable("CopyBlit", &G::handleCopyBlit);
    queueable("FillBlit", &G::handleFillBlit);
    queueable("ResizeBlit", &G::handleResizeBlit);
    queueable("ShadeBlit", &G::handleShadeBlit);
    queueable("BlendBlit", &G::handleBlendBlit);
    queueable("MultiSourceBlendBlit", &G::handleMultiSourceBlendBlit);
    queueable("ResizeAndBlendBlit", &G::handleResizeAndBlendBlit);
    queueable("ColorKeyResizeBlit", &G::handleColorKeyResizeBlit);
    plain("GetGraphicsCaps", &G::handleGetGraphicsCaps);
    plain("GetZList", &G::handleGetZList);
    plain("SetZList", &G::handleSetZList);
    // The profiling commands come with the same platform feature as the statistics tables, so
    // where the tables are empty these names are not registered.
    if (features) {
        plain("FPSProfileStart", &G::handleFPSProfileStart);
        plain("FPSProfileEnd", &G::handleFPSProfileEnd);
        plain("FramesPerSecondCounter", &G::handleFramesPerSecondCounter);
        plain("BLITProfileStart", &G::handleBLITProfileStart);
        plain("BLITProfileEnd", &G::handleBLITProfileEnd);
        plain("BlitStatProfiling", &G::handleBlitStatProfiling);
    }

    if (!mRendering) {
        KZ_LOG(1, "RenderingService is NULL");
        return false;
    }
    mDisplay = mRendering->getDisplayService();
    if (!mDisplay) {
        KZ_LOG(1, "Couldn't get display service");
        return false;
    }
    mBlitter = mRendering->getBlitter();
    if (!mBlitter) {
        KZ_LOG(1, "Could not allocate a blitter");
        return false;
    }
    // The display buffer has a record with no buffer, since its pixels belong to the window and
    // getBuffer asks the window for them. Because of this record a table of size 1 means that
    // nothing is allocated, and a server asking for this id in AllocateBuffer is refused as a
    // duplicate.
    mBuffers.push_back(RvuGraphicsBuffer{nullptr, PixelFormatEnum::kPixelFormatARGB32, kDisplayBufferId});
    return true;
}

// A plain search through the table. The result points into mBuffers, so use it at once and do not
// keep it across an allocation or a deallocation. An unknown id is logged and gives null.
GraphicsProvider::RvuGraphicsBuffer* GraphicsProvider::getBufferInfo(uint32_t id)
{
    for (RvuGraphicsBuffer& record : mBuffers)
        if (record.id == id)
            return &record;
    KZ_LOG(2, "Failed to find buffer %u", id);
    return nullptr;
}

// Falls back to ARGB32 for an unknown id. handleWrite calls it after getBuffer has found the
// buffer; for the display buffer it gives the ARGB32 set in Init and not what the window's buffer
// reports.
PixelFormatEnum::PixelFormat GraphicsProvider::getBufferPixelFormat(uint32_t id)
{
    RvuGraphicsBuffer* record = getBufferInfo(id);
    return record ? record->pixelFormat : PixelFormatEnum::kPixelFormatARGB32;
}

// The display id is resolved through the window on each call, and gives null without a window. For
// other ids the pointer is borrowed from the table's record, so code that needs the buffer for
// longer has to take its own reference, as handleRead does.
IGraphicsBuffer* GraphicsProvider::getBuffer(uint32_t id)
{
    if (id == kDisplayBufferId)
        return mWindow ? mWindow->getGraphicsBuffer("") : nullptr;
    RvuGraphicsBuffer* record = getBufferInfo(id);
    return record ? record->buffer.get() : nullptr;
}

// Drops the table's reference and returns the bytes to the budget. False means the id was not in
// the table, and nothing has changed.
bool GraphicsProvider::deleteBuffer(uint32_t id)
{
    for (auto it = mBuffers.begin(); it != mBuffers.end(); ++it) {
        if (it->id != id)
            continue;
        if (it->buffer) {
            // The charge is worked out again from the buffer, and balances the one made by
            // handleAllocateBuffer as long as the buffer reports the size and format it was
            // allocated with. A 1280x720 buffer of 4 bytes per pixel returns 3686400 bytes.
            const RectSize size = it->buffer->getSize();
            mUsedMemory -= uint64_t(bytesPerPixel(it->buffer->getPixelFormat())) * size.width * size.height;
        }
        mBuffers.erase(it);
        return true;
    }
    KZ_LOG(1, "Could not find the buffer id [%u] to delete", id);
    return false;
}

// ARGB32 pixels are pre-multiplied, so no colour part may exceed alpha. 0x80402010 passes, with
// parts 64, 32 and 16 under an alpha of 128; 0x40800000 fails, because red is 128 and alpha 64.
// Other formats are not tested.
bool GraphicsProvider::validColor(const Color& color, PixelFormatEnum::PixelFormat format)
{
    if (format != PixelFormatEnum::kPixelFormatARGB32)
        return true;
    return color.red <= color.alpha && color.green <= color.alpha && color.blue <= color.alpha;
}

bool GraphicsProvider::handleRemoteBufferControl(Command* command, Command* response)
{
    uint32_t enable = 0;
    if (!getInteger(command, response, "enable", enable))
        return true;
    // The one record allowed here is the display buffer's. Changing who numbers the buffers while
    // some are live could let the two numberings produce the same id.
    if (mBuffers.size() != 1) {
        KZ_LOG(2, "Buffers already in use on client, unable to change control");
        return answer(response, kFail_ErrCode);
    }
    // Any value other than 1 turns the control off.
    mRemoteBufferControl = enable == 1;
    return answer(response, kSuccess_ErrCode);
}

// Checks everything that can be checked before it allocates. The budget and the table change only
// after the buffer has been filled, so an error on the way leaves neither touched and the local
// reference frees the buffer.
bool GraphicsProvider::handleAllocateBuffer(Command* command, Command* response)
{
    uint32_t width = 0, height = 0, argb = 0;
    std::string pixelFormat;
    if (!getInteger(command, response, "width", width) || !getInteger(command, response, "height", height) ||
        !getHex(command, response, "color", argb, true) || !getString(command, response, "pixelFormat", pixelFormat))
        return true;

    uint32_t id = 0;
    // The server picks the id when the client runs in that mode or when RemoteBufferControl asked
    // for it; otherwise the id comes from the process-wide counter further down.
    const bool requested = mClient->serverManagesIds() || mRemoteBufferControl;
    if (requested) {
        // requestedBufId has priority, and bufId is looked at only when it is absent or empty.
        std::string text = command->getAttribute("requestedBufId");
        if (text.empty())
            text = command->getAttribute("bufId");
        if (text.empty()) {
            KZ_LOG(2, "Requested buffer id parameter is missing");
            return answer(response, kMissingParam_ErrCode);
        }
        // Text that is no number is turned into 0, and 0 is refused below, so unreadable ids and
        // an explicit 0 get the same answer.
        if (!pavo_util::fromString(id, text))
            id = 0;
        KZ_LOG(6, "AllocateBuffer requestedId[%s] to bufId[%u]", text.c_str(), id);
        if (id == 0) {
            KZ_LOG(2, "Requested buffer id parameter is invalid (%s)", text.c_str());
            return answer(response, kInvalidParam_ErrCode);
        }
        // The table includes the display buffer's record, so its id cannot be taken by an ordinary
        // buffer.
        for (const RvuGraphicsBuffer& record : mBuffers)
            if (record.id == id) {
                KZ_LOG(2, "Existing buffer exists with id %u", id);
                return answer(response, kInvalidParameter_ErrCode);
            }
    }
    // A side of zero would come to 0 bytes and pass the budget test below, so it has to be refused
    // separately.
    if (width == 0 || height == 0) {
        KZ_LOG(2, "requested width/height is invalid [%u]x[%u]", width, height);
        return answer(response, kInvalidParameter_ErrCode);
    }
    PixelFormatEnum::PixelFormat format;
    if (pixelFormat == "ARGB-32") {
        format = PixelFormatEnum::PixelFormat(reinterpret_cast<uintptr_t>(mDisplay->getNativeDisplay()));
    } else if (pixelFormat == "CLUT-8") {
        format = PixelFormatEnum::kPixelFormatCLUT8;
    } else {
        KZ_LOG(2, "pixelFormat [%s] is invalid", pixelFormat.c_str());
        return answer(response, kBadConfig_ErrCode);
    }
    const Color color = colorOf(argb);
    if (!validColor(color, format)) {
        KZ_LOG(2, "Color [%x] is not a valid pre-multiplied color", argb);
        return answer(response, kInvalidParam_ErrCode);
    }
    // 64 bits: a width and height near 2^32 must not wrap into a small size.
    const uint64_t bytes = uint64_t(bytesPerPixel(format)) * width * height;
    // Compares with what is left instead of adding to mUsedMemory, so there is no sum to overflow.
    // The subtraction cannot go below zero through allocations, since mUsedMemory grows only by
    // amounts that passed this test.
    if (bytes > kMaxGraphicsMemory - mUsedMemory) {
        KZ_LOG(2, "Buffer %ux%u (%llu bytes) exceeds the %llu bytes of graphics memory left, not allocated", width,
               height, static_cast<unsigned long long>(bytes),
               static_cast<unsigned long long>(kMaxGraphicsMemory - mUsedMemory));
        return answer(response, kFail_ErrCode);
    }
    Tolvane::SmartPtr<IGraphicsBuffer> buffer(mDisplay->allocateGfxBuffer(RectSize{width, height}, format));
    if (!buffer) {
        // The platform's own figures are read for the log only. They may differ from the budget
        // kept here.
        uint32_t total = 0, free = 0;
        if (mDisplay->getGraphicsMemoryInfo(total, free))
            KZ_LOG(2, "maxMemory=%u, curMemory=%u", total, free);
        else
            KZ_LOG(2, "Unable to get graphics memory info");
        KZ_LOG(2, "Buffer could not be allocated");
        return answer(response, kFail_ErrCode);
    }
    // The last argument is the queued flag. It is false so that the new buffer is filled before
    // its id is sent to the server, and not at some later dispatch.
    if (!mBlitter->fillBlit(buffer, rectOf(0, 0, width, height), color, true, false)) {
        KZ_LOG(2, "Couldn't fill new buffer with requested color [%d]", argb);
        return answer(response, kInternal_ErrCode);
    }
    mUsedMemory += bytes;
    // Counting starts at 1, and on reaching the display buffer's id the counter goes back to 0
    // instead of handing that id out.
    if (!requested) {
        ++gLastBufferId;
        if (gLastBufferId == kDisplayBufferId)
            gLastBufferId = 0;
        id = gLastBufferId;
    }
    mBuffers.push_back(RvuGraphicsBuffer{buffer, format, id});
    response->setAttribute("bufId", std::to_string(id));
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::handleDeallocateBuffer(Command* command, Command* response)
{
    uint32_t id = 0;
    if (!getInteger(command, response, "bufId", id))
        return true;
    // An unknown id is the only way this fails.
    return answer(response, deleteBuffer(id) ? kSuccess_ErrCode : kBadId_ErrCode);
}

bool GraphicsProvider::handleGetMemInfo(Command*, Command* response)
{
    // The bytes still free, whereas the allocation figure below counts buffers in use. That one
    // leaves out the display buffer's record, so it is 0 when the server has allocated nothing.
    const uint32_t current = uint32_t(kMaxGraphicsMemory - mUsedMemory);
    const uint32_t allocations = uint32_t(mBuffers.size() - 1);
    response->setAttribute("maxGraphicsMemory", std::to_string(kMaxGraphicsMemory));
    response->setAttribute("curGraphicsMemory", std::to_string(current));
    response->setAttribute("maxGraphicsAllocations", std::to_string(kMaxGraphicsAllocations));
    response->setAttribute("curGraphicsAllocations", std::to_string(allocations));
    KZ_LOG(6, "RUI GraphicsMemory: Max[%u] Cur[%u]", kMaxGraphicsMemory, current);
    KZ_LOG(6, "RUI GraphicsAllocations: Max[%u] Cur[%u]", kMaxGraphicsAllocations, allocations);
    return true;
}

// Masks and format sets go out as hexadecimal text, the stream count as decimal and the Z-list
// support as 0 or 1. If the query fails, none of them is sent.
bool GraphicsProvider::handleGetGraphicsCaps(Command*, Command* response)
{
    uint32_t blitOps = 0, clutClutBlits = 0, inputFormats = 0, displayFormats = 0, streams = 0, clutDest = 0;
    std::string structures3D;
    bool setZList = false;
    if (!mDisplay->getGraphicsCapabilities(blitOps, clutClutBlits, inputFormats, displayFormats, streams, clutDest,
                                           structures3D, setZList)) {
        KZ_LOG(2, "Couldn't get graphics capabilities");
        return answer(response, kInternal_ErrCode);
    }
    response->setAttribute("supportedBlitOps", hexText(blitOps));
    response->setAttribute("supportedClutClutBlits", hexText(clutClutBlits));
    response->setAttribute("videoInputFormats", hexText(inputFormats));
    response->setAttribute("videoDisplayFormats", hexText(displayFormats));
    response->setAttribute("videoStreamCount", std::to_string(streams));
    response->setAttribute("clutDestBlitsSupported", hexText(clutDest));
    response->setAttribute("setZListSupported", setZList ? "1" : "0");
    response->setAttribute("supported3DTVStructures", structures3D);
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::handleGetZList(Command*, Command* response)
{
    Tolvane::vector<uint32_t> list;
    if (!mDisplay->getZList(list)) {
        KZ_LOG(2, "Couldn't get ZList");
        return answer(response, kInternal_ErrCode);
    }
    std::string text;
    // A comma goes before each entry except the first, so ids 3, 1 and 2 give "3,1,2". An empty
    // list gives an empty attribute.
    for (unsigned i = 0; i < list.size(); ++i)
        text += (i ? "," : "") + std::to_string(list[i]);
    response->setAttribute("zlist", text);
    return answer(response, kSuccess_ErrCode);
}

// Works in three stages: parse the whole list, check for planes that would disappear, then set it.
// An error in the first two leaves the display's list as it was.
bool GraphicsProvider::handleSetZList(Command* command, Command* response)
{
    unsigned allowRemovals = 0;
    const std::string allow = command->getAttribute("allowRemovals");
    // A missing allowRemovals leaves the value at 0, the strict mode in which no plane may be
    // dropped.
    if (!allow.empty() && sscanf(allow.c_str(), "%u", &allowRemovals) != 1) {
        KZ_LOG(2, "allowRemovals is invalid");
        return answer(response, kInvalidParam_ErrCode);
    }
    std::string text;
    if (!getString(command, response, "zlist", text))
        return true;
    Tolvane::vector<uint32_t> wanted;
    size_t start = 0;
    // Cuts the text at the commas. For "12,7" the first pass finds the comma at 2, takes "12" and
    // moves start to 3; the second finds no comma, takes "7" to the end and leaves the loop. The
    // test for the end comes after the push, so the last entry is kept.
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t id = 0;
        if (!pavo_util::fromString(id, piece)) {
            KZ_LOG(2, "ZList entry [%s] of [%s] is no plane id, ZList unchanged", piece.c_str(), text.c_str());
            return answer(response, kInvalidParam_ErrCode);
        }
        wanted.push_back(id);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Each plane shown now must occur in the new list, while its order and any additions are free.
    // With 1,2 on display, 2,3,1 is accepted and 2,3 is refused because 1 is missing.
    if (allowRemovals == 0) {
        Tolvane::vector<uint32_t> current;
        if (!mDisplay->getZList(current)) {
            KZ_LOG(2, "Couldn't get ZList");
            return answer(response, kInternal_ErrCode);
        }
        for (unsigned i = 0; i < current.size(); ++i) {
            bool found = false;
            for (unsigned j = 0; j < wanted.size() && !found; ++j)
                found = wanted[j] == current[i];
            if (!found) {
                KZ_LOG(2, "New ZList does not contain all elements of the current ZList");
                return answer(response, kBadConfig_ErrCode);
            }
        }
    }
    if (!mDisplay->setZList(wanted)) {
        KZ_LOG(2, "Couldn't set ZList");
        return answer(response, kInternal_ErrCode);
    }
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::handleWaitVSync(Channel*, Command* command, Command* response, bool queued)
{
    uint32_t syncs = 0;
    if (!getInteger(command, response, "syncs", syncs))
        return true;
    if (!mServerStats.empty())
        ++mServerStats[kBlitQueueStat].count;   // a flush of whatever was queued
    // Queued blits have to reach their buffers before the wait, and the window is updated after
    // it, so that the finished picture follows the sync. Unqueued, this command only waits,
    // because such blits have already updated the window themselves.
    if (queued && mBlitter)
        mBlitter->dispatchBlitQueue();
    if (!mDisplay->waitVSync(int(syncs))) {
        KZ_LOG(2, "Could not wait for vertical syncs");
        return answer(response, kInternal_ErrCode);
    }
    if (queued && !updateWindow()) {
        KZ_LOG(2, "Could not update display");
        return answer(response, kInternal_ErrCode);
    }
    return answer(response, kSuccess_ErrCode);
}

// Checks a rectangle against a buffer and may shrink it, so callers have to go on with the
// rectangle as changed here. Coordinates are compared as unsigned values, which turns a negative
// one into a very large one that does not fit.
bool GraphicsProvider::willFit(IGraphicsBuffer* buffer, Rect& rect)
{
    const RectSize size = buffer->getSize();
    KZ_LOG(6, "bufSize: w[%u] h[%u] bufRect: x[%u] y[%u] w[%u] h[%u]", size.width, size.height, uint32_t(rect.x),
           uint32_t(rect.y), rect.width, rect.height);
    // 64-bit sums: an x or width near 2^32 must not wrap into the buffer.
    auto fits = [&](uint64_t width, uint64_t height) {
        // For example, x 4294967295 with width 2 adds up to 4294967297 and is refused; in 32 bits
        // the sum would be 1 and would pass.
        return uint64_t(uint32_t(rect.x)) + width <= size.width && uint64_t(uint32_t(rect.y)) + height <= size.height;
    };
    if (fits(rect.width, rect.height))
        return true;
    // Tolerates a rectangle that is one pixel too large. On a 100x50 buffer a 101x50 rectangle at
    // 0,0 fails the first test, fits as 100x49 and is changed to that: both sides lose a pixel
    // even if just one was too long. The tests against zero keep the subtraction from wrapping.
    if (rect.width > 0 && rect.height > 0 && fits(uint64_t(rect.width) - 1, uint64_t(rect.height) - 1)) {
        --rect.width;
        --rect.height;
        return true;
    }
    KZ_LOG(1, "The specified region does not fit on the given buffer");
    KZ_LOG(1, "bufSize.width=%u bufRect.x=%u bufRect.width=%u bufRect.x+bufRect.width=%llu", size.width,
           uint32_t(rect.x), rect.width, static_cast<unsigned long long>(uint64_t(uint32_t(rect.x)) + rect.width));
    KZ_LOG(1, "bufSize.height=%u bufRect.y=%u bufRect.height=%u bufRect.y+bufRect.height=%llu", size.height,
           uint32_t(rect.y), rect.height, static_cast<unsigned long long>(uint64_t(uint32_t(rect.y)) + rect.height));
    return false;
}

// Shows the window and remembers whether that worked. A null rectangle asks for the whole window.
// When the update fails or there is no window, mDisplayShown becomes false and the next unqueued
// blit to the display asks for all of it again.
bool GraphicsProvider::updateWindow(const Rect* drawn)
{
    mDisplayShown = mWindow && mWindow->update("", drawn);
    return mDisplayShown;
}

// The common last step of the blit handlers. A queued blit leaves the window alone, because
// dispatchQueue or a queued WaitVSync updates it once for the whole batch; a blit into an ordinary
// buffer has nothing to show.
bool GraphicsProvider::blitCheckDisplayUpdate(Command* response, bool queued, uint32_t dstBufId, const Rect& drawn)
{
    KZ_LOG(7, "in queue %d, buf id %u", int(queued), dstBufId);
    if (!queued && dstBufId == kDisplayBufferId) {
        KZ_LOG(6, "Updating display");
        // Naming what was drawn spares the window composing the rest of
        // itself, which is only right while the screen shows all else.
        if (!updateWindow(mBlitOnShownDisplay ? &drawn : nullptr)) {
            KZ_LOG(2, "Could not update display");
            return answer(response, kInternal_ErrCode);
        }
    }
    return answer(response, kSuccess_ErrCode);
}

// Finds the buffers of a blit and answers the bad id itself when one is missing. Pass a null src
// for operations without a source; srcId is then ignored. The out pointers are written even on
// failure and may be null.
bool GraphicsProvider::lookUp(Command* response, uint32_t dstId, IGraphicsBuffer*& dst, uint32_t srcId,
                              IGraphicsBuffer** src, const char* missing)
{
    // The display counts as out of date from here until updateWindow succeeds, so an error in
    // between makes a later update cover everything. If a queued blit comes first, it leaves
    // mDisplayShown false; an unqueued blit after it then saves false here and updates the whole
    // window, which also shows the area the queued one drew.
    if (dstId == kDisplayBufferId) {
        mBlitOnShownDisplay = mDisplayShown;
        mDisplayShown = false;
    }
    dst = getBuffer(dstId);
    if (src)
        *src = getBuffer(srcId);
    if (dst && (!src || *src))
        return true;
    KZ_LOG(2, "%s", missing);
    answer(response, kBadId_ErrCode);
    return false;
}

// The arguments every blit from one buffer into another names.
bool GraphicsProvider::readSourceBlit(Command* command, Command* response, SourceBlit& blit, bool queued)
{
    // Only reads parameters and touches no buffer, so a malformed command is refused before lookUp
    // can mark the display as out of date.
    if (!readAll(command, response,
                 {{"dstBufId", &blit.dstId}, {"dstX", &blit.dstX}, {"dstY", &blit.dstY}, {"srcBufId", &blit.srcId},
                  {"srcX", &blit.srcX}, {"srcY", &blit.srcY}, {"width", &blit.width}, {"height", &blit.height}}))
        return false;
    // Only the destination moves with the command buffer's position. The source coordinates are
    // used as sent.
    if (queued)
        updateOffsets(blit.dstX, blit.dstY);
    return true;
}

// The buffers and rectangles of such a blit, or the error answered.
bool GraphicsProvider::resolveSourceBlit(Command* response, SourceBlit& blit)
{
    // Has to follow readSourceBlit, which fills in the ids and the numbers used here. On false the
    // response already holds the error.
    if (!lookUp(response, blit.dstId, blit.dst, blit.srcId, &blit.src, "One or more buffers have not been opened yet"))
        return false;
    blit.source = rectOf(blit.srcX, blit.srcY, blit.width, blit.height);
    Rect destination = rectOf(blit.dstX, blit.dstY, blit.width, blit.height);
    if (!willFit(blit.src, blit.source) || !willFit(blit.dst, destination)) {
        answer(response, kBounding_ErrCode);
        return false;
    }
    // A destination accepted one pixel smaller draws that much less.
    if (destination.width < blit.width) {
        --blit.source.width;
        --blit.source.height;
    }
    blit.at = Point{destination.x, destination.y};
    return true;
}

// Shows the pattern of the blit handlers: read the parameters, resolve buffers and rectangles,
// blit, then bring the window up to date if needed.
bool GraphicsProvider::handleCopyBlit(Channel*, Command* command, Command* response, bool queued)
{
    SourceBlit blit;
    // Each helper has filled in the response when it returns false, so the handler just reports
    // that there is an answer. The order matters, as the second one works on what the first one
    // read.
    if (!readSourceBlit(command, response, blit, queued) || !resolveSourceBlit(response, blit))
        return true;
    // The queued flag goes on to the blitter, which then holds the blit until dispatchBlitQueue.
    if (!mBlitter->copyBlit(blit.dst, blit.at, blit.src, blit.source, true, queued)) {
        KZ_LOG(2, "CopyBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, blit.dstId, blit.drawn());
}

bool GraphicsProvider::handleFillBlit(Channel*, Command* command, Command* response, bool queued)
{
    uint32_t dstId, dstX, dstY, width, height, argb;
    if (!readAll(command, response, {{"dstBufId", &dstId}, {"dstX", &dstX}, {"dstY", &dstY}, {"width", &width},
                                     {"height", &height}}) ||
        !getHex(command, response, "color", argb))
        return true;
    if (queued)
        updateOffsets(dstX, dstY);
    IGraphicsBuffer* dst;
    // There is no source, so the 0 is a filler that lookUp does not read.
    if (!lookUp(response, dstId, dst, 0, nullptr, "Destination buffer has not been opened yet"))
        return true;
    Rect destination = rectOf(dstX, dstY, width, height);
    if (!willFit(dst, destination))
        return answer(response, kBounding_ErrCode);
    const Color color = colorOf(argb);
    // Which colours are allowed depends on the destination's format, so this test has to come
    // after the lookup.
    if (!validColor(color, dst->getPixelFormat()))
        return answer(response, kInvalidParam_ErrCode);
    if (!mBlitter->fillBlit(dst, destination, color, true, queued)) {
        KZ_LOG(2, "FillBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    // destination may have been shrunk by willFit; the same rectangle was filled, so the window is
    // told exactly what changed.
    return blitCheckDisplayUpdate(response, queued, dstId, destination);
}

bool GraphicsProvider::handleShadeBlit(Channel*, Command* command, Command* response, bool queued)
{
    uint32_t dstId, dstX, dstY, width, height, argb, rule;
    // The positions and sizes are decimal while colour and rule are hexadecimal, hence two calls.
    if (!readAll(command, response, {{"dstBufId", &dstId}, {"dstX", &dstX}, {"dstY", &dstY}, {"width", &width},
                                     {"height", &height}}) ||
        !readAll(command, response, {{"color", &argb}, {"shadeRule", &rule}}, true))
        return true;
    if (queued)
        updateOffsets(dstX, dstY);
    IGraphicsBuffer* dst;
    if (!lookUp(response, dstId, dst, 0, nullptr, "Buffer has not been opened yet"))
        return true;
    Rect destination = rectOf(dstX, dstY, width, height);
    if (!willFit(dst, destination))
        return answer(response, kBounding_ErrCode);
    const Color color = colorOf(argb);
    if (!validColor(color, dst->getPixelFormat()))
        return answer(response, kInvalidParam_ErrCode);
    if (!mBlitter->shadeBlit(dst, destination, color, BlitFlags(rule), true, queued)) {
        KZ_LOG(2, "ShadeBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, dstId, destination);
}

bool GraphicsProvider::handleBlendBlit(Channel*, Command* command, Command* response, bool queued)
{
    SourceBlit blit;
    uint32_t rule;
    // The rule is read between the two helpers so that a missing one is reported before
    // resolveSourceBlit marks the display as out of date.
    if (!readSourceBlit(command, response, blit, queued) || !getHex(command, response, "shadeRule", rule) ||
        !resolveSourceBlit(response, blit))
        return true;
    if (!mBlitter->blendBlit(blit.dst, blit.at, blit.src, blit.source, BlitFlags(rule), true, queued)) {
        KZ_LOG(2, "BlendBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, blit.dstId, blit.drawn());
}

bool GraphicsProvider::handleMultiSourceBlendBlit(Channel*, Command* command, Command* response, bool queued)
{
    uint32_t dstId, dstX, dstY, src1Id, srcX1, srcY1, width1, height1, src2Id, srcX2, srcY2, width2, height2;
    uint32_t argb, colorSelect, alphaSelect, rule, npm;
    if (!readAll(command, response,
                 {{"dstBufId", &dstId}, {"dstX", &dstX}, {"dstY", &dstY}, {"srcBufId1", &src1Id}, {"srcX1", &srcX1},
                  {"srcY1", &srcY1}, {"width1", &width1}, {"height1", &height1}, {"srcBufId2", &src2Id},
                  {"srcX2", &srcX2}, {"srcY2", &srcY2}, {"width2", &width2}, {"height2", &height2}}) ||
        !getHex(command, response, "color", argb) ||
        !readAll(command, response, {{"colorSelect", &colorSelect}, {"alphaSelect", &alphaSelect}}) ||
        !getHex(command, response, "shadeRule", rule) || !getInteger(command, response, "src1NPM", npm))
        return true;
    // Both sources keep their own coordinates; only the destination follows the command buffer's
    // position.
    if (queued)
        updateOffsets(dstX, dstY);
    IGraphicsBuffer *dst, *src1, *src2;
    // The second source alone: the destination is looked up once per blit.
    if (!lookUp(response, dstId, dst, src1Id, &src1, "One or more buffers have not been opened yet") ||
        !lookUp(response, src2Id, src2, 0, nullptr, "One or more buffers have not been opened yet"))
        return true;
    Rect first = rectOf(srcX1, srcY1, width1, height1), second = rectOf(srcX2, srcY2, width2, height2);
    // The destination takes its size from the second source. The first source has a rectangle of
    // its own, which is checked only against its own buffer.
    Rect destination = rectOf(dstX, dstY, width2, height2);
    if (!willFit(src1, first) || !willFit(src2, second) || !willFit(dst, destination))
        return answer(response, kBounding_ErrCode);
    if (destination.width < width2) {
        --second.width;
        --second.height;
    }
    const Color color = colorOf(argb);
    // Tested as ARGB32 whatever the destination is, unlike the fill and shade blits, which go by
    // the destination's format.
    if (!validColor(color, PixelFormatEnum::kPixelFormatARGB32))
        return answer(response, kInvalidParam_ErrCode);
    if (!mBlitter->multiSourceBlendBlit(dst, Point{destination.x, destination.y}, src1, first, src2, second, color,
                                        BlitFlags(rule), colorSelect != 0, alphaSelect != 0, npm != 0, true, queued)) {
        KZ_LOG(2, "MultiSourceBlendBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, dstId,
                                  Rect{destination.x, destination.y, second.width, second.height});
}

// kind: 0 ResizeBlit, 1 ResizeAndBlendBlit, 2 ColorKeyResizeBlit.
bool GraphicsProvider::resizeFamily(Command* command, Command* response, bool queued, int kind)
{
    // The last four are read only for the kinds that use them and stay 0 for the others.
    uint32_t dstId, dstX, dstY, dstW, dstH, srcId, srcX, srcY, srcW, srcH, rule = 0, key = 0, action = 0, fill = 0;
    if (!readAll(command, response,
                 {{"dstBufId", &dstId}, {"dstX", &dstX}, {"dstY", &dstY}, {"dstWidth", &dstW}, {"dstHeight", &dstH},
                  {"srcBufId", &srcId}, {"srcX", &srcX}, {"srcY", &srcY}, {"srcWidth", &srcW}, {"srcHeight", &srcH}}))
        return true;
    if (kind == 1 && !getHex(command, response, "shadeRule", rule))
        return true;
    if (kind == 2 && (!getHex(command, response, "keyColor", key) || !getInteger(command, response, "action", action) ||
                      !getHex(command, response, "fillColor", fill)))
        return true;
    if (queued)
        updateOffsets(dstX, dstY);
    IGraphicsBuffer *dst, *src;
    if (!lookUp(response, dstId, dst, srcId, &src, "One or more buffers have not been opened yet"))
        return true;
    // Source and destination have separate sizes because the blit scales. If willFit takes a pixel
    // off one of them, the other does not have to follow: a source cut to 100x49 is still
    // stretched over the full destination.
    Rect source = rectOf(srcX, srcY, srcW, srcH), destination = rectOf(dstX, dstY, dstW, dstH);
    if (!willFit(src, source)) {
        if (kind != 2) {
            const RectSize size = src->getSize();
            KZ_LOG(1, "srcRect invalid {%d, %d, %dx%d}, srcBufSize{%dx%d}", source.x, source.y, source.width,
                   source.height, size.width, size.height);
        }
        return answer(response, kBounding_ErrCode);
    }
    if (!willFit(dst, destination)) {
        const RectSize size = dst->getSize();
        if (kind == 0)
            KZ_LOG(1, "dstRect invalid {%d, %d, %dx%d}", destination.x, destination.y, destination.width,
                   destination.height);
        else if (kind == 1)
            KZ_LOG(1, "dstRect invalid {%d, %d, %dx%d}, dstBufSize{%dx%d}", destination.x, destination.y,
                   destination.width, destination.height, size.width, size.height);
        return answer(response, kBounding_ErrCode);
    }
    bool ok;
    const char* failure;
    if (kind == 0) {
        ok = mBlitter->resizeBlit(dst, destination, src, source, true, queued);
        failure = "ResizeBlit failed";
    } else if (kind == 1) {
        ok = mBlitter->resizeAndBlendBlit(dst, destination, src, source, BlitFlags(rule), 255, true, queued);
        failure = "BlendAndResizeBlit failed";
    } else {
        // Only the fill colour is held to the destination's rule for colours. The key colour is
        // passed on as sent.
        const Color fillColor = colorOf(fill);
        if (!validColor(fillColor, dst->getPixelFormat()))
            return answer(response, kInvalidParam_ErrCode);
        ok = mBlitter->colorKeyResizeBlit(dst, destination, src, source, colorOf(key), fillColor,
                                          ColorKeyActions(action), true, queued);
        failure = "ColorKeyResizeBlit failed";
    }
    if (!ok) {
        KZ_LOG(2, "%s", failure);
        return answer(response, kInternal_ErrCode);
    }
    // The window is given the destination rectangle, since the scaled picture covers that area and
    // not the size of the source.
    return blitCheckDisplayUpdate(response, queued, dstId, destination);
}

bool GraphicsProvider::handleResizeBlit(Channel*, Command* command, Command* response, bool queued)
{
    return resizeFamily(command, response, queued, 0);
}

bool GraphicsProvider::handleResizeAndBlendBlit(Channel*, Command* command, Command* response, bool queued)
{
    return resizeFamily(command, response, queued, 1);
}

bool GraphicsProvider::handleColorKeyResizeBlit(Channel*, Command* command, Command* response, bool queued)
{
    return resizeFamily(command, response, queued, 2);
}

// ---- pixel data ------------------------------------------------------------

bool GraphicsProvider::removeWriteBuffer(Command* command)
{
    // Entries are found by the address of the command, so one left behind could be taken for a
    // later command created at the same address. For that reason every finished or failed transfer
    // has to remove its entry.
    const auto it = mWrites.find(command);
    if (it == mWrites.end()) {
        KZ_LOG(2, "WriteCache for command [%p] not found", static_cast<void*>(command));
        return false;
    }
    mWrites.erase(it);   // a job still running is cancelled and waited for
    return true;
}

bool GraphicsProvider::removeCLUTCache(Command* command)
{
    // Colour tables are keyed by the command's address too, and have to be removed at the end for
    // the same reason as writes.
    const auto it = mCLUTs.find(command);
    if (it == mCLUTs.end()) {
        KZ_LOG(2, "CLUTCache for command [%p] not found", static_cast<void*>(command));
        return false;
    }
    mCLUTs.erase(it);
    return true;
}

// Called again for the same command as its data comes in. The first call checks the target and
// creates the write, later calls feed it, and the call that sees the end copies the pixels into
// the buffer and answers. False means that no answer is due now.
bool GraphicsProvider::handleWrite(Command* command, Command* response, Channel*, DataReader* reader, bool timedOut)
{
    // The transfer is given up. The entry goes, which also ends a decoding job that is still
    // running, and no response is filled in.
    if (timedOut) {
        KZ_LOG(2, "Received an error, cleaning up");
        removeWriteBuffer(command);
        return false;
    }
    uint32_t bufId, x, y, width, height;
    std::string dataType;
    if (!readAll(command, response, {{"bufId", &bufId}, {"x", &x}, {"y", &y}, {"width", &width}, {"height", &height}}) ||
        !getString(command, response, "dataType", dataType)) {
        // Erases directly instead of calling removeWriteBuffer: on the first call there is no
        // entry yet, and that would be logged as an error.
        mWrites.erase(command);
        return true;
    }
    // The name sent with the data decides how it was packed, so it must agree with the command
    // before a decoder is chosen. A null reader passes this test and is refused below.
    if (reader && reader->getName() != dataType) {
        KZ_LOG(2, "DataType command is expecting [%s] is not the same as DataType on data channel [%s]",
               dataType.c_str(), reader->getName().c_str());
        mWrites.erase(command);
        return answer(response, kBadConfig_ErrCode);
    }
    const bool raw = dataType == "PixelData";
    const bool compressed = dataType == "CompressedPixelData";
    const bool png = dataType == "PNGPixelData";
    if (!raw && !compressed && !png && dataType != "JPEGPixelData") {
        KZ_LOG(2, "DataType [%s] is invalid", dataType.c_str());
        mWrites.erase(command);
        return answer(response, kBadConfig_ErrCode);
    }
    auto known = mWrites.find(command);
    // Everything in this block happens once per command. Errors inside it need no clean-up of
    // mWrites, as the entry is stored only after the set-up has worked.
    if (known == mWrites.end()) {
        IGraphicsBuffer* target = getBuffer(bufId);
        if (!target) {
            KZ_LOG(2, "Couldn't locate GraphicsBuffer %u", bufId);
            return answer(response, kBadId_ErrCode);
        }
        Rect rect = rectOf(x, y, width, height);
        if (!willFit(target, rect))
            return answer(response, kBounding_ErrCode);
        // Takes the checked rectangle as well as the size the server asked for, since they can
        // differ by a pixel. With a width of 101 cut to 100, the incoming rows still hold 101
        // pixels and have to be stepped through at that length.
        Tolvane::SmartPtr<WriteCommandBuffer> write = new WriteCommandBuffer(target, rect, RectSize{width, height});
        if (raw) {
            if (!write->setupUncompressedRead(mDisplay.get(), getBufferPixelFormat(bufId)))
                return answer(response, kInternal_ErrCode);
        } else {
            // Compressed rows have the size the server asked for; the copy
            // into the target is cut to the checked rectangle.
            Decompress* job;
            // Deflated data has no size of its own, so that decoder is told the size and format.
            // The image decoder is given only the image type; JPEG is what is left, because other
            // names were refused above.
            if (compressed)
                job = new ZDecompress(&mDecompressThread, mDisplay.get(), RectSize{width, height},
                                      PixelFormatEnum::kPixelFormatARGB32);
            else
                job = new ImageDecompress(&mDecompressThread, mDisplay.get(),
                                          png ? IImageDecoder::kImageTypePNG : IImageDecoder::kImageTypeJPEG);
            if (!write->setupCompressedRead(job)) {
                KZ_LOG(2, "Couldn't start decompressor");
                return answer(response, kInternal_ErrCode);
            }
        }
        known = mWrites.emplace(command, write).first;
    }
    Tolvane::SmartPtr<WriteCommandBuffer> write = known->second;
    if (!reader) {
        KZ_LOG(2, "DataReader is NULL");
        removeWriteBuffer(command);
        return answer(response, kInternal_ErrCode);
    }
    // Feeds the write until the reader has run dry. A result of 0 means that no more was taken,
    // and leaving the loop then avoids spinning on bytes that nobody wants; a negative result ends
    // the transfer.
    while (reader->bytesAvailable() >= 1) {
        const int n = write->readData(reader);
        KZ_LOG(6, "bytes read %d", n);
        if (n < 0) {
            KZ_LOG(2, "Couldn't fill buffer from file");
            removeWriteBuffer(command);
            return answer(response, kFail_ErrCode);
        }
        if (n == 0)
            break;
    }
    // What is left of the announced length, including bytes that have not arrived yet.
    const uint32_t left = reader->getLength() - reader->getCount();
    KZ_LOG(6, "Bytes left %u and buffer complete %d", left, int(write->readComplete()));
    // Waits for another call only if data is still to come and the write still needs some. Surplus
    // bytes after a complete picture do not hold up the answer, and if the data ends early
    // completeWrite decides whether the write succeeded.
    if (left > 0 && !write->readComplete()) {
        KZ_LOG(6, "Error Decoding Buffer.  Bytes Left: %u, Buffer Complete: %s", left,
               write->readComplete() ? "yes" : "no");
        return false;
    }
    // Tells the decoder that no more input follows. This has to come before completeWrite, which
    // waits for the decoder to finish.
    if (write->isCompressedWrite())
        write->endRead();
    // Set before the pixels change, so that if the copy fails halfway the next update covers the
    // whole window. On success updateWindow below sets it again.
    if (bufId == kDisplayBufferId)
        mDisplayShown = false;
    // Waits at most kDecompressWaitMs for a decoder, so a stuck one ends in an error answer
    // instead of blocking for good.
    const bool completed = write->completeWrite(mBlitter.get(), kDecompressWaitMs);
    // Done before the result is looked at, so success and failure both leave no entry behind.
    removeWriteBuffer(command);
    if (!completed) {
        KZ_LOG(2, "Was unable to read the file: %s of %ux%u into buffer %u", dataType.c_str(), width, height, bufId);
        return answer(response, kFail_ErrCode);
    }
    if (bufId == kDisplayBufferId && !updateWindow()) {
        KZ_LOG(2, "Could not update display");
        return answer(response, kInternal_ErrCode);
    }
    return answer(response, kSuccess_ErrCode);
}

// Collects colours of four bytes each over as many calls as the data needs, and gives the table to
// the buffer once all have arrived. Until then the buffer keeps its old colours.
bool GraphicsProvider::handleSetCLUT(Command* command, Command* response, Channel*, DataReader* reader, bool timedOut)
{
    if (timedOut) {
        KZ_LOG(2, "received an error, cleaning up");
        removeCLUTCache(command);
        return false;
    }
    uint32_t bufId, firstIndex;
    if (!getInteger(command, response, "bufId", bufId) || !getHex(command, response, "firstIndex", firstIndex)) {
        mCLUTs.erase(command);
        return true;
    }
    // The index is used directly on the table of 256 colours, so it has to be checked before the
    // first entry is stored.
    if (firstIndex >= 256) {
        KZ_LOG(2, "firstIndex %u is beyond the colour table", firstIndex);
        mCLUTs.erase(command);
        return answer(response, kInvalidParam_ErrCode);
    }
    auto known = mCLUTs.find(command);
    if (known == mCLUTs.end()) {
        // Built before the buffer is checked; the unique_ptr frees it again on the error returns,
        // and only an accepted one is stored.
        std::unique_ptr<CLUTCache> cache(new CLUTCache{bufId, getBuffer(bufId), CLUT(), firstIndex});
        // Colours the server does not send are all zero in the table passed to setCLUT.
        memset(&cache->clut, 0, sizeof cache->clut);
        if (!cache->buffer) {
            KZ_LOG(2, "Could not locate GraphicsBuffer %u", bufId);
            return answer(response, kBadId_ErrCode);
        }
        if (cache->buffer->getPixelFormat() != PixelFormatEnum::kPixelFormatCLUT8) {
            KZ_LOG(2, "buffer does not have pixel format of CLUT8");
            return answer(response, kBadConfig_ErrCode);
        }
        known = mCLUTs.emplace(command, std::move(cache)).first;
    }
    CLUTCache& cache = *known->second;
    if (!reader) {
        KZ_LOG(2, "DataReader is NULL");
        removeCLUTCache(command);
        return answer(response, kInternal_ErrCode);
    }
    for (;;) {
        // One to three bytes are not a whole colour. They stay in the reader and are picked up by
        // the next call together with the rest.
        if (reader->bytesAvailable() < 4) {
            if (reader->getCount() < reader->getLength())
                return false;   // the rest of the colours is still coming
            const bool set = cache.buffer->setCLUT(cache.clut);
            removeCLUTCache(command);
            if (!set) {
                KZ_LOG(2, "Couldn't set CLUT");
                return answer(response, kInternal_ErrCode);
            }
            return answer(response, kSuccess_ErrCode);
        }
        uint8_t entry[4];
        int got = 0;
        // A read may return less than was asked for, so it is repeated until the four bytes are
        // there.
        while (got < 4) {
            const int n = reader->read(entry + got, 4 - got);
            if (n <= 0)
                break;
            got += n;
        }
        if (got < 4) {
            KZ_LOG(2, "Couldn't read from DataReader");
            removeCLUTCache(command);
            return false;
        }
        // Past the last entry the table starts again at 0.
        cache.clut[cache.next] = Color{entry[0], entry[1], entry[2], entry[3]};
        // With a first index of 255 and eight bytes of data, the first colour goes to entry 255
        // and the second to entry 0.
        cache.next = (cache.next + 1) % 256;
    }
}

// Sends a rectangle of a buffer back to the server. The pixels go out as a frame on the data
// channel, tagged with the command's token, and the response reports whether that frame was
// queued.
bool GraphicsProvider::handleRead(Command* command, Command* response, Channel*, DataChannel* dataChannel)
{
    if (!response)
        return false;   // its data channel failed: nothing is kept between calls
    uint32_t bufId, x, y, width, height, channelId;
    std::string dataType;
    if (!readAll(command, response, {{"bufId", &bufId}, {"x", &x}, {"y", &y}, {"width", &width}, {"height", &height},
                                     {"channelId", &channelId}}) ||
        !getString(command, response, "dataType", dataType))
        return true;
    const bool compressed = dataType == "CompressedPixelData";
    if (!compressed && dataType != "PixelData") {
        KZ_LOG(2, "DataType [%s] is invalid", dataType.c_str());
        return answer(response, kBadConfig_ErrCode);
    }
    IGraphicsBuffer* buffer = getBuffer(bufId);
    if (!buffer) {
        KZ_LOG(2, "Could not locate GraphicsBuffer %u", bufId);
        return answer(response, kBadId_ErrCode);
    }
    Rect rect = rectOf(x, y, width, height);
    if (!willFit(buffer, rect))
        return answer(response, kBounding_ErrCode);
    // Holds a reference for the rest of the call. If a conversion is needed it is pointed at the
    // temporary buffer, which is then freed on return.
    Tolvane::SmartPtr<IGraphicsBuffer> source(buffer);
    const PixelFormatEnum::PixelFormat format = buffer->getPixelFormat();
    // Pixels are sent as ARGB32 or CLUT8. Any other format is first copied into an ARGB32 buffer
    // the size of the rectangle; that copy is unqueued, because the pixels are read right after
    // it.
    if (format != PixelFormatEnum::kPixelFormatARGB32 && format != PixelFormatEnum::kPixelFormatCLUT8) {
        source = mDisplay->allocateGfxBuffer(RectSize{rect.width, rect.height}, PixelFormatEnum::kPixelFormatARGB32);
        if (!source) {
            KZ_LOG(1, "can not allocate ARGB32 graphics buffer for conversion back to network format");
            return answer(response, kInternal_ErrCode);
        }
        if (!mBlitter->copyBlit(source, Point{0, 0}, buffer, rect, true, false)) {
            KZ_LOG(1, "can not convert native graphics format to network graphics format");
            return answer(response, kInternal_ErrCode);
        }
        // The temporary buffer holds just the rectangle, so reading it starts at its corner.
        rect.x = rect.y = 0;
    }
    const uint32_t bpp = bytesPerPixel(source->getPixelFormat());
    // Rows are sent without gaps: 100x50 pixels of 4 bytes make rows of 400 bytes and 20000 bytes
    // in all, whatever the buffer's own pitch is.
    const uint32_t rowBytes = rect.width * bpp;
    const uint32_t length = rowBytes * rect.height;
    // The room is taken on the data channel before the payload is made, so
    // a read-back it cannot take costs neither the allocation nor the copy.
    // Deflated pixels need room for the worst case (pixels that do not
    // compress still go out) when the channel has it, else are made within
    // the room there is, which at best they need a thousandth of; once made
    // they give back what they do not use. An empty rectangle takes no room
    // and still sends its frame, of no pixels or of an empty stream.
    //
    // A channel closed since the informer found it (removed, or closed as
    // stalled) drops what it is given: answered as one that is not there.
    const auto closed = [&] {
        KZ_LOG(2, "Data channel %u is closed: Read of %ux%u from buffer %u not sent", channelId, rect.width,
               rect.height, bufId);
        return answer(response, kInvalidState_ErrCode);
    };
    const uint32_t most = compressed ? ZCompress::bound(length) : length;
    // For raw pixels both bounds are the exact length, as there is no smaller form to fall back
    // on.
    const uint32_t least = compressed ? ZCompress::least(length) : length;
    uint32_t room = 0;
    // A null channel is treated like a closed one, which gives both the same answer.
    const DataRoom reserved = dataChannel ? dataChannel->reserve(most, least, room) : DataRoom::kClosed;
    if (reserved == DataRoom::kClosed)
        return closed();
    if (reserved != DataRoom::kTaken) {
        KZ_LOG(2, "Could not send Data");
        return answer(response, kInternal_ErrCode);
    }
    // Created only once the room has been taken, so it gives back room on each return below and
    // none on the returns above.
    struct Unreserve {
        DataChannel* channel;
        ~Unreserve() { channel->unreserve(); }   // after the send: nothing left
    } unreserve{dataChannel};
    // The nothrow form gives null instead of an exception when memory is short. The object can
    // exist without its payload, so both are tested.
    Tolvane::SmartPtr<Data> data = new (std::nothrow) Data(dataType, room, uint32_t(command->getToken()));
    if (!data || !data->getPayload()) {
        KZ_LOG(2, "Could not allocate Data: %u bytes for a Read of %ux%u", length, rect.width, rect.height);
        return answer(response, kInternal_ErrCode);
    }
    uint8_t* pixels = nullptr;
    uint32_t pitch = 0;
    // From here to unlockBuffer there must be no return, or the buffer would stay locked. Failures
    // are noted in packed and answered after the unlock.
    if (!source->lockBuffer(pixels, pitch)) {
        KZ_LOG(2, "Could not get direct access to PixelBuffer");
        return answer(response, kBadId_ErrCode);
    }
    // Steps over whole rows by pitch and then over pixels. With x 10, y 2, a pitch of 512 and 4
    // bytes per pixel the offset is 1024 + 40 = 1064.
    const uint8_t* start = pixels + size_t(rect.y) * pitch + size_t(rect.x) * bpp;
    bool packed = true;
    if (!compressed) {
        for (uint32_t row = 0; row < rect.height; ++row)
            memcpy(data->getPayload() + size_t(row) * rowBytes, start + size_t(row) * pitch, rowBytes);
    } else {
        ZCompress zip;
        if (!zip.init(data)) {
            KZ_LOG(2, "Couldn't init ZCompress");
            packed = false;
        }
        // Rows are added one at a time so that the padding between rowBytes and pitch stays out of
        // the stream. Rows after a failure are skipped.
        for (uint32_t row = 0; packed && row < rect.height; ++row) {
            if (!zip.add(start + size_t(row) * pitch, rowBytes)) {
                KZ_LOG(2, "Couldn't compress data");
                packed = false;
            }
        }
        // The stream is complete only after finish, and it can still fail there, for instance when
        // the payload has no room for the end.
        packed = packed && zip.finish();
    }
    source->unlockBuffer();
    if (!packed)
        return answer(response, kInternal_ErrCode);
    if (compressed)
        data->shrinkToLength();
    // The channel may have closed since the room was reserved, so the result is tested a second
    // time.
    const DataRoom sent = dataChannel->queue(data);
    if (sent == DataRoom::kClosed)
        return closed();
    if (sent != DataRoom::kTaken) {
        KZ_LOG(2, "Could not send Data");
        return answer(response, kInternal_ErrCode);
    }
    KZ_LOG(6, "Read of %ux%u from buffer %u: %u bytes of %s", rect.width, rect.height, bufId, data->getLength(),
           dataType.c_str());
    return answer(response, kSuccess_ErrCode);
}

// ---- queues ---------------------------------------------------------------

bool GraphicsProvider::handleCommandBufferSetPosition(Command* command, Command* response)
{
    uint32_t objectId, x, y;
    if (!readAll(command, response, {{"objectId", &objectId}, {"x", &x}, {"y", &y}})) {
        KZ_LOG(1, "Missing critical parameters");
        return true;
    }
    // Creates the position or replaces the earlier one. It applies to blits run while this object
    // is being dispatched.
    mOffsets[objectId] = Point{int32_t(x), int32_t(y)};
    return answer(response, kSuccess_ErrCode);
}

// Shifts a destination by the position set for the command buffer being dispatched. Nothing
// changes when no queue manager is set, when its id is negative because none is being dispatched,
// or when no position was set for it.
void GraphicsProvider::updateOffsets(uint32_t& x, uint32_t& y)
{
    if (!mQueueManager || mQueueManager->getDispatchingObjectId() < 0)
        return;
    const auto it = mOffsets.find(uint32_t(mQueueManager->getDispatchingObjectId()));
    if (it == mOffsets.end())
        return;
    // Unsigned arithmetic gives the right result for negative offsets: 10 plus the bits of -4
    // wraps round to 6. A sum below zero ends up near 2^32 and is then refused by willFit.
    x += uint32_t(it->second.x);
    y += uint32_t(it->second.y);
}

void GraphicsProvider::removeOffsetMap(uint32_t objectId)
{
    // Without this a later command buffer with the same id would inherit the old position. An
    // unknown id is no error.
    mOffsets.erase(objectId);
}

void GraphicsProvider::enableQueue()
{
    if (mBlitter)
        mBlitter->enableBlitQueue();
}

// Draws the queued blits first and then updates the window once. No rectangle is given, because
// the batch may have drawn in many places.
void GraphicsProvider::dispatchQueue()
{
    if (mBlitter)
        mBlitter->dispatchBlitQueue();
    if (!updateWindow())
        KZ_LOG(2, "Could not update display");
}

void GraphicsProvider::updateBlitStats()
{
    // Counts one flush of the queue. The time and the pixels of the blits in it are added by
    // handleBlitStats.
    if (!mServerStats.empty())
        ++mServerStats[kBlitQueueStat].count;
}

// ---- profiling --------------------------------------------------------------

std::string GraphicsProvider::blitTypeToString(uint32_t type, bool server)
{
    // The bound protects the name table. Type 0 on the server's side gives "SERVER_COPY_BLIT".
    if (type >= kBlitStatTypes) {
        KZ_LOG(1, "Blit type 0x%x not recognized!", type);
        return "";
    }
    return std::string(server ? "SERVER_" : "CLIENT_") + kBlitTypeNames[type];
}

void GraphicsProvider::resetBlitStats()
{
    // Clears the entries and keeps the sizes, so tables that are empty for want of the platform
    // feature stay empty.
    for (std::vector<BlitStat>* table : {&mServerStats, &mClientStats})
        for (BlitStat& stat : *table)
            stat = BlitStat{0, 0, 0};
}

void GraphicsProvider::handleBlitStats(BlitType type, uint32_t timeUs, uint32_t pixels, bool server, bool queued,
                                       bool)
{
    // The type comes from the blitter and is used as an index, so it is checked before the tables
    // are touched.
    if (uint32_t(type) >= kBlitStatTypes) {
        KZ_LOG(1, "INVALID BLIT OPERATION 0x%x", uint32_t(type));
        return;
    }
    std::vector<BlitStat>& table = server ? mServerStats : mClientStats;
    if (table.empty())
        return;
    // All queued blits share one entry. Its count is the number of flushes, so averages are per
    // flush: three queued blits of 100 us each in one flush are reported as 300 us.
    const uint32_t index = queued ? kBlitQueueStat : uint32_t(type);
    // One line per blit: noise, or the log drowns while profiling.
    if (KZ_LOG_ON(6))
        KZ_LOG(6, "HANDLING BLIT STAT CALLBACK FOR COMMAND [%s]: time=%u pixels=%u",
               blitTypeToString(index, server).c_str(), timeUs, pixels);
    BlitStat& stat = table[index];
    if (!queued)
        ++stat.count;   // queued blits are counted by their flush
    stat.timeUs += timeUs;
    stat.pixels += pixels;
}

namespace {

uint64_t elapsedUs(const struct timespec& since)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanosecond part may be negative and corrects the seconds. From 10.9 s to 12.1 s it is
    // 2000000 - 800000 = 1200000 us.
    return uint64_t(int64_t(now.tv_sec - since.tv_sec) * 1000000 + (now.tv_nsec - since.tv_nsec) / 1000);
}

} // namespace

// Shared by the start and end commands and by FramesPerSecondCounter, so a run started by one can
// be ended by the other. Starting twice or ending without a start is refused and leaves the
// current run as it is.
bool GraphicsProvider::fpsProfile(Command* response, bool start)
{
    if (start) {
        if (mFpsProfiling) {
            KZ_LOG(2, "FPS profiling already enabled!");
            return answer(response, kInvalidState_ErrCode);
        }
        mFpsProfiling = true;
        clock_gettime(CLOCK_REALTIME, &mFpsStart);
        mDisplay->startFrameTracking();
        return answer(response, kSuccess_ErrCode);
    }
    if (!mFpsProfiling) {
        KZ_LOG(2, "FPS profiling currently disabled!");
        return answer(response, kInvalidState_ErrCode);
    }
    mFpsProfiling = false;
    // Stopped before the time is taken, so that the frames counted all lie within the reported
    // time.
    const uint32_t frames = mDisplay->stopFrameTracking();
    // Time is in microseconds, of which 32 bits hold a little over 71 minutes.
    const uint32_t time = uint32_t(elapsedUs(mFpsStart));
    KZ_LOG(5, "Reporting FPS profiling stats: frames=%u time(us)=%u", frames, time);
    response->setAttribute("Frames", std::to_string(frames));
    response->setAttribute("Time", std::to_string(time));
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::handleFPSProfileStart(Command*, Command* response)
{
    return fpsProfile(response, true);
}

bool GraphicsProvider::handleFPSProfileEnd(Command*, Command* response)
{
    return fpsProfile(response, false);
}

bool GraphicsProvider::handleFramesPerSecondCounter(Command* command, Command* response)
{
    uint32_t enable = 0;
    if (!getInteger(command, response, "enable", enable)) {
        KZ_LOG(2, "ENABLE VALUE NOT FOUND");
        return true;
    }
    // A value of 1 starts a run and any other value ends it.
    return fpsProfile(response, enable == 1);
}

bool GraphicsProvider::blitProfile(Command* command, Command* response, bool start)
{
    if (start) {
        if (mBlitProfiling) {
            KZ_LOG(2, "Blit profiling already enabled!");
            return answer(response, kInvalidState_ErrCode);
        }
        // Flushes are counted outside a profile as well, so the old figures have to go. This
        // happens before the listener is added, so that the first blits reported land in cleared
        // tables.
        resetBlitStats();
        mBlitProfiling = true;
        clock_gettime(CLOCK_REALTIME, &mBlitStart);
        mBlitter->addBlitStatListener(this);
        // Tells the destructor that the blitter still has a pointer to this object.
        mBlitStatListening = true;
        return answer(response, kSuccess_ErrCode);
    }
    if (!mBlitProfiling) {
        KZ_LOG(2, "Blit profiling wasn't enabled!");
        return answer(response, kInvalidState_ErrCode);
    }
    mBlitProfiling = false;
    // The listener is removed before the report is built, so that blits made from here on are not
    // added to it.
    mBlitter->removeBlitStatListener(this);
    mBlitStatListening = false;
    // Milliseconds here, unlike the microseconds of the frame report.
    const uint32_t time = uint32_t(elapsedUs(mBlitStart) / 1000);
    const long long token = command->getToken();
    // A negative token is written as 0. An empty path means that the report could not be saved;
    // the profile is over all the same and has to be started anew.
    const std::string path = generateBlitProfileXML(token < 0 ? 0 : uint32_t(token), time);
    if (path.empty())
        return answer(response, kInternal_ErrCode);
    KZ_LOG(5, "Reporting Blit profiling stats: URL=%s", path.c_str());
    response->setAttribute("URL", path);
    response->setAttribute("Time", std::to_string(time));
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::handleBLITProfileStart(Command* command, Command* response)
{
    return blitProfile(command, response, true);
}

bool GraphicsProvider::handleBLITProfileEnd(Command* command, Command* response)
{
    return blitProfile(command, response, false);
}

bool GraphicsProvider::handleBlitStatProfiling(Command* command, Command* response)
{
    uint32_t enable = 0;
    if (!getInteger(command, response, "enable", enable)) {
        KZ_LOG(2, "ENABLE VALUE NOT FOUND");
        return true;
    }
    return blitProfile(command, response, enable == 1);
}

// Writes the averages of the last profile to a file at a fixed path, replacing the previous
// report, and returns that path or an empty string.
std::string GraphicsProvider::generateBlitProfileXML(uint32_t cmdToken, uint32_t timeMs)
{
    KZ_LOG(4, "GENERATING BLIT PROFILE XML: cmdToken=%u time=%u", cmdToken, timeMs);
    TiXmlDocument document;
    // TinyXML's LinkEndChild takes over the node, so what is created with new here is freed along
    // with the document.
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = new TiXmlElement("BlitProfile");
    root->SetAttribute("cmdToken", std::to_string(cmdToken).c_str());
    root->SetAttribute("Time", std::to_string(timeMs).c_str());
    document.LinkEndChild(root);
    // Both tables get their size together in Init, so testing one is enough to know that the other
    // can be indexed too.
    for (uint32_t type = 0; type < kBlitStatTypes && !mServerStats.empty(); ++type) {
        for (bool server : {true, false}) {
            const BlitStat& stat = (server ? mServerStats : mClientStats)[type];
            // Leaves out kinds that did not occur, which also keeps the divisions below from
            // dividing by zero.
            if (stat.count == 0)
                continue;
            const std::string name = blitTypeToString(type, server);
            // Whole-number division drops the remainder: 1000 us over 3 blits is reported as 333.
            const uint32_t averageTime = stat.timeUs / stat.count, averagePixels = stat.pixels / stat.count;
            KZ_LOG(4, "Handling stats for command [%s]: count=%u time=%u pixels=%u avgTime=%u avgPixels=%u",
                   name.c_str(), stat.count, stat.timeUs, stat.pixels, averageTime, averagePixels);
            TiXmlElement* entry = new TiXmlElement("ProfileInformation");
            entry->SetAttribute("command", name.c_str());
            entry->SetAttribute("count", std::to_string(stat.count).c_str());
            entry->SetAttribute("average_time", std::to_string(averageTime).c_str());
            entry->SetAttribute("average_pixels_blitted", std::to_string(averagePixels).c_str());
            root->LinkEndChild(entry);
        }
    }
    // The log folder may not exist yet on a fresh box.
    const std::string folder = mBlitProfilePath.substr(0, mBlitProfilePath.rfind('/'));
    // Creates only the last folder of the path. The result is ignored because the folder usually
    // exists, and if it is really missing the save below fails and reports it.
    mkdir(folder.c_str(), 0755);
    if (!document.SaveFile(mBlitProfilePath.c_str())) {
        KZ_LOG(1, "blit profile not saved to %s: %s", mBlitProfilePath.c_str(), document.ErrorDesc());
        return "";
    }
    return mBlitProfilePath;
}

} // namespace pavo_rui
