/*
 * Turns stored settings, server overrides and show or hide commands into start, stop and configure
 * calls on one caption rendering handler. init builds the renderers, decoders and handler and
 * subscribes to status values; after that the public calls move onto the manager's own thread,
 * where the state is changed without a lock. One record holds the stored settings and another the
 * overrides, and the active one is handed to the handler while it is stopped. The handler is
 * started only when the remote and the local side both allow it and captions are enabled or
 * overridden.
 */
#include "CaptionManager.h"

#include "CCRenderer.h"
#include "GCRenderer.h"

#include "IRenderingService.h"
#include "IStreamingService.h"
#include "IWindow.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "settingsmanager/ISettingsManager.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cassert>

KZ_LOG_MODULE()

using namespace pavo_rendering;
using namespace pavo_settings;
using Tolvane::AsyncEventAgent0;
using Tolvane::AsyncEventAgent1;
using Tolvane::AsyncEventAgent2;

// Passes when there is no thread, because some of these bodies also run directly before init. With
// NDEBUG defined the check vanishes, so its argument must have no side effects.
#define PAVO_ASSERT_THREAD(thread) assert(!(thread) || (thread)->isThreadCurrent())

namespace pavo_cc {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr uint32_t kSDWidth = 1280, kSDHeight = 720;     // MAX_SD_RESOLUTION
constexpr uint32_t kHDWidth = 1920, kHDHeight = 1080;    // MAX_HD_RESOLUTION

const char* sourceName(CommandSource source)
{
    switch (source) {
    case kSourceRemote: return "Remote";
    case kSourceLocal: return "Local";
    case kSourceOverride: return "Override";
    }
    return "Unknown";
}

const char* yes(bool value) { return value ? "true" : "false"; }

CaptionManager::Settings defaultSettings()
{
    CaptionManager::Settings settings;
    settings.service = kCCServiceCC1;
    settings.fontSize = 0;
    settings.fontColor = Color{255, 0, 0, 0};
    settings.panelColor = Color{255, 0, 0, 0};
    settings.fontFlash = false;
    settings.panelFlash = false;
    settings.edgeType = kEdgeTypeNone;
    settings.edgeColor = Color{255, 0, 0, 0};
    return settings;
}

// Leaves the alpha alone, since opacity comes from a separate setting. A target of {128, 0, 0, 0}
// given red, {255, 255, 0, 0}, becomes {128, 255, 0, 0}: still translucent, now red.
void takeRGB(Color& target, Color from)
{
    target.red = from.red;
    target.green = from.green;
    target.blue = from.blue;
}

const struct {
    const char* value;
    Color color;
} kColorTable[] = {
    {kCommonWhite, {255, 235, 235, 235}}, {kCommonBlack, {255, 0, 0, 0}},     {kCommonRed, {255, 255, 0, 0}},
    {kCommonGreen, {255, 0, 255, 0}},     {kCommonBlue, {255, 0, 0, 255}},    {kCommonYellow, {255, 255, 255, 0}},
    {kCommonMagenta, {255, 255, 0, 255}}, {kCommonCyan, {255, 0, 255, 255}},
};

const struct {
    const char* value;
    EdgeType edge;
} kEdgeTable[] = {
    {kDisplayCCEdgeTypeNone, kEdgeTypeNone},         {kDisplayCCEdgeTypeRightDropShadow, kEdgeTypeRightDropShadow},
    {kDisplayCCEdgeTypeLeftDropShadow, kEdgeTypeLeftDropShadow}, {kDisplayCCEdgeTypeRaised, kEdgeTypeRaised},
    {kDisplayCCEdgeTypeDepressed, kEdgeTypeDepressed}, {kDisplayCCEdgeTypeUniform, kEdgeTypeUniform},
};

// A CC service answers to two spellings, a language to one, with null in the second column.
// Automatic has no row, because its service depends on the UI language.
const struct {
    const char* first;
    const char* second;
    CCService service;
} kTrackTable[] = {
    {kDisplayCCDigitalTrackService1, kSubtitlesLanguageCC1, kCCServiceCC1},
    {kDisplayCCDigitalTrackService2, kSubtitlesLanguageCC2, kCCServiceCC2},
    {kDisplayCCDigitalTrackService3, kSubtitlesLanguageCC3, kCCServiceCC3},
    {kDisplayCCDigitalTrackService4, kSubtitlesLanguageCC4, kCCServiceCC4},
    {kSubtitlesLanguageEnglish, nullptr, kCCServiceEnglish},
    {kSubtitlesLanguageSpanish, nullptr, kCCServiceSpanish},
    {kSubtitlesLanguagePortuguese, nullptr, kCCServicePortuguese},
    {kSubtitlesLanguageOther, nullptr, kCCServiceOther},
    {kSubtitlesLanguageNone, nullptr, kCCServiceNone},
};

} // namespace

