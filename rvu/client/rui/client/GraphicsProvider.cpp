#include "GraphicsProvider.h"

#include "Client.h"
#include "Command.h"
#include "ParameterReaders.h"
#include "ProviderBlitQueueInvoker.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"

#include "pavocommon/PavoUtil.h"
#include "kz/Log.h"

#include <cstdio>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

namespace {

constexpr uint32_t kMaxGraphicsAllocations = 4294967294u;

// Ids of buffers the client numbers itself, over all sessions of the process.
uint32_t gLastBufferId = 0;

Color colorOf(uint32_t argb)
{
    return Color{uint8_t(argb >> 24), uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)};
}

bool answer(Command* response, const char* code)
{
    response->setAttribute(kErrCode_Attribute, code);
    return true;
}

std::string hexText(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
}

Rect rectOf(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    return Rect{int32_t(x), int32_t(y), width, height};
}

// Reads the named integers in order; false when one failed (answered).
bool readAll(Command* command, Command* response, std::initializer_list<std::pair<const char*, uint32_t*>> names,
             bool hex = false)
{
    for (const auto& name : names) {
        if (!(hex ? getHex(command, response, name.first, *name.second)
                  : getInteger(command, response, name.first, *name.second)))
            return false;
    }
    return true;
}

} // namespace

GraphicsProvider::GraphicsProvider(IRenderingService* rendering, Tolvane::EventThread* thread)
    : mRendering(rendering), mThread(thread)
{
}

GraphicsProvider::~GraphicsProvider()
{
    if (mClient) {
        for (const auto& invoker : mInvokers)
            mClient->getSession()->unregisterProvider(invoker.get());
    }
    mInvokers.clear();
    mBuffers.clear();
}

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

    typedef GraphicsProvider G;
    auto plain = [this](const char* name, bool (G::*member)(Command*, Command*)) {
        mInvokers.emplace_back(new ProviderInvoker<G>(this, member));
        mClient->getSession()->registerProvider(mInvokers.back().get(), name);
    };
    auto queueable = [this](const char* name, bool (G::*member)(Channel*, Command*, Command*, bool)) {
        mInvokers.emplace_back(new ProviderBlitQueueInvoker<G>(this, member));
        mClient->getSession()->registerProvider(mInvokers.back().get(), name);
    };
    plain("RemoteBufferControl", &G::handleRemoteBufferControl);
    plain("AllocateBuffer", &G::handleAllocateBuffer);
    plain("DeallocateBuffer", &G::handleDeallocateBuffer);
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
    mBuffers.push_back(RvuGraphicsBuffer{nullptr, PixelFormatEnum::kPixelFormatARGB32, kDisplayBufferId});
    return true;
}

GraphicsProvider::RvuGraphicsBuffer* GraphicsProvider::getBufferInfo(uint32_t id)
{
    for (RvuGraphicsBuffer& record : mBuffers)
        if (record.id == id)
            return &record;
    KZ_LOG(2, "Failed to find buffer %u", id);
    return nullptr;
}

PixelFormatEnum::PixelFormat GraphicsProvider::getBufferPixelFormat(uint32_t id)
{
    RvuGraphicsBuffer* record = getBufferInfo(id);
    return record ? record->pixelFormat : PixelFormatEnum::kPixelFormatARGB32;
}

IGraphicsBuffer* GraphicsProvider::getBuffer(uint32_t id)
{
    if (id == kDisplayBufferId)
        return mWindow ? mWindow->getGraphicsBuffer("") : nullptr;
    RvuGraphicsBuffer* record = getBufferInfo(id);
    return record ? record->buffer.get() : nullptr;
}

