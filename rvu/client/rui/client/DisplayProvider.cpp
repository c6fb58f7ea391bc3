/*
 * Answers the display and video commands of a remote-UI session by driving the rendering services
 * and the window. Init fetches the services, starts listening to the video service and registers
 * one invoker per command; the destructor undoes this in reverse order of risk, callbacks first. A
 * handler reads its attributes, checks buffer id and geometry, acts, and writes an error code into
 * the response. Handlers return true even for a refused command, because the refusal travels in
 * the response. Changes to the video or the window are also reported to the server on the command
 * channel, and the video rectangle is posted to StatusManager.
 */
#include "DisplayProvider.h"

#include "Client.h"
#include "Command.h"
#include "CommandChannel.h"
#include "IRvuCaptionControl.h"
#include "ParameterReaders.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"

#include <cstdint>
#include <cstdio>
#include <limits>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

namespace {

// Returns true whatever the code, so that a handler can end with it on success and on failure
// alike.
bool answer(Command* response, const char* code)
{
    response->setAttribute(kErrCode_Attribute, code);
    return true;
}

std::string number(uint64_t value)
{
    return std::to_string(value);
}

// A rectangle whose far edge the drawing types can hold: the coordinates are
// signed 32-bit there, so an edge past that would wrap into the other side.
bool edgeFits(uint32_t origin, uint32_t extent)
{
    // The sum is made in 64 bits: origin 4294967295 plus extent 1 gives 4294967296 and is refused,
    // where 32 bits would give 0. The largest edge accepted is 2147483647.
    return uint64_t(origin) + extent <= uint64_t(std::numeric_limits<int32_t>::max());
}

bool rectFits(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    return edgeFits(x, width) && edgeFits(y, height);
}

// Call it only after rectFits has passed; the casts then keep the values, as neither origin
// exceeds 2147483647.
Rect rectOf(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    return Rect{int32_t(x), int32_t(y), width, height};
}

// The video commands take the video plane's buffer id and no other; another
// id is logged after the refusal text and answered ERR_BAD_ID (false).
bool isVideoBuffer(uint32_t bufId, Command* response,
                   const char* refusal = "bufId is != video display (0x7FFFFFFE): ")
{
    if (bufId == DisplayProvider::kVideoBufferId)
        return true;
    KZ_LOG(2, "%s%u", refusal, bufId);
    answer(response, kBadId_ErrCode);
    return false;
}

// Reads the named integers in order; false when one failed (answered).
bool readAll(Command* command, Command* response, std::initializer_list<std::pair<const char*, uint32_t*>> names)
{
    // The order of the list decides which bad attribute is reported, as reading stops at the first
    // failure. Targets before it have already been written, so callers must drop them all when
    // this returns false.
    for (const auto& name : names)
        if (!getInteger(command, response, name.first, *name.second))
            return false;
    return true;
}

} // namespace

// Only stores the two services; the handlers rely on the pointers that Init fetches and checks.
DisplayProvider::DisplayProvider(IRenderingService* rendering, pavo_localui::ILocalUI* localUI)
    : mRendering(rendering), mLocalUI(localUI)
{
    // Init adds 15 invokers, so the vector does not have to grow while they are registered.
    mInvokers.reserve(32);
}

DisplayProvider::~DisplayProvider()
{
    // First, so no callback runs while the rest goes: the video service
    // calls its listeners under the lock that removal takes.
    if (mListening && mVideo)
        mVideo->removeVideoSettings(this);
    // The session was given raw pointers to the invokers, so they are unregistered before the
    // clear below destroys them. mSession is null if Init failed early.
    if (mSession)
        for (const auto& invoker : mInvokers)
            mSession->unregisterProvider(invoker.get());
    mInvokers.clear();
    // An empty value replaces the last window posted by handleVideoDisplaySettingsChanged, so the
    // status does not outlive the provider. It is skipped if Init never got as far as listening.
    if (mListening)
        StatusManager::getInstance(false)->postStatus(pavo_status::kDisplayVideoWindow, "");
}