// ---------------------------------------------------------------------------
// The settings tables

CCService CaptionManager::mapDigitalTrack(const std::string& track, const std::string& language)
{
    // The UI language picks the service here. A language outside the three tested leaves this
    // branch for the same CC1 fallback as an unknown track.
    if (track == kSubtitlesLanguageAutomatic) {
        if (language == kCommonEnglish)
            return kCCServiceEnglish;
        if (language == kCommonSpanish)
            return kCCServiceSpanish;
        if (language == kCommonPortuguese)
            return kCCServicePortuguese;
        KZ_LOG(1, "NO VALID TRACK");
    } else {
        for (const auto& row : kTrackTable)
            if (track == row.first || (row.second && track == row.second))
                return row.service;
    }
    KZ_LOG(2, "Digital Track [%s] is unknown", track.c_str());
    return kCCServiceCC1;
}

uint8_t CaptionManager::mapFontSize(const std::string& size)
{
    if (size == kDisplayCCFontSizeSmall)
        return 20;
    if (size == kDisplayCCFontSizeStandard)
        return 24;
    if (size == kDisplayCCFontSizeLarge)
        return 25;
    KZ_LOG(2, "Font Size [%s] is unknown", size.c_str());
    return 22;
}

uint8_t CaptionManager::mapFontSize(cosFontSize::Enum size)
{
    switch (size) {
    case cosFontSize::Small: return 20;
    case cosFontSize::Standard: return 22;
    case cosFontSize::Large: return 25;
    default: break;
    }
    KZ_LOG(2, "cosFontSize [%d] is unknown", int(size));
    return 22;
}

// Writes out only on a match. The callers test the result and keep their old colour when the name
// is unknown.
bool CaptionManager::mapColor(const std::string& color, Color& out)
{
    for (const auto& row : kColorTable)
        if (color == row.value) {
            out = row.color;
            return true;
        }
    // A colour of all zeroes would make the text or its panel invisible.
    KZ_LOG(2, "Color [%s] is unknown", color.c_str());
    return false;
}

// Sets both outputs first, so any value other than flash also ends earlier flashing. Flash keeps
// alpha at 255, translucent gives 128, about half, and an unknown value counts as opaque.
void CaptionManager::mapOpacity(const std::string& opacity, uint8_t& alpha, bool& flash)
{
    alpha = 255;
    flash = false;
    if (opacity == kDisplayCCOpaque)
        return;
    if (opacity == kDisplayCCTranslucent)
        alpha = 128;
    else if (opacity == kDisplayCCTransparent)
        alpha = 0;
    else if (opacity == kDisplayCCFlash)
        flash = true;
    else
        KZ_LOG(2, "Opacity [%s] is unknown", opacity.c_str());
}

void CaptionManager::mapOpacity(cosOpacity::Enum opacity, uint8_t& alpha, bool& flash)
{
    alpha = 255;
    flash = false;
    switch (opacity) {
    case cosOpacity::Flash: flash = true; return;
    case cosOpacity::Opaque: return;
    case cosOpacity::Translucent: alpha = 128; return;
    case cosOpacity::Transparent: alpha = 0; return;
    default: break;
    }
    KZ_LOG(2, "cosOpacity [%d] is unknown", int(opacity));
}

