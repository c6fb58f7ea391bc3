/*
 * Brings a provider's screens up on Start and takes them down on Stop. The first Start goes
 * through loadAssets, which finds the JSON description, bounds its size and nesting, parses it,
 * registers it with the widget builder and then has createScreens make the screens. mAssetsLoaded
 * is set last, so a failure on the way leaves it false and the next Start repeats the load.
 */
#include "ComponentProvider.h"

#include "KZWidgetBuilder.h"
#include "LocalUI.h"
#include "LocalUIScreen.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "kz/File.h"
#include "kz/Log.h"
#include "kz/Path.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"

#include <exception>
#include <fstream>
#include <memory>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

// A screen description is a few kilobytes; anything far larger is not one
// and is not read into memory.
constexpr std::streamoff kMaxDocumentBytes = 4 * 1024 * 1024;
// Descriptions nest a dozen levels. The reader recurses once per level and
// reports its own limit by throwing, so deeper text is refused before it
// reads; its limit stays above ours as a second line only.
constexpr int kMaxDocumentNesting = 64;
constexpr int kReaderStackLimit = 256;

// True when no array or object of the text lies deeper than `limit`. Text
// in strings and comments is stepped over as the reader steps over it, so
// neither can hide a bracket from the count; where the two could differ the
// scan counts more, never less.
bool jsonNestingWithin(const std::string& text, int limit)
{
    int depth = 0;
    const size_t end = text.size();
    for (size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. The loop stops on the closing quote, which the outer increment steps over.
            for (++i; i < end && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
        } else if (c == '/' && i + 1 < end && text[i + 1] == '/') {
            while (i < end && text[i] != '\n' && text[i] != '\r')
                ++i;
        } else if (c == '/' && i + 1 < end && text[i + 1] == '*') {
            // Searching from i + 2 keeps the opening star from also counting as part of the close.
            // An unclosed comment ends the scan.
            const size_t close = text.find("*/", i + 2);
            i = close == std::string::npos ? end : close + 1;
        } else if (c == '[' || c == '{') {
            // Depth rises before the comparison, so exactly limit levels pass. With a limit of 2,
            // [[1],[2]] counts 1, 2, 1, 2, 1, 0 and passes, while [[[ is refused at its third
            // bracket.
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets must not take the depth below zero, or they would give later
            // opening brackets credit: ]][[[ still counts to 3.
            --depth;
        }
    }
    return true;
}

} // namespace

// With a null local UI the collaborators taken from it are null too. Screens wait for Start, since
// a virtual call from this constructor would not reach a subclass's createScreens.
ComponentProvider::ComponentProvider(const std::string& name, LocalUI* localUI)
    : mLocalUI(localUI),
      mStringManager(pavo_common::StringManager::getSingleton()),
      mStatusManager(StatusManager::getInstance(false)),
      mSettingsManager(localUI ? localUI->getSettingsManager() : nullptr),
      mInputDispatcher(localUI ? localUI->getInputDispatcher() : nullptr),
      mLuiThread(localUI ? localUI->getLUIThread() : nullptr),
      mName(name),
      mAssetFile(name + ".json"),
      mRequiresServer(true),
      mScreensaverDismissable(true),
      mAssetsLoaded(false),
      mActive(false),
      mScreenManager(localUI ? localUI->getScreenManager() : nullptr),
      mWidgetBuilder(KZWidgetBuilder::getInstance())
{
}

ComponentProvider::~ComponentProvider() = default;

bool ComponentProvider::Start(const std::string& element, const pavo_rendering::InputEvent&)
{
    if (!mAssetsLoaded && !loadAssets()) {
        KZ_LOG(0, "Failed to load assets for %s!!", element.c_str());
        return false;
    }
    mCurrentElement = element;
    KZ_LOG(4, "Pushing screen: [%s]", element.c_str());
    if (mScreenManager)
        mScreenManager->pushScreen(element, false);
    mActive = true;
    return true;
}

bool ComponentProvider::Stop(const std::string&, const pavo_rendering::InputEvent&)
{
    KZ_LOG(4, "Popping all KZWidget screens");
    mCurrentElement.clear();
    if (mScreenManager)
        mScreenManager->popAllScreens();
    mActive = false;
    return true;
}

std::string ComponentProvider::getCurrentElement()
{
    return mCurrentElement;
}