// Each service is checked before the next step uses it, and listening and registration come last.
// A false return therefore leaves no callback and no command handler behind.
bool DisplayProvider::Init(Client* client, pavo_windowmanager::IWindow* window)
{
    if (!client) {
        KZ_LOG(0, "Client specified is invalid");
        return false;
    }
    mClient = client;
    mSession = client->getSession();
    if (!mSession) {
        KZ_LOG(2, "Session is NULL");
        return false;
    }
    mWindow = window;
    if (!mWindow) {
        KZ_LOG(0, "the Window passed in is NULL");
        return false;
    }
    if (!mRendering) {
        KZ_LOG(0, "RenderingService is NULL");
        return false;
    }
    mDisplay = mRendering->getDisplayService();
    if (!mDisplay) {
        KZ_LOG(0, "Couldn't get display service");
        return false;
    }
    mVideo = mRendering->getVideoService();
    if (!mVideo) {
        KZ_LOG(0, "Couldn't get video service");
        return false;
    }
    mOutput = mRendering->getOutputService();
    if (!mOutput) {
        KZ_LOG(0, "Couldn't get output service");
        return false;
    }
    // The window starts at the origin and covers the whole output, for example 1920x1080, until
    // the server configures it otherwise.
    const RectSize output = mOutput->getOutputSize();
    mWindow->setPosition(0, 0, "");
    mWindow->setSize(output.width, output.height, "");

    // The call fills in all of these values, but only mSetZListSupported is kept; it decides here
    // and in handleReleaseVideoBuffer whether the z-list is touched.
    uint32_t v[6];
    std::string structures;
    if (!mDisplay->getGraphicsCapabilities(v[0], v[1], v[2], v[3], v[4], v[5], structures, mSetZListSupported)) {
        KZ_LOG(2, "Couldn't get graphics capabilities");
        return false;
    }
    if (mSetZListSupported) {
        Tolvane::vector<uint32_t> zlist;
        // The list starts with the display buffer alone; the video plane is not put in it.
        zlist.push_back(kDisplayBufferId);
        if (!mDisplay->setZList(zlist)) {
            KZ_LOG(2, "Couldn't set ZList");
            return false;
        }
    }
    // Callbacks can arrive from here on, so this has to follow the fetching of the video and
    // output services they read. mListening tells the destructor that there is a listener to
    // remove.
    mVideo->addVideoSettings(this);
    mListening = true;

    typedef DisplayProvider D;
    // mInvokers owns the invoker, while the session gets its plain address. The command name given
    // here is the one the server must send.
    auto plain = [this](const char* name, bool (D::*member)(Command*, Command*)) {
        mInvokers.emplace_back(new ProviderInvoker<D>(this, member));
        mSession->registerProvider(mInvokers.back().get(), name);
    };
    plain("GetVideoBuffer", &D::handleGetVideoBuffer);
    plain("ReleaseVideoBuffer", &D::handleReleaseVideoBuffer);
    plain("SetBackgroundColor", &D::handleSetBackgroundColor);
    plain("ReconfigureDisplayBuffer", &D::handleReconfigureDisplayBuffer);
    plain("ConfigureDisplayBuffer", &D::handleConfigureDisplayBuffer);
    plain("ConfigureVideoFullscreen", &D::handleConfigureVideoFullscreen);
    plain("ConfigureVideoWindow", &D::handleConfigureVideoWindow);
    plain("ConfigureWindowedVideoWindow", &D::handleConfigureWindowedVideoWindow);
    plain("ConfigureVideoDecodeResolution", &D::handleConfigureVideoDecodeResolution);
    plain("BlindVideo", &D::handleBlindVideo);
    plain("GetOutputSettings", &D::handleGetOutputSettings);
    plain("GetVideoDisplaySettings", &D::handleGetVideoDisplaySettings);
    plain("AllowClosedCaptioning", &D::handleAllowClosedCaptioning);
    plain("ReconfigureDisplayBuffer3DTV", &D::handleReconfigureDisplayBuffer3DTV);
    plain("Set3DTVFlattenStructure", &D::handleSet3DTVFlattenStructure);
    return true;
}