EdgeType CaptionManager::mapEdgeType(const std::string& edge)
{
    for (const auto& row : kEdgeTable)
        if (edge == row.value)
            return row.edge;
    KZ_LOG(2, "EdgeType [%s] is unknown", edge.c_str());
    return kEdgeTypeNone;
}

// ---------------------------------------------------------------------------
// Life

CaptionManager::CaptionManager() : mPersisted(defaultSettings()), mOverrides(defaultSettings())
{
    // This list serves both the subscription and the first read, so a setting newly handled in
    // loadCaptionSettingsFromStatus must be added here too, or it is not asked for.
    mKeys = {kDisplayCCCaptioning, kDisplayCCDigitalTrack, kDisplayCCFontSize,   kDisplayCCFontStyle,
             kDisplayCCFontColor,  kDisplayCCPanelColor,   kDisplayCCFontOpacity, kDisplayCCPanelOpacity,
             kDisplayCCEdgeType,   kDisplayCCEdgeColor,    kLanguage};
    if (gPlatform.hasPidCaptioningSupport())
        mKeys.push_back(pavo_status::kSubtitlesLanguageCurrentLanguage);
}

// shutdown may post to the manager's thread and wait for it, so the thread is released only
// afterwards. After an explicit shutdown this second call finds nothing initialised and just logs.
CaptionManager::~CaptionManager()
{
    shutdown();
    mThread.reset();
}

bool CaptionManager::init(Tolvane::EventThread* applicationThread, pavo_localui::ISettingsManager* settingsManager,
                          IRenderingService* renderingService, pavo_windowmanager::IWindow* window,
                          vecFontStyleStruct& fonts)
{
    if (!applicationThread || !settingsManager || !renderingService || !window) {
        KZ_LOG(1, "Invalid parameters");
        return false;
    }
    // The thread doubles as the mark of an earlier init. It is kept until destruction, even after
    // shutdown, so an object cannot be initialised again.
    if (mThread) {
        KZ_LOG(1, "CaptionManager: init called twice");
        return false;
    }
    mFonts = new CaptionFonts(fonts);
    mApplicationThread = applicationThread;
    mThread.reset(new Tolvane::EventThread("Caption Manager", 0));

    const bool hd = gPlatform.hasWidgetsHDUI();
    const uint32_t width = hd ? kHDWidth : kSDWidth, height = hd ? kHDHeight : kSDHeight;
    const RectSize size = window->getSize();
    if (size.width != width || size.height != height)
        window->setSize(width, height, "");
    window->prepareLayer("");

    Tolvane::SmartPtr<IStreamingService> streaming(renderingService->getStreamingService());
    const uint32_t capabilities = streaming ? streaming->getCaptioningCapabilities() : 0;
    const int locale = gPlatform.getLocale();
    KZ_LOG(5, "Caption capabilities 0x%x, locale %d", capabilities, locale);

    if (capabilities & kTextCaptionBits) {
        mCCRenderer = new CCRenderer(renderingService, applicationThread);
        if (!mCCRenderer->init())
            KZ_LOG(1, "Failed to initialize CCRenderer");
    }
    if (capabilities & kGraphicalCaptionBits) {
        mGCRenderer = new GCRenderer(applicationThread, renderingService);
        if (!mGCRenderer) {
            KZ_LOG(1, "Could not initialized graphical captioning renderer");
            return false;
        }
    }
    // Either renderer may be null here, when its capability bits are absent. Renderers come before
    // decoders and decoders before the handler, since each step is given what the earlier one
    // made.
    const PipelineParts parts{renderingService, mCCRenderer.get(), mGCRenderer.get(), window};
    if (!makeCaptionDecoders(capabilities, locale, parts, mDecoders))
        return false;

    mSettingsManager = settingsManager;
    if (!streaming) {
        KZ_LOG(1, "Unable to get streaming service");
        return false;
    }
    mStreamingService = streaming;

    mHandler = new CaptionRenderingHandler(applicationThread, mDecoders.cc608, mDecoders.cc708, mDecoders.sbtvd.get(),
                                           mDecoders.dvb.get(), mDecoders.subtitle608, mDecoders.subtitle708);
    if (!mHandler) {
        KZ_LOG(1, "Failed to Create CaptionRenderingHandler");
        return false;
    }
    if (!mHandler->init(window, renderingService, mCCRenderer.get(), mGCRenderer.get())) {
        KZ_LOG(1, "Failed to Initialize CaptionRenderingHandler");
        mHandler->shutdown();
        mHandler = nullptr;
        mStreamingService = nullptr;
        mSettingsManager = nullptr;
        return false;
    }
    // Caption data may arrive once the handler is registered, so this waits until its init has
    // succeeded. Setting mInitialised then opens the manager to enable, show and apply requests,
    // which are refused until that point.
    mStreamingService->setCCDataHandler(mHandler.get());
    KZ_LOG(6, "setCCDataHandler Successfully");
    mInitialised = true;

    // Subscribed from the manager's own thread and read there: the
    // subscription's first delivery and the values read now then reach the
    // state in order, and before any request posted after init.
    (new Tolvane::SyncEventAgent0<CaptionManager>(this, &CaptionManager::subscribe))->send(mThread.get());
    return true;
}

