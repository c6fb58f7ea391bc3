// Fuzz entry for the server's commands past the frame scanner: the frames
// of the input, read as a command channel reads them, go through the
// informer's dispatch into the graphics (with its blit queues), audio,
// information and user-input providers, whose handlers read their
// parameters and draw into a window of plain memory. Whatever the commands,
// every answer that reaches the server is a "Response" with one of the
// protocol's error codes and the token of a command it sent, and no command
// is answered more often than it was sent.
//
// Commands whose data travels on a data channel, and "Shutdown", are left
// out: they wait for a channel or end the session, on the clock, and belong
// to the session's own tests. Each input has a fresh command channel and
// fresh providers, so that what one input allocates or holds does not decide
// the next.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AudioProvider.h"
#include "BlitterBase.h"
#include "Client.h"
#include "Command.h"
#include "CommandChannel.h"
#include "GraphicsProvider.h"
#include "IServiceProvider.h"
#include "InfoProvider.h"
#include "Informer.h"
#include "MemoryBuffer.h"
#include "MemoryWindow.h"
#include "NullRendering.h"
#include "QueueManager.h"
#include "RuiErrorCodes.h"
#include "StatusManager.h"
#include "UserInputProvider.h"
#include "XMLTagParser.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "kz/Socket.h"
#include "kz/Supports.h"
#include "pavotest/TempBoxRoot.h"

namespace {

using namespace pavo_rendering;

void check(bool condition)
{
    if (!condition)
        abort();
}

// Buffers are plain memory up to this many pixels; beyond that the display
// has no room, as a real one runs out.
constexpr uint64_t kMaxBufferPixels = 256 * 256;
constexpr size_t kMaxCommands = 64;

class MemoryDisplay final : public IDisplayService
{
public:
    MemoryDisplay()
    {
        mZList.push_back(kZListVideo);
        mZList.push_back(kZListCurrentDisplay);
    }

    IGraphicsBuffer* getDisplay() override { return nullptr; }
    IGraphicsBuffer* getSdDisplay() override { return nullptr; }
    bool setDisplayPos(const Point&) override { return true; }
    bool configureDisplay(const RectSize&, const RectSize&, PixelFormatEnum::PixelFormat) override { return true; }
    bool update(const Rect*) override { return true; }
    bool setBackgroundColor(Color color) override
    {
        mBackground = color;
        return true;
    }
    Color getBackgroundColor() override { return mBackground; }
    IGraphicsBuffer* allocateGfxBuffer(const RectSize& size, PixelFormatEnum::PixelFormat format) override
    {
        if (size.width == 0 || size.height == 0 || uint64_t(size.width) * size.height > kMaxBufferPixels)
            return nullptr;
        return new testing::MemoryBuffer(size.width, size.height, format);
    }
    bool waitVSync(int) override { return true; }   // no clock: at once
    void* getNativeDisplay() override { return nullptr; }
    bool getGraphicsCapabilities(uint32_t& blitOps, uint32_t& clutClutBlits, uint32_t& videoInputFormats,
                                 uint32_t& videoDisplayFormats, uint32_t& videoStreamCount, uint32_t& clutDestBlits,
                                 std::string& structures3D, bool& setZListSupported) override
    {
        blitOps = 0x3F;
        clutClutBlits = 1;
        videoInputFormats = 1;
        videoDisplayFormats = 1;
        videoStreamCount = 1;
        clutDestBlits = 1;
        structures3D = "";
        setZListSupported = true;
        return true;
    }
    bool getZList(Tolvane::vector<uint32_t>& list) override
    {
        list = mZList;
        return true;
    }
    bool setZList(const Tolvane::vector<uint32_t>& list) override
    {
        mZList = list;
        return true;
    }
    bool getGraphicsMemoryInfo(uint32_t& total, uint32_t& free) override
    {
        total = 64 * 1024 * 1024;
        free = total;
        return true;
    }
    void setRui3DStructure(uint32_t) override {}
    void startFrameTracking() override {}
    uint32_t stopFrameTracking() override { return 0; }

private:
    ~MemoryDisplay() override {}
    Color mBackground{};
    Tolvane::vector<uint32_t> mZList;
};

// The blitter and the display of plain memory; no decoders, no video, no
// output: the providers' answers for what is missing are part of the test.
class MemoryRendering final : public testing::NullRendering
{
public:
    MemoryRendering() : mBlitter(new BlitterBase()), mDisplay(new MemoryDisplay()) {}

    IBlitter* getBlitter() override { return mBlitter.get(); }
    IDisplayService* getDisplayService() override { return mDisplay.get(); }
    bool getAudioMemoryInfo(uint32_t& total, uint32_t& free) override
    {
        total = free = 1024 * 1024;
        return true;
    }

private:
    ~MemoryRendering() override {}
    Tolvane::SmartPtr<IBlitter> mBlitter;
    Tolvane::SmartPtr<IDisplayService> mDisplay;
};

// Our end of the channel's connection, as the session's accept hands it on.
class ChannelSocket final : public Tolvane::Socket
{
public:
    explicit ChannelSocket(int fd) : Tolvane::Socket(fd, true, kConnected) {}
};

struct Fixture {
    Fixture() : thread("pavo::rvu")
    {
        // Quiet: millions of inputs, and errors print whatever the level.
        logging_set_file(nullptr);
        logging_set_level("all", -1);
        StatusManager::getInstance(true);
        rendering = new MemoryRendering();
        window = new cc_test::MemoryWindow(1280, 720);
        client = new pavo_rui::Client(Tolvane::Socket::Address("127.0.0.1", 0), &thread);
    }