// The local UI is optional: without it the missed update is only logged, and the command that led
// here keeps its success answer.
void DisplayProvider::tellLocalUI(const char* missing)
{
    if (mLocalUI)
        mLocalUI->handleRuiVideoWindowUpdate();
    else
        KZ_LOG(2, "%s", missing);
}

// ---- the video plane ------------------------------------------------------

bool DisplayProvider::handleGetVideoBuffer(Command* command, Command* response)
{
    uint32_t avtId = 0;
    if (!getInteger(command, response, "avtId", avtId))
        return true;
    if (!mVideo->configureFullscreen()) {
        KZ_LOG(2, "Couldn't configure fullscreen");
        return answer(response, kInternal_ErrCode);
    }
    KZ_LOG(2, "not adding video plane to zlist!");
    // Both notifications are handed to the command channel before this handler returns, so they do
    // not wait for the response to be finished.
    handleOutputSettingsChanged(false);
    handleVideoDisplaySettingsChanged();
    // The id is a constant, not an allocation: each call gives the same one, in decimal, and the
    // other video commands accept no other.
    response->setAttribute("bufId", number(kVideoBufferId));
    answer(response, kSuccess_ErrCode);
    tellLocalUI("mLocalUI is NULL, couldn't update RUI size on LUI");
    return true;
}

bool DisplayProvider::handleReleaseVideoBuffer(Command* command, Command* response)
{
    uint32_t bufId = 0;
    if (!getInteger(command, response, "bufId", bufId))
        return true;
    if (!isVideoBuffer(bufId, response))
        return true;
    // Without z-list support there is no list to take the plane out of, so the release has nothing
    // to do and succeeds.
    if (!mSetZListSupported)
        return answer(response, kSuccess_ErrCode);
    Tolvane::vector<uint32_t> zlist;
    if (!mDisplay->getZList(zlist)) {
        KZ_LOG(2, "Couldn't get ZList");
        return answer(response, kInternal_ErrCode);
    }
    // The index moves on only past entries that stay. In {1, video, 7} the erase at index 1 moves
    // 7 into that place, and the next round looks at index 1 again. Duplicates are removed in the
    // same way.
    for (size_t i = 0; i < zlist.size();) {
        if (zlist[i] != kVideoBufferId) {
            ++i;
            continue;
        }
        zlist.erase(unsigned(i));
        // The shortened list is set after each removal; when the video plane is not listed, no
        // list is set at all and the command still succeeds.
        if (!mDisplay->setZList(zlist)) {
            KZ_LOG(2, "Couldn't set ZList");
            return answer(response, kInternal_ErrCode);
        }
    }
    return answer(response, kSuccess_ErrCode);
}

// Carries no rectangle, so the buffer id is all there is to check. The local UI is told only after
// the service has accepted the change.
bool DisplayProvider::handleConfigureVideoFullscreen(Command* command, Command* response)
{
    uint32_t bufId = 0;
    if (!getInteger(command, response, "bufId", bufId))
        return true;
    if (!isVideoBuffer(bufId, response))
        return true;
    if (!mVideo->configureFullscreen()) {
        KZ_LOG(2, "Couldn't configure video fullscreen");
        return answer(response, kInternal_ErrCode);
    }
    answer(response, kSuccess_ErrCode);
    tellLocalUI("mLocalUI is NULL, could not update RUI window size on LUI");
    return true;
}

bool DisplayProvider::handleConfigureVideoWindow(Command* command, Command* response)
{
    uint32_t width = 0, height = 0, bufId = 0, x = 0, y = 0;
    if (!readAll(command, response, {{"width", &width}, {"height", &height}, {"bufId", &bufId}, {"x", &x}, {"y", &y}}))
        return true;
    if (!isVideoBuffer(bufId, response, "Invalid buffer id "))
        return true;
    // This guards the conversion to signed coordinates, not the fit on the output: a window 5000
    // wide on a 1920 wide output passes and is left to the video service.
    if (!rectFits(x, y, width, height)) {
        KZ_LOG(2, "video window %u,%u %ux%u lies beyond any screen", x, y, width, height);
        return answer(response, kBounding_ErrCode);
    }
    // This command names no source region, so an empty rectangle goes along as the second
    // argument; handleConfigureWindowedVideoWindow is the one that passes a real source.
    Rect dst = rectOf(x, y, width, height);
    if (!mVideo->configureVideoWindow(dst, Rect{0, 0, 0, 0})) {
        KZ_LOG(2, "Couldn't configure video window");
        return answer(response, kInternal_ErrCode);
    }
    answer(response, kSuccess_ErrCode);
    tellLocalUI("mLocalUI is NULL, couldn't update RUI size on LUI");
    return true;
}