bool ComponentProvider::isStackable()
{
    return true;
}

bool ComponentProvider::isScreensaverDismissable(const std::string&)
{
    return mScreensaverDismissable;
}

bool ComponentProvider::isActive()
{
    return mActive;
}

bool ComponentProvider::requiresServer()
{
    return mRequiresServer;
}

void ComponentProvider::getStopKeyEvent(pavo_rendering::InputEvent& event)
{
    // An Exit passes through whole, its released field included; otherwise only key and released
    // are overwritten.
    if (event.key == pavo_rendering::InputEventEnums::kKeyExit)
        return;
    event.key = pavo_rendering::InputEventEnums::kKeyLeft;
    event.released = 0;
}

void ComponentProvider::ResetToFactoryDefaults() {}

void ComponentProvider::RefreshSettings(bool) {}

void ComponentProvider::createScreens() {}

bool ComponentProvider::initAndRegister(LocalUIScreen* screen)
{
    // init comes first, so the screen manager is not handed a screen that failed it. The screen
    // must not be null.
    if (!screen->init()) {
        KZ_LOG(0, "Failed to init screen [%s]", screen->getScreenName().c_str());
        return false;
    }
    if (mScreenManager)
        mScreenManager->registerScreen(screen);
    return true;
}

bool ComponentProvider::hasElement(const std::string& element) const
{
    for (const Tolvane::vector<std::string>* names : {&mProviderHandles, &mScreenNames, &mOsdNames})
        for (const std::string& name : *names)
            if (name == element)
                return true;
    return false;
}

bool ComponentProvider::loadAssets()
{
    Tolvane::Path path;
    if (!pavo_common::PavoAssets::getSingleton()->findLUIJSON(mAssetFile, path)) {
        KZ_LOG(2, "Failed to load json %s", mAssetFile.c_str());
        return false;
    }
    KZ_LOG(4, "Reading in json file: %s", path.c_str());
    // Binary mode keeps the byte count from tellg equal to the bytes that read delivers.
    std::ifstream in(path.getString(), std::ios::binary);
    if (!in) {
        KZ_LOG(0, "%s: cannot open %s, its screens stay unmade", mName.c_str(), path.c_str());
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg reports failure as -1, which the first test catches. Both tests must precede the
    // allocation below, which takes its length from size.
    if (size < 0 || size > kMaxDocumentBytes) {
        KZ_LOG(0, "%s: %s is %lld bytes, more than a screen description can be; not read", mName.c_str(),
               path.c_str(), static_cast<long long>(size));
        return false;
    }
    std::string text(static_cast<size_t>(size), '\0');
    // A short read also fails the stream, so a file that shrank since it was measured is refused
    // rather than parsed with trailing zero bytes.
    if (!in.read(&text[0], size)) {
        KZ_LOG(0, "%s: cannot read %s, its screens stay unmade", mName.c_str(), path.c_str());
        return false;
    }
    // Whatever way a document fails, it makes no screens, so that the start
    // fails and the next one reads the file again.
    if (!jsonNestingWithin(text, kMaxDocumentNesting)) {
        KZ_LOG(0, "%s: %s nests deeper than %d levels; no screens made, the next start reads it again",
               mName.c_str(), path.c_str(), kMaxDocumentNesting);
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = kReaderStackLimit;
    Json::Value document;
    std::string errors;
    bool parsed = false;
    // The reader throws at its stack limit instead of returning false. Catching that leaves parsed
    // false, so both kinds of failure share the exit below, and the unique_ptr frees the reader
    // either way.
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &document, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    if (!parsed) {
        KZ_LOG(0, "%s: %s is no JSON document (%s); no screens made, the next start reads it again",
               mName.c_str(), path.c_str(), errors.c_str());
        return false;
    }
    if (!mWidgetBuilder || !mWidgetBuilder->registerProvider(mName, document)) {
        KZ_LOG(0, "%s: %s holds no screens of ours; the next start reads it again", mName.c_str(), path.c_str());
        return false;
    }
    // The description is already registered under mName when the screens are made. createScreens
    // returns nothing, so a screen that fails its init does not fail the load and is not tried
    // again by a later start.
    createScreens();
    mAssetsLoaded = true;
    return true;
}

} // namespace pavo_localui