bool GraphicsProvider::deleteBuffer(uint32_t id)
{
    for (auto it = mBuffers.begin(); it != mBuffers.end(); ++it) {
        if (it->id != id)
            continue;
        if (it->buffer) {
            const RectSize size = it->buffer->getSize();
            mUsedMemory -= uint64_t(bytesPerPixel(it->buffer->getPixelFormat())) * size.width * size.height;
        }
        mBuffers.erase(it);
        return true;
    }
    KZ_LOG(1, "Could not find the buffer id [%u] to delete", id);
    return false;
}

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
    if (mBuffers.size() != 1) {
        KZ_LOG(2, "Buffers already in use on client, unable to change control");
        return answer(response, kFail_ErrCode);
    }
    mRemoteBufferControl = enable == 1;
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::handleAllocateBuffer(Command* command, Command* response)
{
    uint32_t width = 0, height = 0, argb = 0;
    std::string pixelFormat;
    if (!getInteger(command, response, "width", width) || !getInteger(command, response, "height", height) ||
        !getHex(command, response, "color", argb, true) || !getString(command, response, "pixelFormat", pixelFormat))
        return true;

    uint32_t id = 0;
    const bool requested = mClient->serverManagesIds() || mRemoteBufferControl;
    if (requested) {
        std::string text = command->getAttribute("requestedBufId");
        if (text.empty())
            text = command->getAttribute("bufId");
        if (text.empty()) {
            KZ_LOG(2, "Requested buffer id parameter is missing");
            return answer(response, kMissingParam_ErrCode);
        }
        if (!pavo_util::fromString(id, text))
            id = 0;
        KZ_LOG(6, "AllocateBuffer requestedId[%s] to bufId[%u]", text.c_str(), id);
        if (id == 0) {
            KZ_LOG(2, "Requested buffer id parameter is invalid (%s)", text.c_str());
            return answer(response, kInvalidParam_ErrCode);
        }
        for (const RvuGraphicsBuffer& record : mBuffers)
            if (record.id == id) {
                KZ_LOG(2, "Existing buffer exists with id %u", id);
                return answer(response, kInvalidParameter_ErrCode);
            }
    }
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
    if (bytes > kMaxGraphicsMemory - mUsedMemory) {
        KZ_LOG(2, "Buffer %ux%u (%llu bytes) exceeds the %llu bytes of graphics memory left, not allocated", width,
               height, static_cast<unsigned long long>(bytes),
               static_cast<unsigned long long>(kMaxGraphicsMemory - mUsedMemory));
        return answer(response, kFail_ErrCode);
    }
    Tolvane::SmartPtr<IGraphicsBuffer> buffer(mDisplay->allocateGfxBuffer(RectSize{width, height}, format));
    if (!buffer) {
        uint32_t total = 0, free = 0;
        if (mDisplay->getGraphicsMemoryInfo(total, free))
            KZ_LOG(2, "maxMemory=%u, curMemory=%u", total, free);
        else
            KZ_LOG(2, "Unable to get graphics memory info");
        KZ_LOG(2, "Buffer could not be allocated");
        return answer(response, kFail_ErrCode);
    }
    if (!mBlitter->fillBlit(buffer, rectOf(0, 0, width, height), color, true, false)) {
        KZ_LOG(2, "Couldn't fill new buffer with requested color [%d]", argb);
        return answer(response, kInternal_ErrCode);
    }
    mUsedMemory += bytes;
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
    return answer(response, deleteBuffer(id) ? kSuccess_ErrCode : kBadId_ErrCode);
}