bool DisplayProvider::handleConfigureWindowedVideoWindow(Command* command, Command* response)
{
    uint32_t srcX = 0, srcY = 0, width = 0, height = 0, srcWidth = 0, srcHeight = 0, x = 0, y = 0, bufId = 0;
    if (!readAll(command, response,
                 {{"srcX", &srcX}, {"srcY", &srcY}, {"width", &width}, {"height", &height}, {"srcWidth", &srcWidth},
                  {"srcHeight", &srcHeight}, {"x", &x}, {"y", &y}, {"bufId", &bufId}}))
        return true;
    if (!isVideoBuffer(bufId, response))
        return true;
    // Target and source are both checked before the service is called, so a bad source cannot
    // leave a half-applied window.
    if (!rectFits(x, y, width, height) || !rectFits(srcX, srcY, srcWidth, srcHeight)) {
        KZ_LOG(2, "windowed video %u,%u %ux%u from %u,%u %ux%u lies beyond any picture", x, y, width, height, srcX,
               srcY, srcWidth, srcHeight);
        return answer(response, kBounding_ErrCode);
    }
    Rect dst = rectOf(x, y, width, height);
    if (!mVideo->configureVideoWindow(dst, rectOf(srcX, srcY, srcWidth, srcHeight))) {
        KZ_LOG(2, "Couldn't configure windowed video window");
        return answer(response, kInternal_ErrCode);
    }
    answer(response, kSuccess_ErrCode);
    tellLocalUI("mLocalUI is NULL, couldn't update RUI size on LUI");
    return true;
}

// Picks by width; the height counts only when it is 0, which like a zero width gives 1080p. The
// limits belong to the lower class: 1920 gives 1080p and 1921 gives 2160p, 1280 gives 720p and
// 1281 gives 1080p, 720 gives 480p.
VideoResolution DisplayProvider::decodeResolutionFor(uint32_t xRes, uint32_t yRes)
{
    if (xRes == 0 || yRes == 0)
        return kVideoResolution_1080p;
    if (xRes > 1920)
        return kVideoResolution_2160p;
    if (xRes > 1280)
        return kVideoResolution_1080p;
    if (xRes > 720)
        return kVideoResolution_720p;
    return kVideoResolution_480p;
}

bool DisplayProvider::handleConfigureVideoDecodeResolution(Command* command, Command* response)
{
    uint32_t xRes = 0, yRes = 0, bufId = 0;
    if (!readAll(command, response, {{"xRes", &xRes}, {"yRes", &yRes}, {"bufId", &bufId}}))
        return true;
    if (!isVideoBuffer(bufId, response, "bufId is != Video Display (0x7FFFFFFE): "))
        return true;
    const VideoResolution choice = decodeResolutionFor(xRes, yRes);
    // Logged before the new maximum is set, so the current resolution shown is the one from before
    // the change.
    KZ_LOG(2, "xRes [%u] yRes [%u] max resolution [%d] current resolution [%d]", xRes, yRes, int(choice),
           int(mOutput->getResolution()));
    mOutput->setMaximumOutputResolution(choice);
    answer(response, kSuccess_ErrCode);
    // Reports the settings as read after the new maximum was set, and is sent even if the choice
    // equals the former one.
    handleVideoDisplaySettingsChanged();
    return true;
}

