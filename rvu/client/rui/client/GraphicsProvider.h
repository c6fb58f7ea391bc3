#pragma once

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IRenderingService.h"
#include "IWindow.h"
#include "MemInfoHandler.h"

#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo_rui {

class Channel;
class Client;
class Command;
class IServiceProvider;

// Executes the server's drawing commands: the graphics buffers it allocates
// (known to it by buffer id), the display buffer (the remote-UI window's
// buffer, id 0x7FFFFFFF), blits between them through the rendering service's
// blitter, the plane order, vertical syncs, the memory and capability
// reports; the window is updated when the display buffer changed.
//
// Threads: every command handler runs on the informer's thread, one at a
// time; the records need no lock. Construction, Init and destruction belong
// to the remote-UI manager.
class GraphicsProvider final : public MemInfoHandler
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

    // Whether the rectangle lies inside the buffer, accepting one that is
    // one pixel too wide or too high by shrinking it by one both ways.
    static bool willFit(pavo_rendering::IGraphicsBuffer* buffer, pavo_rendering::Rect& rect);
    // A colour for a buffer of that format: premultiplied for ARGB-32.
    static bool validColor(const pavo_rendering::Color& color, pavo_rendering::PixelFormatEnum::PixelFormat format);

private:
    GraphicsProvider(const GraphicsProvider&) = delete;
    GraphicsProvider& operator=(const GraphicsProvider&) = delete;

    bool blitCheckDisplayUpdate(Command* response, bool queued, uint32_t dstBufId);
    bool updateWindow();
    // The two buffers of a blit, or the error answered.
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
    };
    bool readSourceBlit(Command* command, Command* response, SourceBlit& blit);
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
};

} // namespace pavo_rui
