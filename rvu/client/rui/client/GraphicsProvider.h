#pragma once

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IQueueManagerListener.h"
#include "IRenderingService.h"
#include "IWindow.h"
#include "MemInfoHandler.h"
#include "WriteCommandBuffer.h"

#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pavo_rui {

class Channel;
class Client;
class Command;
class DataChannel;
class DataReader;
class IServiceProvider;
class QueueManager;

// Executes the server's drawing commands: the graphics buffers it allocates
// (known to it by buffer id), the display buffer (the remote-UI window's
// buffer, id 0x7FFFFFFF), blits between them through the rendering service's
// blitter, the plane order, vertical syncs, the memory and capability
// reports; the window is updated when the display buffer changed. Pixel
// data is written from and read into data frames; blits the server holds
// back wait in the queue manager's queues; frames and blits are profiled.
//
// Threads: every command handler runs on the informer's thread, one at a
// time; the records need no lock. Compressed and image payloads are decoded
// on the provider's own "pavo_rui::Decompress" thread. handleBlitStats runs
// on whichever thread blitted, under the blitter's lock. Construction, Init
// and destruction belong to the remote-UI manager.
class GraphicsProvider final : public MemInfoHandler,
                               public pavo_rendering::IBlitStatListener,
                               public IQueueManagerListener
{
public:
    static constexpr uint32_t kDisplayBufferId = 0x7FFFFFFF;
    static constexpr uint32_t kMaxGraphicsMemory = 67108864;

    struct RvuGraphicsBuffer {
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer;   // none for the display
        pavo_rendering::PixelFormatEnum::PixelFormat pixelFormat;
        uint32_t id;
    };

    GraphicsProvider(pavo_rendering::IRenderingService* rendering, Tolvane::EventThread* thread);
    ~GraphicsProvider() override;
    bool Init(Client* client, pavo_windowmanager::IWindow* window);
    // The manager's queue manager, set after Init; borrowed.
    void setQueueManager(QueueManager* queues) { mQueueManager = queues; }
    QueueManager* getQueueManager() const { return mQueueManager; }

    RvuGraphicsBuffer* getBufferInfo(uint32_t id);
    pavo_rendering::PixelFormatEnum::PixelFormat getBufferPixelFormat(uint32_t id);
    pavo_rendering::IGraphicsBuffer* getBuffer(uint32_t id);
    bool deleteBuffer(uint32_t id);

    bool handleRemoteBufferControl(Command* command, Command* response);
    bool handleAllocateBuffer(Command* command, Command* response);
    bool handleDeallocateBuffer(Command* command, Command* response);
    bool handleGetGraphicsCaps(Command* command, Command* response);
    bool handleGetZList(Command* command, Command* response);
    bool handleSetZList(Command* command, Command* response);
    bool handleGetMemInfo(Command* command, Command* response) override;
    bool handleWaitVSync(Channel* channel, Command* command, Command* response, bool queued);

    bool handleCopyBlit(Channel* channel, Command* command, Command* response, bool queued);
    bool handleFillBlit(Channel* channel, Command* command, Command* response, bool queued);
    bool handleResizeBlit(Channel* channel, Command* command, Command* response, bool queued);
    bool handleShadeBlit(Channel* channel, Command* command, Command* response, bool queued);
    bool handleBlendBlit(Channel* channel, Command* command, Command* response, bool queued);
    bool handleMultiSourceBlendBlit(Channel* channel, Command* command, Command* response, bool queued);
    bool handleResizeAndBlendBlit(Channel* channel, Command* command, Command* response, bool queued);
    bool handleColorKeyResizeBlit(Channel* channel, Command* command, Command* response, bool queued);

    bool handleWrite(Command* command, Command* response, Channel* channel, DataReader* reader, bool timedOut);
    bool handleSetCLUT(Command* command, Command* response, Channel* channel, DataReader* reader, bool timedOut);
    bool handleRead(Command* command, Command* response, Channel* commandChannel, DataChannel* dataChannel);
    bool handleCommandBufferSetPosition(Command* command, Command* response);

    bool handleFPSProfileStart(Command* command, Command* response);
    bool handleFPSProfileEnd(Command* command, Command* response);
    bool handleFramesPerSecondCounter(Command* command, Command* response);
    bool handleBLITProfileStart(Command* command, Command* response);
    bool handleBLITProfileEnd(Command* command, Command* response);
    bool handleBlitStatProfiling(Command* command, Command* response);

    void handleBlitStats(pavo_rendering::BlitType type, uint32_t timeUs, uint32_t pixels, bool server, bool queued,
                         bool result) override;
    void enableQueue() override;
    void dispatchQueue() override;
    void removeOffsetMap(uint32_t objectId) override;
    void updateBlitStats() override;

    // How long the dispatch thread waits for a decoding job to end.
    static constexpr unsigned kDecompressWaitMs = 5000;
    // Blit types, and the queue flushes counted as one more.
    static constexpr unsigned kBlitStatTypes = 9;
    static constexpr unsigned kBlitQueueStat = 8;
    static std::string blitTypeToString(uint32_t type, bool server);
    const std::string& getBlitProfilePath() const { return mBlitProfilePath; }

    // Whether the rectangle lies inside the buffer, accepting one that is
    // one pixel too wide or too high by shrinking it by one both ways.
    static bool willFit(pavo_rendering::IGraphicsBuffer* buffer, pavo_rendering::Rect& rect);
    // A colour for a buffer of that format: premultiplied for ARGB-32.
    static bool validColor(const pavo_rendering::Color& color, pavo_rendering::PixelFormatEnum::PixelFormat format);
    // Writes and colour tables whose payload is still coming.
    size_t unfinishedCommands() const { return mWrites.size() + mCLUTs.size(); }

private:
    GraphicsProvider(const GraphicsProvider&) = delete;
    GraphicsProvider& operator=(const GraphicsProvider&) = delete;

    // drawn: the display's pixels the blit wrote, which is all the window
    // composes again when nothing else was drawn since its last update.
    bool blitCheckDisplayUpdate(Command* response, bool queued, uint32_t dstBufId, const pavo_rendering::Rect& drawn);
    bool updateWindow(const pavo_rendering::Rect* drawn = nullptr);
    // The two buffers of a blit, or the error answered; a blit into the
    // display begins here.
    bool lookUp(Command* response, uint32_t dstId, pavo_rendering::IGraphicsBuffer*& dst, uint32_t srcId,
                pavo_rendering::IGraphicsBuffer** src, const char* missing);
    bool resizeFamily(Command* command, Command* response, bool queued, int kind);

    // A blit from one buffer into another: what the command names, then the
    // buffers and rectangles it comes to.
    struct SourceBlit {
        uint32_t dstId, dstX, dstY, srcId, srcX, srcY, width, height;
        pavo_rendering::IGraphicsBuffer* dst = nullptr;
        pavo_rendering::IGraphicsBuffer* src = nullptr;
        pavo_rendering::Rect source;
        pavo_rendering::Point at;
        pavo_rendering::Rect drawn() const { return pavo_rendering::Rect{at.x, at.y, source.width, source.height}; }
    };
    bool readSourceBlit(Command* command, Command* response, SourceBlit& blit, bool queued);
    // Moves a queued command's destination by its command buffer's position.
    void updateOffsets(uint32_t& x, uint32_t& y);

    struct CLUTCache {
        uint32_t bufId;
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer;
        pavo_rendering::CLUT clut;
        unsigned next;
    };
    struct BlitStat {
        uint32_t count, timeUs, pixels;
    };
    bool removeWriteBuffer(Command* command);
    bool removeCLUTCache(Command* command);
    void resetBlitStats();
    // The path written, or "" when the file could not be saved.
    std::string generateBlitProfileXML(uint32_t cmdToken, uint32_t timeMs);
    bool fpsProfile(Command* response, bool start);
    bool blitProfile(Command* command, Command* response, bool start);
    bool resolveSourceBlit(Command* response, SourceBlit& blit);

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    Tolvane::EventThread* mThread;   // borrowed: the manager's, not used by the graphics commands
    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplay;
    Tolvane::SmartPtr<pavo_rendering::IBlitter> mBlitter;
    std::vector<RvuGraphicsBuffer> mBuffers;   // in creation order; the display's first
    uint64_t mUsedMemory = 0;
    std::vector<std::unique_ptr<IServiceProvider>> mInvokers;
    Tolvane::SmartPtr<Client> mClient;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mWindow;
    bool mRemoteBufferControl = false;
    // The screen shows all the display holds: set by a window update that
    // succeeded, cleared when drawing into the display begins (a blit's
    // buffers are looked up, a write completes), so that drawing no update
    // follows (queued blits, a blit or write that failed half way) leaves it
    // clear. The blit being drawn keeps what it was before.
    bool mDisplayShown = false;
    bool mBlitOnShownDisplay = false;
    QueueManager* mQueueManager = nullptr;   // borrowed: the manager's
    std::map<uint32_t, pavo_rendering::Point> mOffsets;   // command-buffer positions by object id
    Tolvane::EventThread mDecompressThread{"pavo_rui::Decompress"};
    // The commands whose payload is still coming. Each is held while its
    // state lives, so no later command can come to its address and take
    // the state over; the informer tells us when one ends unfinished.
    std::map<Tolvane::SmartPtr<Command>, Tolvane::SmartPtr<WriteCommandBuffer>, std::less<>> mWrites;
    std::map<Tolvane::SmartPtr<Command>, std::unique_ptr<CLUTCache>, std::less<>> mCLUTs;
    bool mFpsProfiling = false;
    bool mBlitProfiling = false;
    bool mBlitStatListening = false;
    struct timespec mFpsStart{};
    struct timespec mBlitStart{};
    // Server and client tables, only with the user-interface update features.
    std::vector<BlitStat> mServerStats, mClientStats;
    std::string mBlitProfilePath;
};

} // namespace pavo_rui