bool DisplayProvider::handleBlindVideo(Command* command, Command* response)
{
    uint32_t blind = 0, bufId = 0;
    if (!readAll(command, response, {{"blind", &blind}, {"bufId", &bufId}}))
        return true;
    if (!isVideoBuffer(bufId, response, "bufId is != Video Display (0x7FFFFFFE): "))
        return true;
    KZ_LOG(2, "server sent BlindVideo with blind=%u", blind);
    // Any value but 0 blinds. Both calls name the same origin, so blind=0 withdraws the request
    // that blind=1 made.
    const bool ok = blind ? mVideo->setBlindRequest(kBlindOriginRUI) : mVideo->clearBlindRequest(kBlindOriginRUI);
    if (!ok) {
        KZ_LOG(2, "Couldn't blind video");
        return answer(response, kInternal_ErrCode);
    }
    return answer(response, kSuccess_ErrCode);
}

// Shared by the query response and the change notification, so both carry the same attribute
// names. On failure nothing has been written to out; window may be null when the caller does not
// need the rectangle.
bool DisplayProvider::appendVideoSettings(Command* out, Rect* window)
{
    Rect video{}, source{};
    RectSize stream{}, display{};
    bool progressive = false, blind = false;
    if (!mVideo->getDisplaySettings(video, stream, progressive, display, source, blind)) {
        KZ_LOG(2, "Couldn't get video display settings");
        return false;
    }
    // Signed coordinates go through uint32_t first, so -1 is sent as 4294967295; widened straight
    // to 64 bits it would become a 20-digit number.
    out->setAttribute("x", number(uint32_t(video.x)));
    out->setAttribute("y", number(uint32_t(video.y)));
    out->setAttribute("width", number(video.width));
    out->setAttribute("height", number(video.height));
    out->setAttribute("xRes", number(stream.width));
    out->setAttribute("yRes", number(stream.height));
    out->setAttribute("xDisplayRes", number(display.width));
    out->setAttribute("yDisplayRes", number(display.height));
    out->setAttribute("inputX", number(uint32_t(source.x)));
    out->setAttribute("inputY", number(uint32_t(source.y)));
    out->setAttribute("inputWidth", number(source.width));
    out->setAttribute("inputHeight", number(source.height));
    out->setAttribute("blind", blind ? "1" : "0");
    if (window)
        *window = video;
    return true;
}

bool DisplayProvider::handleGetVideoDisplaySettings(Command* command, Command* response)
{
    uint32_t bufId = 0;
    if (!getInteger(command, response, "bufId", bufId))
        return true;
    if (!isVideoBuffer(bufId, response))
        return true;
    if (!appendVideoSettings(response, nullptr))
        return answer(response, kInternal_ErrCode);
    return answer(response, kSuccess_ErrCode);
}

// Takes no attributes and no buffer id, so it has no refusal; the same three values go out in
// handleOutputSettingsChanged.
bool DisplayProvider::handleGetOutputSettings(Command*, Command* response)
{
    const RectSize output = mOutput->getOutputSize();
    response->setAttribute("xRes", number(output.width));
    response->setAttribute("yRes", number(output.height));
    response->setAttribute("fps", kFrameRate);
    return answer(response, kSuccess_ErrCode);
}

// ---- the remote-UI window -------------------------------------------------

bool DisplayProvider::handleSetBackgroundColor(Command* command, Command* response)
{
    uint32_t argb = 0;
    if (!getHex(command, response, "color", argb))
        return true;
    // The highest byte comes first: color 80102030 is split into 0x80, 0x10, 0x20 and 0x30, the
    // casts cutting off the higher bits.
    const Color color{uint8_t(argb >> 24), uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)};
    if (!mDisplay->setBackgroundColor(color)) {
        KZ_LOG(2, "Couldn't set background color %08X", argb);
        return answer(response, kInternal_ErrCode);
    }
    return answer(response, kSuccess_ErrCode);
}