// The listener is registered before the values are read, so a change that falls between the two
// steps is still reported. The read fills the persisted record and mEnabled; drawing waits for a
// later enable, show or apply.
void CaptionManager::subscribe()
{
    PAVO_ASSERT_THREAD(mThread);
    StatusManager* status = StatusManager::getInstance(false);
    status->registerListener(this, mThread.get());
    status->registerForStatus(this, mKeys);
    // The user's switch as well as the look: captions enabled in the
    // settings are enabled from the start.
    doNotifyStatusChanged(status->getClientInfoValues(mKeys));
}

// From another thread this returns only when doShutdown has finished. Before init there is no
// thread, and the body runs in place and just logs.
void CaptionManager::shutdown()
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent0<CaptionManager>(this, &CaptionManager::doShutdown))->send(mThread.get());
        return;
    }
    doShutdown();
}

void CaptionManager::doShutdown()
{
    PAVO_ASSERT_THREAD(mThread);
    if (!mInitialised) {
        KZ_LOG(1, "Caption Manager already shutdown");
        return;
    }
    // Cleared first, so that later requests are refused. Next the inputs are cut off: status
    // changes, calls still queued for this object, and caption data. The handler is shut down
    // after that, so the streaming service no longer points at it while it is taken apart.
    mInitialised = false;
    StatusManager::getInstance(false)->unregisterListener(this);
    mThread->removeAgentsByReceiver(this);
    if (mStreamingService)
        mStreamingService->setCCDataHandler(nullptr);
    mStreamingService = nullptr;
    mSettingsManager = nullptr;
    if (mHandler)
        mHandler->shutdown();
    mHandler = nullptr;
}

// True before init as well, so that callers run the body in place instead of posting to a null
// thread. A call already on the manager's thread also runs at once, which keeps the synchronous
// calls from waiting on themselves.
bool CaptionManager::onThread() const
{
    return !mThread || mThread->isThreadCurrent();
}

// ---------------------------------------------------------------------------
// The entrances

void CaptionManager::ruiEnableCC(bool enable)
{
    // Off the manager's thread the call returns before it takes effect. The remote and local
    // entrances differ in the source they pass: showCC uses it to pick the permission to change,
    // while both enables write the same stored setting.
    if (!onThread()) {
        (new AsyncEventAgent2<CaptionManager, CommandSource, bool>(this, &CaptionManager::enableCC, kSourceRemote,
                                                                   enable))
            ->send(mThread.get());
        return;
    }
    enableCC(kSourceRemote, enable);
}

void CaptionManager::ruiShowCC(bool show)
{
    if (!onThread()) {
        (new AsyncEventAgent2<CaptionManager, CommandSource, bool>(this, &CaptionManager::showCC, kSourceRemote,
                                                                   show))
            ->send(mThread.get());
        return;
    }
    showCC(kSourceRemote, show);
}