    // Everything the informer's thread was given before has run.
    void caughtUp()
    {
        struct Nothing {
            void run() {}
        } nothing;
        (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(&thread);
    }

    Tolvane::EventThread thread;
    Tolvane::SmartPtr<IRenderingService> rendering;
    Tolvane::SmartPtr<cc_test::MemoryWindow> window;
    Tolvane::SmartPtr<pavo_rui::Client> client;
};

// The providers of one input, set up as the remote-UI manager sets them up.
struct Providers {
    explicit Providers(Fixture& fixture)
        : graphics(fixture.rendering.get(), &fixture.thread), audio(fixture.rendering.get())
    {
        check(graphics.Init(fixture.client.get(), fixture.window.get()));
        check(audio.Init(fixture.client.get()));
        info.addMemInfoHandler(&graphics);
        info.addMemInfoHandler(&audio);
        check(info.Init(fixture.client.get()));
        check(userInput.Init(fixture.client.get()));
        queues.setListener(&graphics);
        graphics.setQueueManager(&queues);
    }
    ~Providers() { graphics.setQueueManager(nullptr); }

    pavo_rui::GraphicsProvider graphics;
    pavo_rui::AudioProvider audio;
    pavo_rui::InfoProvider info;
    pavo_rui::UserInputProvider userInput;
    pavo_rui::QueueManager queues;
};

bool knownCode(const std::string& code)
{
    static const std::set<std::string> codes = {
        pavo_rui::kSuccess_ErrCode,       pavo_rui::kFail_ErrCode,          pavo_rui::kInternal_ErrCode,
        pavo_rui::kMissingParam_ErrCode,  pavo_rui::kInvalidParam_ErrCode,  pavo_rui::kInvalidParameter_ErrCode,
        pavo_rui::kBadId_ErrCode,         pavo_rui::kBadConfig_ErrCode,     pavo_rui::kBounding_ErrCode,
        pavo_rui::kOverlap_ErrCode,       pavo_rui::kMismatch_ErrCode,      pavo_rui::kCanceled_ErrCode,
        pavo_rui::kInvalidState_ErrCode,  pavo_rui::kNoSession_ErrCode,     pavo_rui::kCommandNotImplemented_ErrCode,
        pavo_rui::kTimeoutData_ErrCode,   pavo_rui::kTimeoutChannel_ErrCode};
    return codes.count(code) != 0;
}

// The answers the server's end has been sent, whole frames only.
std::vector<Tolvane::SmartPtr<pavo_rui::Command>> answers(int peer)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    std::vector<Tolvane::SmartPtr<pavo_rui::Command>> read;
    size_t at = 0;
    while (at < bytes.size()) {
        pavo_rui::XMLTagParser scanner;
        const int consumed = scanner.parse(bytes.data() + at, static_cast<int>(bytes.size() - at));
        check(consumed > 0);   // what we write, we write whole and readable
        read.push_back(scanner.takeCommand());
        at += static_cast<size_t>(consumed);
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The box goes at exit; the fixture, with the session's threads, is left
    // to the process's end.
    static const pavo_test::TempBoxRoot box("ruifuzz");
    static Fixture* fixture = new Fixture();
    if (size > 65536)
        return 0;
    pavo_rui::Session* session = fixture->client->getSession();
    pavo_rui::Informer* informer = session->getInformer();

    int ends[2];
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const int room = 1 << 20;   // every answer of an input fits at once
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const int peer = ends[1];

    std::unique_ptr<Providers> providers(new Providers(*fixture));
    Tolvane::SmartPtr<pavo_rui::CommandChannel> channel(
        new pavo_rui::CommandChannel(session, informer, 1, new ChannelSocket(ends[0])));
    channel->setAsInitialized();
    informer->dispatchChannel(channel, true);

    // The frames as the channel reads them: one after the other, up to the
    // first that is incomplete or refused.
    std::map<std::string, int> sent;   // commands by token
    size_t dispatched = 0;
    size_t at = 0;
    while (at < size && dispatched < kMaxCommands) {
        pavo_rui::XMLTagParser scanner;
        const int consumed = scanner.parse(reinterpret_cast<const char*>(data + at), static_cast<int>(size - at));
        if (consumed <= 0)
            break;
        at += static_cast<size_t>(consumed);
        Tolvane::SmartPtr<pavo_rui::Command> command = scanner.takeCommand();
        if (!command || command->getName() == "Shutdown")
            continue;
        pavo_rui::IServiceProvider* provider = session->findProvider(command->getName());
        if (provider && (provider->receivesData() || provider->sendsData()))
            continue;
        ++sent[command->getTokenText()];
        informer->dispatchCommand(channel, command);
        ++dispatched;
    }

    // One command a dispatch round, each round posted by the one before.
    for (size_t i = 0; i < dispatched + 2; ++i)
        fixture->caughtUp();
    session->flush();

    for (const Tolvane::SmartPtr<pavo_rui::Command>& answer : answers(peer)) {
        check(answer->getName() == "Response");
        check(knownCode(answer->getAttribute(pavo_rui::kErrCode_Attribute)));
        const auto it = sent.find(answer->getAttribute("commandToken"));
        check(it != sent.end() && it->second > 0);
        --it->second;
    }

    informer->dispatchChannel(channel, false);
    channel->shutdown();
    fixture->caughtUp();
    session->flush();
    channel = nullptr;
    providers.reset();
    close(peer);
    return 0;
}