bool DisplayProvider::handleConfigureDisplayBuffer(Command* command, Command* response)
{
    uint32_t x = 0, y = 0;
    if (!readAll(command, response, {{"x", &x}, {"y", &y}}))
        return true;
    const RectSize output = mOutput->getOutputSize();
    // Only the corner has to lie on the output, as the size is not part of this command: on a 1920
    // wide output x 1919 is accepted and 1920 is refused.
    if (x >= output.width || y >= output.height) {
        KZ_LOG(2, "The specified region does not fit on the given buffer: %u,%u on %ux%u", x, y, output.width,
               output.height);
        return answer(response, kBounding_ErrCode);
    }
    mWindow->setPosition(int32_t(x), int32_t(y), "");
    answer(response, kSuccess_ErrCode);
    handleVideoDisplaySettingsChanged();
    return true;
}

bool DisplayProvider::handleReconfigureDisplayBuffer(Command* command, Command* response)
{
    // x and y start at 0 because they are read as optional below; the other attributes are
    // required.
    uint32_t width = 0, height = 0, xRes = 0, yRes = 0, x = 0, y = 0;
    std::string pixelFormat;
    if (!readAll(command, response, {{"width", &width}, {"height", &height}, {"xRes", &xRes}, {"yRes", &yRes}}) ||
        !getInteger(command, response, "x", x, true) || !getInteger(command, response, "y", y, true) ||
        !getString(command, response, "pixelFormat", pixelFormat))
        return true;
    if (pixelFormat != "ARGB-32" && pixelFormat != "CLUT-8") {
        KZ_LOG(2, "pixelFormat [%s] is invalid", pixelFormat.c_str());
        return answer(response, kBadConfig_ErrCode);
    }
    // The region may touch the edge: x 960 with width 960 on a 1920 wide output ends at 1920 and
    // passes, while x 961 is refused.
    const RectSize output = mOutput->getOutputSize();
    // In 64 bits: a sum that wrapped would pass for a small one.
    if (uint64_t(x) + width > output.width || uint64_t(y) + height > output.height) {
        KZ_LOG(2, "The specified region does not fit on the given buffer: %u,%u %ux%u on %ux%u", x, y, width, height,
               output.width, output.height);
        return answer(response, kBounding_ErrCode);
    }
    mWindow->setPosition(int32_t(x), int32_t(y), "");
    mWindow->setResolution(xRes, yRes, "");
    mWindow->setSize(width, height, "");
    const PixelFormatEnum::PixelFormat format =
        pixelFormat == "CLUT-8" ? PixelFormatEnum::kPixelFormatCLUT8
                                : PixelFormatEnum::PixelFormat(reinterpret_cast<uintptr_t>(mDisplay->getNativeDisplay()));
    mDisplay->configureDisplay(RectSize{width, height}, RectSize{xRes, yRes}, format);
    // An ordinary reconfiguration also takes the output out of any 3D structure set before. The
    // response is written in there, so nothing is answered here.
    return apply3DStructure(DirectCDI::k3DTV_None, response);
}

// Common end of both reconfigure handlers. The output goes first because it can refuse; the
// display is told, and the server notified, only once the output has accepted the structure.
bool DisplayProvider::apply3DStructure(uint32_t structure, Command* response)
{
    if (!mOutput->configure3DStructure(DirectCDI::e3DTVStructures(structure))) {
        KZ_LOG(2, "could not configure 3DTV structure");
        return answer(response, kFail_ErrCode);
    }
    mDisplay->setRui3DStructure(structure);
    answer(response, kSuccess_ErrCode);
    handleVideoDisplaySettingsChanged();
    return true;
}

bool DisplayProvider::outputSupports3D()
{
    Capabilities3D capabilities;
    // Two conditions count as no 3D: the query failing, and an output that reports no support.
    // Callers answer with a failure before reading any attribute.
    if (!mOutput->getCapabilities3D(&capabilities) || !capabilities.supported) {
        KZ_LOG(2, "Unable to get 3D capabilities of output");
        return false;
    }
    return true;
}