// The caller's variables are passed by reference to the manager's thread, which works because the
// send is synchronous. Before init and after shutdown both are left untouched, so give them values
// beforehand.
void CaptionManager::getCCStatus(bool& enabled, bool& allowed)
{
    if (!onThread()) {
        (new Tolvane::SyncEventAgent2<CaptionManager, bool&, bool&>(this, &CaptionManager::doGetCCStatus, enabled,
                                                                    allowed))
            ->send(mThread.get());
        return;
    }
    doGetCCStatus(enabled, allowed);
}

void CaptionManager::luiEnableCC(bool enable)
{
    if (!onThread()) {
        (new AsyncEventAgent2<CaptionManager, CommandSource, bool>(this, &CaptionManager::enableCC, kSourceLocal,
                                                                   enable))
            ->send(mThread.get());
        return;
    }
    enableCC(kSourceLocal, enable);
}

void CaptionManager::luiShowCC(bool show)
{
    if (!onThread()) {
        (new AsyncEventAgent2<CaptionManager, CommandSource, bool>(this, &CaptionManager::showCC, kSourceLocal,
                                                                   show))
            ->send(mThread.get());
        return;
    }
    showCC(kSourceLocal, show);
}

void CaptionManager::applySettings()
{
    if (!onThread()) {
        (new AsyncEventAgent0<CaptionManager>(this, &CaptionManager::doApplySettings))->send(mThread.get());
        return;
    }
    doApplySettings();
}

// Does not touch the stored setting. The override lasts until it is disabled or reset, or until
// captions are switched on remotely, locally or by a status change.
void CaptionManager::overrideEnableCC(bool enable)
{
    if (!onThread()) {
        (new AsyncEventAgent2<CaptionManager, CommandSource, bool>(this, &CaptionManager::enableCC,
                                                                   kSourceOverride, enable))
            ->send(mThread.get());
        return;
    }
    enableCC(kSourceOverride, enable);
}

void CaptionManager::resetOverrides()
{
    if (!onThread()) {
        (new AsyncEventAgent0<CaptionManager>(this, &CaptionManager::doResetOverrides))->send(mThread.get());
        return;
    }
    doResetOverrides();
}