bool GraphicsProvider::handleGetMemInfo(Command*, Command* response)
{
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
    for (unsigned i = 0; i < list.size(); ++i)
        text += (i ? "," : "") + std::to_string(list[i]);
    response->setAttribute("zlist", text);
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::handleSetZList(Command* command, Command* response)
{
    unsigned allowRemovals = 0;
    const std::string allow = command->getAttribute("allowRemovals");
    if (!allow.empty() && sscanf(allow.c_str(), "%u", &allowRemovals) != 1) {
        KZ_LOG(2, "allowRemovals is invalid");
        return answer(response, kInvalidParam_ErrCode);
    }
    std::string text;
    if (!getString(command, response, "zlist", text))
        return true;
    Tolvane::vector<uint32_t> wanted;
    size_t start = 0;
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

bool GraphicsProvider::willFit(IGraphicsBuffer* buffer, Rect& rect)
{
    const RectSize size = buffer->getSize();
    KZ_LOG(6, "bufSize: w[%u] h[%u] bufRect: x[%u] y[%u] w[%u] h[%u]", size.width, size.height, uint32_t(rect.x),
           uint32_t(rect.y), rect.width, rect.height);
    // 64-bit sums: an x or width near 2^32 must not wrap into the buffer.
    auto fits = [&](uint64_t width, uint64_t height) {
        return uint64_t(uint32_t(rect.x)) + width <= size.width && uint64_t(uint32_t(rect.y)) + height <= size.height;
    };
    if (fits(rect.width, rect.height))
        return true;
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

bool GraphicsProvider::updateWindow()
{
    return mWindow && mWindow->update("", nullptr);
}

bool GraphicsProvider::blitCheckDisplayUpdate(Command* response, bool queued, uint32_t dstBufId)
{
    KZ_LOG(7, "in queue %d, buf id %u", int(queued), dstBufId);
    if (!queued && dstBufId == kDisplayBufferId) {
        KZ_LOG(6, "Updating display");
        if (!updateWindow()) {
            KZ_LOG(2, "Could not update display");
            return answer(response, kInternal_ErrCode);
        }
    }
    return answer(response, kSuccess_ErrCode);
}

bool GraphicsProvider::lookUp(Command* response, uint32_t dstId, IGraphicsBuffer*& dst, uint32_t srcId,
                              IGraphicsBuffer** src, const char* missing)
{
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
bool GraphicsProvider::readSourceBlit(Command* command, Command* response, SourceBlit& blit)
{
    return readAll(command, response,
                   {{"dstBufId", &blit.dstId}, {"dstX", &blit.dstX}, {"dstY", &blit.dstY}, {"srcBufId", &blit.srcId},
                    {"srcX", &blit.srcX}, {"srcY", &blit.srcY}, {"width", &blit.width}, {"height", &blit.height}});
}

// The buffers and rectangles of such a blit, or the error answered.
bool GraphicsProvider::resolveSourceBlit(Command* response, SourceBlit& blit)
{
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

bool GraphicsProvider::handleCopyBlit(Channel*, Command* command, Command* response, bool queued)
{
    SourceBlit blit;
    if (!readSourceBlit(command, response, blit) || !resolveSourceBlit(response, blit))
        return true;
    if (!mBlitter->copyBlit(blit.dst, blit.at, blit.src, blit.source, true, queued)) {
        KZ_LOG(2, "CopyBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, blit.dstId);
}

bool GraphicsProvider::handleFillBlit(Channel*, Command* command, Command* response, bool queued)
{
    uint32_t dstId, dstX, dstY, width, height, argb;
    if (!readAll(command, response, {{"dstBufId", &dstId}, {"dstX", &dstX}, {"dstY", &dstY}, {"width", &width},
                                     {"height", &height}}) ||
        !getHex(command, response, "color", argb))
        return true;
    IGraphicsBuffer* dst;
    if (!lookUp(response, dstId, dst, 0, nullptr, "Destination buffer has not been opened yet"))
        return true;
    Rect destination = rectOf(dstX, dstY, width, height);
    if (!willFit(dst, destination))
        return answer(response, kBounding_ErrCode);
    const Color color = colorOf(argb);
    if (!validColor(color, dst->getPixelFormat()))
        return answer(response, kInvalidParam_ErrCode);
    if (!mBlitter->fillBlit(dst, destination, color, true, queued)) {
        KZ_LOG(2, "FillBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, dstId);
}

bool GraphicsProvider::handleShadeBlit(Channel*, Command* command, Command* response, bool queued)
{
    uint32_t dstId, dstX, dstY, width, height, argb, rule;
    if (!readAll(command, response, {{"dstBufId", &dstId}, {"dstX", &dstX}, {"dstY", &dstY}, {"width", &width},
                                     {"height", &height}}) ||
        !readAll(command, response, {{"color", &argb}, {"shadeRule", &rule}}, true))
        return true;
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
    return blitCheckDisplayUpdate(response, queued, dstId);
}

bool GraphicsProvider::handleBlendBlit(Channel*, Command* command, Command* response, bool queued)
{
    SourceBlit blit;
    uint32_t rule;
    if (!readSourceBlit(command, response, blit) || !getHex(command, response, "shadeRule", rule) ||
        !resolveSourceBlit(response, blit))
        return true;
    if (!mBlitter->blendBlit(blit.dst, blit.at, blit.src, blit.source, BlitFlags(rule), true, queued)) {
        KZ_LOG(2, "BlendBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, blit.dstId);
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
    IGraphicsBuffer *dst, *src1, *src2;
    if (!lookUp(response, dstId, dst, src1Id, &src1, "One or more buffers have not been opened yet") ||
        !lookUp(response, dstId, dst, src2Id, &src2, "One or more buffers have not been opened yet"))
        return true;
    Rect first = rectOf(srcX1, srcY1, width1, height1), second = rectOf(srcX2, srcY2, width2, height2);
    Rect destination = rectOf(dstX, dstY, width2, height2);
    if (!willFit(src1, first) || !willFit(src2, second) || !willFit(dst, destination))
        return answer(response, kBounding_ErrCode);
    if (destination.width < width2) {
        --second.width;
        --second.height;
    }
    const Color color = colorOf(argb);
    if (!validColor(color, PixelFormatEnum::kPixelFormatARGB32))
        return answer(response, kInvalidParam_ErrCode);
    if (!mBlitter->multiSourceBlendBlit(dst, Point{destination.x, destination.y}, src1, first, src2, second, color,
                                        BlitFlags(rule), colorSelect != 0, alphaSelect != 0, npm != 0, true, queued)) {
        KZ_LOG(2, "MultiSourceBlendBlit failed");
        return answer(response, kInternal_ErrCode);
    }
    return blitCheckDisplayUpdate(response, queued, dstId);
}

// kind: 0 ResizeBlit, 1 ResizeAndBlendBlit, 2 ColorKeyResizeBlit.
bool GraphicsProvider::resizeFamily(Command* command, Command* response, bool queued, int kind)
{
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
    IGraphicsBuffer *dst, *src;
    if (!lookUp(response, dstId, dst, srcId, &src, "One or more buffers have not been opened yet"))
        return true;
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
    return blitCheckDisplayUpdate(response, queued, dstId);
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

} // namespace pavo_rui
