/*
 * Turns a JSON screen definition into a foreground widget tree, a drawn background and a clock
 * that ticks each minute. The constructor fetches the definition, init builds the foreground and
 * finds the clock and date widgets, and the prerender methods draw into a buffer handed to them.
 * Enabling the screen starts the clock, so init has to come first; disabling or destroying it
 * removes the pending tick. The back, left and exit keys and the timeout lead to Back or Exit,
 * which pop the screen or stop the provider's current element.
 */
#include "LocalUIScreen.h"

#include "KZWidgetBuilder.h"
#include "LocalUI.h"
#include "LuiClock.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "IBlitter.h"
#include "IRenderingService.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>

KZ_LOG_MODULE()

namespace pavo_localui {

using pavo_rendering::InputEvent;
namespace InputEventEnums = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

namespace {

std::string rectText(const pavo_rendering::Rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", w:" + std::to_string(r.width) +
           ", h:" + std::to_string(r.height) + ")";
}

// Canvas units to buffer pixels, rounded to the nearest.
int32_t scale(int32_t value, int32_t buffer, int32_t canvas)
{
    // A canvas without a size cannot be divided by, so the value passes unscaled.
    if (canvas <= 0)
        return value;
    // Half the canvas is added to round, and the product is taken in 64 bits so that it cannot
    // overflow. For example, 100 on a canvas of 1920 and a buffer of 1280 gives (128000 + 960) /
    // 1920 = 67, where plain division gives 66.
    return static_cast<int32_t>((int64_t(value) * buffer + canvas / 2) / canvas);
}

} // namespace

// Without a provider the pointers taken from it stay null and the definition stays a null value,
// so the methods below test them before use.
LocalUIScreen::LocalUIScreen(std::string screenName, ComponentProvider* provider)
    : kz_widgets::Screen(std::move(screenName)),
      mProvider(provider),
      mLocalUI(provider ? provider->getLocalUI() : nullptr),
      mScreenManager(provider ? provider->getScreenManager() : nullptr),
      mWidgetBuilder(provider ? provider->getWidgetBuilder() : nullptr),
      mLuiThread(provider ? provider->getLUIThread() : nullptr),
      mStringManager(provider ? provider->getStringManager() : nullptr),
      mStatusManager(StatusManager::getInstance(false))
{
    if (mWidgetBuilder && provider)
        mScreenDefinition = mWidgetBuilder->getScreenDefinition(provider->getName(), getScreenName());
    // One event serves the screen for life, so removing it cancels the pending tick. The bound
    // true makes a tick ask for a screen update, which the direct call in startClock does not.
    mClockEvent = new Tolvane::AsyncEventAgent1<LocalUIScreen, bool>(this, &LocalUIScreen::clockUpdate, true);
}

LocalUIScreen::~LocalUIScreen()
{
    // The clock event was given this screen's address: a tick left in the queue would run on a
    // destroyed object.
    stopClock();
}

std::string LocalUIScreen::getProviderName()
{
    return mProvider ? mProvider->getName() : std::string();
}

// The type tests come first because JsonCpp's find must not be called on text, numbers or arrays.
// The result points into mScreenDefinition and is good only while that value is unchanged.
const Json::Value* LocalUIScreen::metadata(const char* key) const
{
    if (!mScreenDefinition.isObject())
        return nullptr;
    const Json::Value* meta = mScreenDefinition.find("Metadata", "Metadata" + 8);
    if (!meta || !meta->isObject())
        return nullptr;
    return meta->find(key, key + strlen(key));
}

bool LocalUIScreen::hasPiG()
{
    // Only a JSON true counts: a missing key, the text "true" or the number 1 gives false.
    const Json::Value* value = metadata("PigCutout");
    return value && value->isBool() && value->asBool();
}

bool LocalUIScreen::isOverlay()
{
    const Json::Value* value = metadata("Overlay");
    return value && value->isBool() && value->asBool();
}

int LocalUIScreen::getTimeoutSec()
{
    const Json::Value* value = metadata("TimeoutSec");
    // A missing value, text or a fraction such as 2.5 gives 0.
    return value && value->isInt() ? value->asInt() : 0;
}

// A screen without a foreground is valid and skips the lookups. Clock and date are optional too: a
// widget that is missing or is no TextBox leaves a null pointer, and startClock then does not
// start the clock.
bool LocalUIScreen::init()
{
    if (!createForeground()) {
        KZ_LOG(0, "Failed to create foreground for screen [%s] for provider [%s]", getScreenName().c_str(),
               getProviderName().c_str());
        return false;
    }
    if (!mForeground)
        return true;
    mClockWidget = dynamic_cast<kz_widgets::TextBox*>(mForeground->findWidget("Clock"));
    if (!mClockWidget)
        KZ_LOG(7, "Screen has no clock widget");
    mDateWidget = dynamic_cast<kz_widgets::TextBox*>(mForeground->findWidget("Date"));
    if (!mDateWidget)
        KZ_LOG(7, "Screen has no date widget");
    return true;
}

Json::Value LocalUIScreen::fetchAuxWidgetDef(const std::string& name)
{
    const Json::Value* aux = mScreenDefinition.isObject() ? mScreenDefinition.find("AuxWidgets", "AuxWidgets" + 10)
                                                          : nullptr;
    if (!aux || !aux->isArray()) {
        KZ_LOG(7, "No auxiliary widgets defined");
        return Json::Value();
    }
    // The first entry of that name wins, and entries of the wrong shape are passed over. The
    // caller gets a copy; a null value means not found.
    for (const Json::Value& definition : *aux) {
        if (!definition.isObject())
            continue;
        const Json::Value* widgetName = definition.find("Name", "Name" + 4);
        if (widgetName && widgetName->isString() && widgetName->asString() == name)
            return definition;
    }
    KZ_LOG(7, "Auxiliary widget [%s] not defined", name.c_str());
    return Json::Value();
}

bool LocalUIScreen::createForeground()
{
    const Json::Value* definition =
        mScreenDefinition.isObject() ? mScreenDefinition.find("Foreground", "Foreground" + 10) : nullptr;
    if (!definition || definition->isNull()) {
        KZ_LOG(7, "No foreground widgets defined");
        return true;
    }
    Tolvane::SmartPtr<kz_widgets::Widget> built(mWidgetBuilder ? mWidgetBuilder->parseWidget(*definition) : nullptr);
    kz_widgets::Container* container = dynamic_cast<kz_widgets::Container*>(built.get());
    if (!container) {
        KZ_LOG(0, "Unable to generate foreground widget container");
        return false;
    }
    // Set before the call below so that storeForegroundRefs can already look up widgets in the
    // tree.
    mForeground = container;
    if (!storeForegroundRefs()) {
        KZ_LOG(0, "Failed to store foreground refs for screen [%s] for provider [%s]", getScreenName().c_str(),
               getProviderName().c_str());
        return false;
    }
    return true;
}

// A false return is only logged by prerenderBackground; the drawing goes on.
bool LocalUIScreen::modifyBackground(kz_widgets::Container*)
{
    return true;
}

// A false return makes createForeground, and with it init, fail.
bool LocalUIScreen::storeForegroundRefs()
{
    return true;
}

void LocalUIScreen::prerenderBackground(pavo_rendering::IGraphicsBuffer* buffer)
{
    const Json::Value* definition =
        mScreenDefinition.isObject() ? mScreenDefinition.find("Background", "Background" + 10) : nullptr;
    if (!definition || definition->isNull()) {
        KZ_LOG(7, "No background widgets defined");
        return;
    }
    // Built for this one drawing: the tree goes with the smart pointer.
    Tolvane::SmartPtr<kz_widgets::Widget> built(mWidgetBuilder ? mWidgetBuilder->parseWidget(*definition) : nullptr);
    kz_widgets::Container* container = dynamic_cast<kz_widgets::Container*>(built.get());
    if (!container) {
        KZ_LOG(0, "Unable to generate background widget container");
        return;
    }
    if (!modifyBackground(container))
        KZ_LOG(2, "Encountered issue modifying background buffer for screen %s", getScreenName().c_str());
    // The buffer is lent for this drawing and taken off before the tree is released. The cut-out
    // comes after draw, or the background would be painted over the hole.
    container->setBuffer(buffer);
    container->draw();
    container->setBuffer(nullptr);
    prerenderPiGCutout(buffer);
}

// Needs no definition: it shades what the buffer already holds and erases the cut-out last, so
// that the hole is not left shaded. A failed shade does not keep the cut-out from being tried.
void LocalUIScreen::prerenderBackgroundFade(pavo_rendering::IGraphicsBuffer* buffer)
{
    pavo_rendering::IBlitter* blitter = kz_widgets::Drawable::getBlitterInterface();
    if (blitter && buffer) {
        const pavo_rendering::RectSize size = buffer->getSize();
        const pavo_rendering::Rect all = {0, 0, size.width, size.height};
        KZ_LOG(2, "Fading background: %s", rectText(all).c_str());
        if (!blitter->shadeBlit(buffer, all, pavo_rendering::Color{220, 0, 0, 0}, pavo_rendering::kBlitSourceOver,
                                false, false))
            KZ_LOG(2, "Screen %s: fading the screen below failed, it shows unfaded", getScreenName().c_str());
    }
    prerenderPiGCutout(buffer);
}

void LocalUIScreen::prerenderPiGCutout(pavo_rendering::IGraphicsBuffer* buffer)
{
    if (!hasPiG())
        return;
    KZ_LOG(2, "HAS PIG");
    pavo_rendering::IBlitter* blitter = kz_widgets::Drawable::getBlitterInterface();
    if (!blitter || !buffer || !mLocalUI)
        return;
    // The rectangle is in canvas units while the buffer may have another size, so each axis is
    // scaled by its own ratio. On a canvas of 1920 by 1080 and a buffer of 1280 by 720, a corner
    // at (1200, 300) moves to (800, 200).
    const pavo_rendering::Rect pig = mLocalUI->getPigRect();
    const pavo_rendering::RectSizeI canvas =
        mScreenManager ? mScreenManager->getScreenCanvasSize() : pavo_rendering::RectSizeI{1920, 1080};
    const pavo_rendering::RectSize size = buffer->getSize();
    const int32_t w = static_cast<int32_t>(size.width), h = static_cast<int32_t>(size.height);
    const pavo_rendering::Rect hole = {scale(pig.x, w, canvas.width), scale(pig.y, h, canvas.height),
                                       static_cast<uint32_t>(scale(int32_t(pig.width), w, canvas.width)),
                                       static_cast<uint32_t>(scale(int32_t(pig.height), h, canvas.height))};
    // Logged in canvas units; the failure below logs buffer pixels.
    KZ_LOG(2, "Erasing background: %s", rectText(pig).c_str());
    if (!blitter->fillBlit(buffer, hole, pavo_rendering::Color{0, 0, 0, 0}, false, false))
        KZ_LOG(2, "Screen %s: the cut-out %s was not erased", getScreenName().c_str(), rectText(hole).c_str());
}

void LocalUIScreen::screenEnabled()
{
    KZ_LOG(6, "Screen %s enabled", getScreenName().c_str());
    startClock();
}

void LocalUIScreen::screenDisabled()
{
    KZ_LOG(6, "Screen %s disabled", getScreenName().c_str());
    stopClock();
}

void LocalUIScreen::screenTimeout()
{
    KZ_LOG(6, "Screen %s timeout", getScreenName().c_str());
    Back();
}

// Returns true for every key, releases included, so the caller never sees one as unhandled.
bool LocalUIScreen::handleUIKey(InputEvent event, bool)
{
    // Stored before the key is acted on because Exit hands mLastKey to stopProvider.
    mLastKey = event;
    if (event.released)
        return true;
    switch (event.key) {
    case InputEventEnums::kKeyLeft:
    case InputEventEnums::kKeyBack:
        Back();
        return true;
    case InputEventEnums::kKeyExit:
        Exit();
        return true;
    default:
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
}

// False means that the key is none of these, that there is no grid or that the focus is already at
// that edge, which leaves the caller free to use the key otherwise.
bool LocalUIScreen::handleGridNavKey(GridContainer* grid, uint32_t key)
{
    switch (key) {
    case InputEventEnums::kKeyUp:
        return handleGridNavDirection(grid, GridContainer::kUp);
    case InputEventEnums::kKeyDown:
        return handleGridNavDirection(grid, GridContainer::kDown);
    case InputEventEnums::kKeyLeft:
        return handleGridNavDirection(grid, GridContainer::kLeft);
    case InputEventEnums::kKeyRight:
        return handleGridNavDirection(grid, GridContainer::kRight);
    case InputEventEnums::kKeyChannelUp:
        return handleGridNavDirection(grid, GridContainer::kTop);
    case InputEventEnums::kKeyChannelDown:
        return handleGridNavDirection(grid, GridContainer::kBottom);
    default:
        return false;
    }
}

bool LocalUIScreen::handleGridNavDirection(GridContainer* grid, GridContainer::GridDirection direction)
{
    if (!grid)
        return false;
    bool atEdge;
    switch (direction) {
    case GridContainer::kUp:
    case GridContainer::kTop:
        atEdge = grid->isFocusTop();
        break;
    case GridContainer::kDown:
    case GridContainer::kBottom:
        atEdge = grid->isFocusBottom();
        break;
    case GridContainer::kLeft:
    case GridContainer::kHome:
        atEdge = grid->isFocusHome();
        break;
    case GridContainer::kRight:
    case GridContainer::kEnd:
        atEdge = grid->isFocusEnd();
        break;
    default:
        return false;
    }
    // At the edge the grid is left untouched. Otherwise the answer is true whatever
    // selectAndGetNextWidget returns.
    if (atEdge)
        return false;
    grid->selectAndGetNextWidget(direction, true, false);
    return true;
}

bool LocalUIScreen::handleTextScrollKey(kz_widgets::TextGrid* textGrid, uint32_t key)
{
    switch (key) {
    case InputEventEnums::kKeyUp:
        return handleTextScrollDirection(textGrid, GridContainer::kUp);
    case InputEventEnums::kKeyDown:
        return handleTextScrollDirection(textGrid, GridContainer::kDown);
    case InputEventEnums::kKeyChannelUp:
        return handleTextScrollDirection(textGrid, GridContainer::kTop);
    case InputEventEnums::kKeyChannelDown:
        return handleTextScrollDirection(textGrid, GridContainer::kBottom);
    default:
        return false;
    }
}

bool LocalUIScreen::handleTextScrollDirection(kz_widgets::TextGrid* textGrid, GridContainer::GridDirection direction)
{
    if (!textGrid)
        return false;
    // A page is the rows the grid shows; the table scrolls under them.
    const uint32_t page = textGrid->getRowCount();
    // Unlike in the grid, top and bottom do not jump to the ends: they move one page, just as up
    // and down do.
    switch (direction) {
    case GridContainer::kUp:
    case GridContainer::kTop:
        if (textGrid->getRowOffset() == 0)
            return false;
        return textGrid->scrollText(GridContainer::kUp, page);
    case GridContainer::kDown:
    case GridContainer::kBottom:
        // The end is reached once offset plus page covers the rows: with 10 of 30 rows shown,
        // offset 20 gives 30 and stops, while offset 15 gives 25 and scrolls. The 64-bit sum
        // cannot wrap.
        if (uint64_t(textGrid->getRowOffset()) + page >= textGrid->getNumTextRows())
            return false;
        return textGrid->scrollText(GridContainer::kDown, page);
    default:
        return false;
    }
}

void LocalUIScreen::startClock()
{
    const Tolvane::Q600BcmPlatformSettings platform;
    // The direct call shows the time at once and arms the timer for the following ticks.
    if (platform.hasLuiTime() && mClockWidget && mDateWidget)
        clockUpdate(false);
}

void LocalUIScreen::stopClock()
{
    if (mLuiThread && mClockEvent)
        mClockEvent->remove(mLuiThread);
}

// Runs from startClock and then from its own timer, armed again at the end. The early returns
// change no widget and arm nothing, so after one of them the clock waits for the next startClock.
void LocalUIScreen::clockUpdate(bool update)
{
    const std::string offset = mLocalUI ? mLocalUI->getTimeOffset() : std::string();
    KZ_LOG(7, "Offset string: [%s]", offset.c_str());
    if (offset.empty()) {
        KZ_LOG(7, "Invalid offset!");
        return;
    }
    char* end = nullptr;
    // Cleared first because strtoll sets errno only on failure. The whole string must be a number:
    // "-18000" passes, "3600s" stops at the s and is refused.
    errno = 0;
    const long long offsetSeconds = strtoll(offset.c_str(), &end, 10);
    if (end == offset.c_str() || *end != '\0' || errno == ERANGE) {
        KZ_LOG(2, "Screen %s: time offset [%s] is no number of seconds; the clock stays as it is",
               getScreenName().c_str(), offset.c_str());
        return;
    }
    const int64_t utc = luiWallClockSeconds();
    int64_t shifted = 0;
    if (__builtin_add_overflow(utc, static_cast<int64_t>(offsetSeconds), &shifted)) {
        KZ_LOG(2, "Screen %s: time offset [%s] takes the time out of range; the clock stays as it is",
               getScreenName().c_str(), offset.c_str());
        return;
    }
    const time_t local = static_cast<time_t>(shifted);
    struct tm parts = {};
    if (!localtime_r(&local, &parts)) {
        KZ_LOG(2, "Screen %s: time %lld cannot be shown; the clock stays as it is", getScreenName().c_str(),
               static_cast<long long>(local));
        return;
    }
    char clock[8] = {};
    // The hour is padded with a blank, so a full result has 7 characters, as in " 9:05pm"; the m
    // then gives way to a line break. Any other length, as from a locale without am and pm, keeps
    // the old text.
    if (strftime(clock, sizeof clock, "%l:%M%P", &parts) == 7) {
        clock[5] = static_cast<char>(tolower(static_cast<unsigned char>(clock[5])));
        clock[6] = '\n';
        if (mClockWidget)
            mClockWidget->setText(clock);
    }
    char date[10] = {};
    // "Mon 03/09" and its end mark just fill the 10 bytes. A longer weekday name makes strftime
    // return 0, and the old date stays.
    if (strftime(date, sizeof date, "%a %m/%d", &parts) != 0 && mDateWidget)
        mDateWidget->setText(date);
    if (update && mScreenManager)
        mScreenManager->update();
    if (mLuiThread) {
        // Removed first so that a second start cannot leave two ticks pending.
        mClockEvent->remove(mLuiThread);
        // Kept within 0 to 59 for negative times too, where % alone gives a negative result: -1
        // becomes 59.
        const int64_t second = ((utc % 60) + 60) % 60;
        // Aims half a second past the next full minute, so a slightly early tick still shows the
        // new one: second 0 waits 60500 ms, second 59 waits 1500 ms.
        mClockEvent->sendTimed(mLuiThread, static_cast<unsigned>(60500 - 1000 * second));
    }
}

void LocalUIScreen::Back()
{
    // A lone screen has none below to go back to, so Back then ends the whole element.
    if (!mScreenManager || mScreenManager->getScreenCount() < 2)
        Exit();
    else
        mScreenManager->popScreen(false);
}

void LocalUIScreen::Exit()
{
    // After a timeout mLastKey is whatever key event came last, which may be a release.
    if (mLocalUI && mProvider)
        mLocalUI->stopProvider(mProvider->getCurrentElement(), mLastKey);
}

void LocalUIScreen::Bonk()
{
    if (mLocalUI)
        mLocalUI->Bonk();
}

} // namespace pavo_localui