bool DisplayProvider::handleReconfigureDisplayBuffer3DTV(Command* command, Command* response)
{
    if (!outputSupports3D())
        return answer(response, kFail_ErrCode);
    uint32_t structure = 0, width = 0, height = 0, xRes = 0, yRes = 0;
    if (!getHex(command, response, "rvu3DTVStructure", structure) ||
        !readAll(command, response, {{"width", &width}, {"height", &height}, {"xRes", &xRes}, {"yRes", &yRes}}))
        return true;
    // The last argument marks these eight as optional, so an absent one keeps its 0 unless a
    // default below replaces it.
    uint32_t x = 0, y = 0, leftX = 0, leftY = 0, rightX = 0, rightY = 0, pairWidth = 0, pairHeight = 0;
    for (const auto& name : {std::make_pair("x", &x), std::make_pair("y", &y), std::make_pair("leftX", &leftX),
                             std::make_pair("leftY", &leftY), std::make_pair("rightX", &rightX),
                             std::make_pair("rightY", &rightY), std::make_pair("leftRightWidth", &pairWidth),
                             std::make_pair("leftRightHeight", &pairHeight)})
        if (!getInteger(command, response, name.first, *name.second, true))
            return true;
    std::string pixelFormat;
    if (!getString(command, response, "pixelFormat", pixelFormat))
        return true;
    // Defaults that follow the resolution: two halves side by side.
    if (command->getAttribute("rightX").empty())
        rightX = xRes / 2;
    // With xRes 1920 and yRes 1080 the defaults give rightX 960 and regions of 960x1080. The test
    // is on the attribute text, so a 0 that was sent is kept.
    if (command->getAttribute("leftRightWidth").empty())
        pairWidth = xRes / 2;
    if (command->getAttribute("leftRightHeight").empty())
        pairHeight = yRes;
    if (pixelFormat != "ARGB-32" && pixelFormat != "CLUT-8") {
        KZ_LOG(2, "pixelFormat [%s] is invalid", pixelFormat.c_str());
        return answer(response, kBadConfig_ErrCode);
    }
    // Besides the casts, this protects the sums below: leftX + pairWidth and leftY + pairHeight
    // can no longer wrap once both regions fit.
    if (!rectFits(x, y, width, height) || !rectFits(leftX, leftY, pairWidth, pairHeight) ||
        !rectFits(rightX, rightY, pairWidth, pairHeight)) {
        KZ_LOG(2, "3D regions lie beyond any screen: left %u,%u right %u,%u each %ux%u", leftX, leftY, rightX, rightY,
               pairWidth, pairHeight);
        return answer(response, kBounding_ErrCode);
    }
    // For the two paired structures the window covers both views and one side is doubled; for any
    // other structure it keeps the given size and the regions are not compared.
    uint32_t windowWidth = width, windowHeight = height;
    if (structure == DirectCDI::k3DTV_SideBySide) {
        windowWidth = width * 2;   // fits: width is below 2^31
        // The left region has to come first, and touching is allowed: leftX 0 with pairWidth 960
        // accepts rightX 960 and refuses 959.
        if (rightX < leftX + pairWidth) {
            KZ_LOG(2, "side by side regions overlap");
            return answer(response, kOverlap_ErrCode);
        }
        if (leftY != rightY) {
            KZ_LOG(2, "side by side orientation does not match");
            return answer(response, kMismatch_ErrCode);
        }
    } else if (structure == DirectCDI::k3DTV_TopBottom) {
        // Fits for the same reason as the doubled width; a height of 540 gives a window of 1080.
        windowHeight = height * 2;
        // The defaults describe side by side, so a top-bottom command has to send its own regions:
        // with yRes 1080 and nothing else sent, rightY 0 is less than 0 + 1080 and the command is
        // refused as overlapping.
        if (rightY < leftY + pairHeight) {
            KZ_LOG(2, "top bottom regions overlap");
            return answer(response, kOverlap_ErrCode);
        }
        // The default rightX of xRes / 2 would fail here against a leftX of 0, so rightX has to be
        // sent too.
        if (leftX != rightX) {
            KZ_LOG(2, "top bottom orientation does not match");
            return answer(response, kMismatch_ErrCode);
        }
    }
    // Done before the window is touched, so a refused position leaves the window's resolution and
    // size as they were.
    if (!mDisplay->setDisplayPos(Point{int32_t(x), int32_t(y)})) {
        KZ_LOG(2, "Couldn't configure display buffer");
        return answer(response, kFail_ErrCode);
    }
    mWindow->setResolution(xRes, yRes, "");
    mWindow->setSize(windowWidth, windowHeight, "");
    return apply3DStructure(structure, response);
}