// The override setters: before init there is no thread and the value is
// stored at once.
#define PAVO_OVERRIDE_SETTER(Name, Type)                                                                    \
    void CaptionManager::override##Name(Type value)                                                         \
    {                                                                                                       \
        if (!onThread()) {                                                                                  \
            (new AsyncEventAgent1<CaptionManager, Type>(this, &CaptionManager::set##Name, value))           \
                ->send(mThread.get());                                                                      \
            return;                                                                                         \
        }                                                                                                   \
        set##Name(value);                                                                                   \
    }

// Each line makes a public setter that passes its value to the private one of the same name. These
// only fill the override record, so a batch needs overrideEnableCC(true) afterwards, or
// applySettings when the override is already on, to reach the handler. A later resetOverrides
// replaces the batch with the persisted look.
PAVO_OVERRIDE_SETTER(DigitalTrack, CCService)
PAVO_OVERRIDE_SETTER(FontStyle, cosFontStyle::Enum)
PAVO_OVERRIDE_SETTER(FontSize, cosFontSize::Enum)
PAVO_OVERRIDE_SETTER(FontColor, Color)
PAVO_OVERRIDE_SETTER(PanelColor, Color)
PAVO_OVERRIDE_SETTER(FontOpacity, cosOpacity::Enum)
PAVO_OVERRIDE_SETTER(PanelOpacity, cosOpacity::Enum)
PAVO_OVERRIDE_SETTER(EdgeType, EdgeType)
PAVO_OVERRIDE_SETTER(EdgeColor, Color)

#undef PAVO_OVERRIDE_SETTER

void CaptionManager::notifyStatusChanged(StatusMap values)
{
    if (!onThread()) {
        (new AsyncEventAgent1<CaptionManager, StatusMap>(this, &CaptionManager::doNotifyStatusChanged, values))
            ->send(mThread.get());
        return;
    }
    doNotifyStatusChanged(values);
}

// From another thread this waits its turn on the manager's thread, so the copy is taken between
// requests, not in the middle of one.
CaptionManager::State CaptionManager::state()
{
    State out;
    if (!onThread())
        (new Tolvane::SyncEventAgent1<CaptionManager, State&>(this, &CaptionManager::doState, out))
            ->send(mThread.get());
    else
        doState(out);
    return out;
}

void CaptionManager::doState(State& out)
{
    out = State{mInitialised, mEnabled, mOverrideActive, mRemoteAllows, mLocalAllows, mPersisted, mOverrides};
}

// ---------------------------------------------------------------------------
// On the manager's thread

void CaptionManager::enableCC(CommandSource source, bool enable)
{
    PAVO_ASSERT_THREAD(mThread);
    KZ_LOG(6, "enableCC: enable=%s, source=%s", yes(enable), sourceName(source));
    if (!mInitialised) {
        KZ_LOG(1, "Invalid state for operation");
        return;
    }
    if (source == kSourceRemote || source == kSourceLocal) {
        // Turning captions on ends an override; turning them off leaves an active one drawing. The
        // reset applies the persisted record while mEnabled still has its old value, so when
        // captions were off it is the second apply below, after mEnabled is set, that starts the
        // handler.
        if (enable)
            doResetOverrides();
        KZ_LOG(6, "Send enable=%s to settings manager", yes(enable));
        mSettingsManager->Set(kDisplayCCCaptioning, enable ? kDisplayCCCaptioningOn : kDisplayCCCaptioningOff);
        mSettingsManager->Save();
        mEnabled = enable;
        KZ_LOG(6, enable ? "CC enabled (%s)" : "CC disabled (%s)", source == kSourceLocal ? "LocalUI" : "RUI");
        if (!mOverrideActive)
            applyPersistedSettings();
    } else if (enable) {
        KZ_LOG(5, "Override CC enabled");
        // The flag is set before the apply, which starts the handler only when it finds it set. In
        // the branch below it is cleared first, because applyPersistedSettings refuses to work
        // during an override.
        mOverrideActive = true;
        applyOverrideSettings();
    } else {
        KZ_LOG(5, "Override CC disabled");
        mOverrideActive = false;
        // With mEnabled true, drawing can resume in the persisted look; otherwise the handler
        // stays stopped. The override record is kept, so enabling the override again brings back
        // the same values unless a reset came between.
        applyPersistedSettings();
    }
    KZ_LOG(5, "State: LUI%sCC RUI%sCC CC%s CCOverride%s", mLocalAllows ? "Show" : "Hide",
           mRemoteAllows ? "Show" : "Hide", mEnabled ? "Enabled" : "Disabled",
           mOverrideActive ? "Enabled" : "Disabled");
}

void CaptionManager::showCC(CommandSource source, bool show)
{
    PAVO_ASSERT_THREAD(mThread);
    if (!mInitialised) {
        KZ_LOG(1, "Invalid state for showCC: show=%s, source=%s", yes(show), sourceName(source));
        return;
    }
    if (!mStreamingService->enableVBICC(show))
        KZ_LOG(1, "Unable to set VBI CC");
    if (source == kSourceRemote)
        mRemoteAllows = show;
    else if (source == kSourceLocal)
        mLocalAllows = show;
    else {
        KZ_LOG(1, "Invalid command source for operation: %d", int(source));
        return;
    }
    KZ_LOG(5, "%s %s CC.  New Captioning State: LUI%sCC RUI%sCC CC%s CCOverride%s",
           source == kSourceLocal ? "LUI" : "RUI", show ? "allows" : "disallows",
           mLocalAllows ? "Allows" : "Disallows", mRemoteAllows ? "Allows" : "Disallows",
           mEnabled ? "Enabled" : "Disabled", mOverrideActive ? "Enabled" : "Disabled");
    runOrStop(mEnabled || mOverrideActive);
}

// Both permissions and the wish must hold. With captions enabled and the local side allowing them,
// a remote showCC(false) stops drawing and a later showCC(true) starts it again, with mEnabled
// unchanged throughout.
void CaptionManager::runOrStop(bool wanted)
{
    if (mRemoteAllows && mLocalAllows && wanted)
        startCCRenderer();
    else
        stopCCRenderer();
}

void CaptionManager::startCCRenderer()
{
    if (!mHandler) {
        KZ_LOG(2, "mCaptionRenderingHandler is NULL.");
        return;
    }
    mHandler->start();
}

void CaptionManager::stopCCRenderer()
{
    if (!mHandler) {
        KZ_LOG(2, "mCaptionRenderingHandler is NULL.");
        return;
    }
    mHandler->stop();
}

void CaptionManager::doApplySettings()
{
    PAVO_ASSERT_THREAD(mThread);
    if (!mInitialised) {
        KZ_LOG(1, "Invalid state for operation");
        return;
    }
    // The override is tested first because it outranks the user's switch and can draw even with
    // mEnabled false. Status changes mostly just update the persisted record, so this call is what
    // brings new settings to the handler.
    if (mOverrideActive)
        applyOverrideSettings();
    else if (mEnabled)
        applyPersistedSettings();
    else
        stopCCRenderer();
}

void CaptionManager::applyOverrideSettings()
{
    // The handler is stopped while its settings are replaced. It starts again only if both sides
    // allow it, so hidden captions stay hidden through a change of settings.
    stopCCRenderer();
    if (mHandler)
        mHandler->setRenderingSettings(mOverrides);
    if (mOverrideActive)
        runOrStop(true);
}

void CaptionManager::applyPersistedSettings()
{
    if (mOverrideActive) {
        KZ_LOG(1, "Cannot apply persistant settings while overide is enabled");
        return;
    }
    stopCCRenderer();
    // Works on a copy, because the subtitle language replaces the service for this apply alone and
    // mPersisted.service keeps the digital track. Mapping the language here, not on arrival, lets
    // the newest UI language decide what Automatic means.
    Settings settings = mPersisted;
    if (gPlatform.hasPidCaptioningSupport() && !mSubtitleLanguage.empty())
        settings.service = mapDigitalTrack(mSubtitleLanguage, mUILanguage);
    if (mHandler)
        mHandler->setRenderingSettings(settings);
    if (mEnabled)
        runOrStop(true);
}

// The flag is cleared first, since applyPersistedSettings refuses to work while it is set. The
// override record becomes a copy of the persisted one, so an override that then sets just the font
// colour keeps the user's other choices. Before init only the flag and the record change.
void CaptionManager::doResetOverrides()
{
    PAVO_ASSERT_THREAD(mThread);
    mOverrideActive = false;
    mOverrides = mPersisted;
    if (mInitialised)
        applyPersistedSettings();
}

void CaptionManager::doGetCCStatus(bool& enabled, bool& allowed)
{
    PAVO_ASSERT_THREAD(mThread);
    if (!mInitialised) {
        KZ_LOG(1, "Invalid state for operation");
        return;
    }
    // An active override masks the user's switch: with captions enabled and an override on,
    // enabled reads false. The second value reports the remote permission alone, not the local
    // one.
    enabled = mEnabled && !mOverrideActive;
    allowed = mRemoteAllows;
    KZ_LOG(6, "%s and %s", enabled ? "enabled" : "disabled", allowed ? "allowed" : "disallowed");
}

// Records the new values. The handler is touched only when captions are reported on during an
// override, which ends the override; other changes wait for the next apply. Any captioning value
// except the On string counts as disabled.
void CaptionManager::doNotifyStatusChanged(StatusMap values)
{
    PAVO_ASSERT_THREAD(mThread);
    const auto captioning = values.find(kDisplayCCCaptioning);
    if (captioning != values.end()) {
        mEnabled = captioning->second == kDisplayCCCaptioningOn;
        KZ_LOG(6, "enable=%s through notifyStatusChanged", yes(mEnabled));
        if (mEnabled) {
            KZ_LOG(6, "Captioning is enabled");
            if (mOverrideActive) {
                KZ_LOG(6, "Captioning re-enabled while override CC is on, clearing override settings");
                doResetOverrides();
            }
        } else {
            KZ_LOG(6, "Captioning is disabled by %s", captioning->second.c_str());
        }
    }
    loadCaptionSettingsFromStatus(values);
}

void CaptionManager::loadCaptionSettingsFromStatus(const StatusMap& values)
{
    // A missing key gives false and leaves its target alone, so a map with a single changed
    // setting alters only that part of the record.
    auto value = [&values](const char* key, std::string& out) {
        const auto it = values.find(key);
        if (it == values.end())
            return false;
        out = it->second;
        return true;
    };
    std::string text;
    if (value(kDisplayCCDigitalTrack, text))
        mPersisted.service = mapDigitalTrack(text, mUILanguage);
    if (value(kDisplayCCFontStyle, text) && mFonts)
        mFonts->getFontFilenames(text, mPersisted.regularFontFile, mPersisted.italicFontFile);
    if (value(kDisplayCCFontSize, text))
        mPersisted.fontSize = mapFontSize(text);
    Color color;
    // Colour and opacity arrive under separate keys and meet in one Color. Blue with translucent
    // ends as {128, 0, 0, 255}, whichever of the two arrives first.
    if (value(kDisplayCCFontColor, text) && mapColor(text, color))
        takeRGB(mPersisted.fontColor, color);
    if (value(kDisplayCCFontOpacity, text))
        mapOpacity(text, mPersisted.fontColor.alpha, mPersisted.fontFlash);
    if (value(kDisplayCCPanelColor, text) && mapColor(text, color))
        takeRGB(mPersisted.panelColor, color);
    if (value(kDisplayCCPanelOpacity, text))
        mapOpacity(text, mPersisted.panelColor.alpha, mPersisted.panelFlash);
    if (value(kDisplayCCEdgeType, text))
        mPersisted.edgeType = mapEdgeType(text);
    if (value(kDisplayCCEdgeColor, text) && mapColor(text, color))
        mPersisted.edgeColor = color;
    value(pavo_status::kSubtitlesLanguageCurrentLanguage, mSubtitleLanguage);
    value(kLanguage, mUILanguage);
}

// The override setters' bodies: the record only.

void CaptionManager::setDigitalTrack(CCService service)
{
    mOverrides.service = service;
}

void CaptionManager::setFontStyle(cosFontStyle::Enum style)
{
    // The font table comes with init. Until then a style number cannot be turned into file names,
    // so the record keeps the files it had.
    if (mFonts)
        mFonts->getFontFilenames(style, mOverrides.regularFontFile, mOverrides.italicFontFile);
    else
        KZ_LOG(2, "cosFontStyle [%d] before init: no font table yet", int(style));
}

void CaptionManager::setFontSize(cosFontSize::Enum size)
{
    mOverrides.fontSize = mapFontSize(size);
}

void CaptionManager::setFontColor(Color color)
{
    takeRGB(mOverrides.fontColor, color);
}

void CaptionManager::setPanelColor(Color color)
{
    takeRGB(mOverrides.panelColor, color);
}

void CaptionManager::setEdgeColor(Color color)
{
    takeRGB(mOverrides.edgeColor, color);
}

// One opacity governs the text and its edge, so an outline fades with its letters: transparent
// gives both alpha 0. The colour setters leave alpha alone, so colour and opacity can be set in
// either order.
void CaptionManager::setFontOpacity(cosOpacity::Enum opacity)
{
    uint8_t alpha;
    mapOpacity(opacity, alpha, mOverrides.fontFlash);
    mOverrides.fontColor.alpha = alpha;
    mOverrides.edgeColor.alpha = alpha;
}

void CaptionManager::setPanelOpacity(cosOpacity::Enum opacity)
{
    mapOpacity(opacity, mOverrides.panelColor.alpha, mOverrides.panelFlash);
}

void CaptionManager::setEdgeType(EdgeType edge)
{
    mOverrides.edgeType = edge;
}

} // namespace pavo_cc