bool DisplayProvider::handleSet3DTVFlattenStructure(Command* command, Command* response)
{
    if (!outputSupports3D())
        return answer(response, kFail_ErrCode);
    uint32_t flatten = 0;
    if (!getInteger(command, response, "flattenStructure", flatten))
        return true;
    // A value other than 0 names the structure and is set before flattening is switched on; 0 only
    // switches it off and leaves the structure set earlier.
    if (flatten != 0)
        mOutput->set3DFlattenStructure(flatten);
    if (!mOutput->setRUI3DTVFlatten(flatten != 0)) {
        KZ_LOG(2, "could not configure 3DTV flatten structure");
        return answer(response, kFail_ErrCode);
    }
    return answer(response, kSuccess_ErrCode);
}

// ---- captions ---------------------------------------------------------------

bool DisplayProvider::handleAllowClosedCaptioning(Command* command, Command* response)
{
    uint32_t allow = 0;
    if (!getInteger(command, response, "allow", allow))
        return true;
    // Init does not require a caption control, so its absence is found out here and answered as an
    // internal error.
    if (!mCaptions) {
        KZ_LOG(2, "IRvuCaptionControl is NULL");
        return answer(response, kInternal_ErrCode);
    }
    // Only 1 allows captions; any other number, 2 for instance, turns them off.
    mCaptions->ruiShowCC(allow == 1);
    return answer(response, kSuccess_ErrCode);
}

// ---- towards the server ---------------------------------------------------

void DisplayProvider::sendToServer(Command* command, const char* what)
{
    // The channel is looked up for each message, and the smart pointer holds it during the send.
    // Without a session or channel the message is logged and dropped, not queued, and the caller
    // is not told.
    Tolvane::SmartPtr<Channel> channel = mSession ? mSession->getChannel(kCommand_ChannelType) : nullptr;
    if (!channel) {
        KZ_LOG(2, "Couldn't get a command channel to send %s", what);
        return;
    }
    channel->send(command);
}

// The flag comes from the caller, as the provider keeps no former capabilities to compare with;
// handleGetVideoBuffer passes false just to announce the present output.
void DisplayProvider::handleOutputSettingsChanged(bool capabilitiesChanged)
{
    const RectSize output = mOutput->getOutputSize();
    Tolvane::SmartPtr<Command> command = new Command("OutputSettingsChanged");
    command->setAttribute("xRes", number(output.width));
    command->setAttribute("yRes", number(output.height));
    command->setAttribute("fps", kFrameRate);
    command->setAttribute("capabilitiesChanged", capabilitiesChanged ? "1" : "0");
    command->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
    sendToServer(command, "OutputSettingsChanged");
}

// Called by handlers after a change of their own as well as for the video service. The settings
// are read afresh each time, so the message holds the present state and not a difference.
void DisplayProvider::handleVideoDisplaySettingsChanged()
{
    Tolvane::SmartPtr<Command> command = new Command("VideoDisplaySettingsChanged");
    command->setAttribute("bufId", number(kVideoBufferId));
    Rect window{};
    // If the settings cannot be read, nothing is sent and the posted status keeps its last value.
    if (!appendVideoSettings(command, &window))
        return;
    command->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
    sendToServer(command, "VideoDisplaySettingsChanged");
    // Large enough for the longest text: 20 fixed characters, four numbers of up to 10 digits and
    // the end mark make 61. A full-screen video reads x=0;y=0;width=1920;height=1080.
    char value[96];
    snprintf(value, sizeof value, "x=%u;y=%u;width=%u;height=%u", uint32_t(window.x), uint32_t(window.y), window.width,
             window.height);
    StatusManager::getInstance(false)->postStatus(pavo_status::kDisplayVideoWindow, value);
}

} // namespace pavo_rui
