// The language provider on a simulated box: status updates against the
// statuses it posts, the settings it writes and the caption subsystem's
// shared subtitle table, on each locale that behaves differently; and the
// two subtitle notices on the test clock and in pictures.

#include "LuiBox.h"
#include "LuiPicture.h"

#include "LanguageOSDProvider.h"
#include "LanguageOSDScreens.h"
#include "Picture.h"
#include "SubtitleHandler.h"

#include "Button.h"
#include "TextBox.h"
#include "kz/Mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

using namespace lui_test;
using pavo_localui::LanguageOSDProvider;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// Two of these also travel the other way: the tests send the subtitle PID list and the current
// language to the provider. All four are reset together so that posted() reads only what the
// running case caused.
const StatusKeys kPosted{"Subtitles.Type", "Subtitles.Language.Current.Language", "Display.CC.Current.Subtitle.PID",
                         "Display.CC.Subtitle.PIDs"};

// A press carries released 0 and a release 1. press() needs both forms.
[[maybe_unused]] InputEvent key(Keys::Keys code, bool released = false)
{
    InputEvent event;
    event.key = code;
    event.released = released ? 1 : 0;
    return event;
}

// Writes the entry outright, so it can also lower a kind, which an incoming subtitle list does not
// do. The table is shared with the caption subsystem, hence its mutex.
void setKind(const std::string& id, int kind)
{
    Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
    pavo_cc::subtitleHandler::subtitleLanguageTypePair[id] = kind;
}

int kindOf(const std::string& id)
{
    Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
    // Reading through operator[] gives 0 for an id that is not in the table, and also enters it
    // with that 0. The expected kinds of 0 below rest on this.
    return pavo_cc::subtitleHandler::subtitleLanguageTypePair[id];
}

} // namespace

// Builds the box, one provider for a chosen locale, and the helpers that feed it and read back its
// effects. The subtitle table and the statuses outlive a test, so both are cleared on the way in
// and on the way out.
class LanguageOSDTest : public LuiBox
{
protected:
    void SetUp() override
    {
        LuiBox::SetUp();
        // A fatal assertion in the base leaves only the base's SetUp, so without this check the
        // rest would run on a half-built box.
        if (HasFatalFailure())
            return;
        // Before the first provider: the process's widget builder is made
        // once, from the presets installed then.
        installAssets();
        clearTable();
        status()->resetStatus(kPosted);
        status()->sync(10000);
    }

    void TearDown() override
    {
        // mUI may be null when SetUp stopped early. The order matters: elements are stopped while
        // their provider still exists, and the provider goes before the base takes down the UI it
        // was given.
        if (mUI)
            mUI->StopAllProviders();
        mProvider = nullptr;
        clearTable();
        status()->resetStatus(kPosted);
        status()->sync(10000);
        LuiBox::TearDown();
    }

    static StatusManager* status() { return StatusManager::getInstance(false); }

    static void clearTable()
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        pavo_cc::subtitleHandler::subtitleLanguageTypePair.clear();
    }

    // The provider of a box of that locale, registered as the application does.
    // register: as the application does, for the notices.
    void makeProvider(int locale, bool registered = false)
    {
        // The locale has to be in place before the constructor runs, because the elements a
        // provider offers depend on it. The text is a list of members without outer braces.
        setPlatform("\"hasWidgetsHDUI\": false, \"hasPidCaptioningSupport\": true, \"getLocale\": " +
                    std::to_string(locale));
        mProvider = new LanguageOSDProvider(mUI.get());
        // start() asks the UI for an element by name, so the tests that open a notice need the
        // registration. The others call the provider directly.
        if (registered)
            mUI->registerProvider(mProvider.get());
        // Settle first, then empty the journal: anything recorded during construction is dropped,
        // and a later take() shows only what the updates under test caused.
        settle();
        mJournal.take();
    }

    void update(const StatusMap& values)
    {
        // Calls the provider directly instead of posting the values, and hands over the whole map
        // at once, so several keys can be tested as one update.
        onLui([&] { mProvider->notifyStatusChanged(values); });
        settle();
    }

    // Reads as an empty string after a reset when nothing has been posted since, which is how a
    // test checks that the provider stayed silent.
    std::string posted(const std::string& key) { return status()->getClientInfoValue(key); }
    std::string setting(const std::string& key)
    {
        std::string value;
        // A missing key and a stored "(unset)" read the same. Tests use that: they store this very
        // text to wipe out an earlier case's value, then check whether the provider wrote over it.
        return mSettings->Get(key, value) ? value : "(unset)";
    }

    // Returns void because the ASSERT macros require it. A failed one leaves only this helper, not
    // the test that called it.
    void start(const std::string& element)
    {
        ASSERT_TRUE(mUI->startProvider(element, InputEvent()));
        ASSERT_TRUE(mUI->waitForElementStarted(element, 60000));
        drainLui();
    }

    // Shared ownership of the provider; the tests drop it by assigning nullptr.
    Tolvane::SmartPtr<LanguageOSDProvider> mProvider;
};

// All cases run on one provider, so each starts from the map and language the previous one left.
// Reordering them changes the results.
TEST_F(LanguageOSDTest, AudioMapsAndCurrentPidsGiveTheAudioLanguage)
{
    makeProvider(1);
    struct Case {
        const char* what;
        // Null leaves the key out of the update, so the earlier map stays in force; an empty
        // string would be sent as a value.
        const char* map;       // nullptr: not in the update
        const char* current;   // nullptr: not in the update
        const char* audio;     // the audio language code afterwards
    };
    // The first three cases share one map: with no current PID yet its first track, eng, counts as
    // playing; then 0x101 and 257, the same number, both pick spa. The fourth case replaces the
    // map and shows that a comma separates tracks as well as a semicolon. The fifth loses spa,
    // whose PID "zz" does not read, but still finds por at 300.
    const Case cases[] = {
        {"the first track plays first", "eng-256;spa-0x101;", nullptr, "eng"},
        {"a hexadecimal PID", nullptr, "0x101", "spa"},
        {"a decimal PID of the same track", nullptr, "257", "spa"},
        {"a last track without its separator is kept", "por-0x100,eng-0x102", "0x102", "eng"},
        {"a PID that does not read skips only its track", "spa-zz;por-300;", "300", "por"},
        {"the skipped track has no PID", nullptr, "zz", "por"},
        {"an unknown PID keeps the language", nullptr, "0x999", "por"},
        {"a value far longer than 255 characters", nullptr, nullptr, "eng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatusMap values;
        if (c.map)
            values["Audio.Map.PIDs"] = c.map;
        if (c.current)
            values["Audio.Current.Language"] = c.current;
        // Neither value given marks the long case. The 60 Spanish tracks take 9 characters each,
        // so with "eng-1;" and "por-4000" the map is 554 characters long. Portuguese stands last
        // and is found only if nothing was cut off. PID 1 then switches back to eng, the result
        // the table expects.
        if (!c.map && !c.current) {
            std::string longMap;
            for (int i = 0; i < 60; ++i)
                longMap += "spa-" + std::to_string(1000 + i) + ";";
            values["Audio.Map.PIDs"] = "eng-1;" + longMap + "por-4000";
            values["Audio.Current.Language"] = "4000";
            update(values);
            EXPECT_EQ("por", mProvider->getCurrentAudioLanguageCode());
            update({{"Audio.Current.Language", "1"}});
        } else {
            update(values);
        }
        EXPECT_EQ(c.audio, mProvider->getCurrentAudioLanguageCode());
    }
    // The last case left eng playing; this getter gives the same language as a subtitle id rather
    // than a three-letter code.
    EXPECT_EQ("Subtitles.Language.English", mProvider->getCurrentAudioLanguage());
}

TEST_F(LanguageOSDTest, AnUnknownPidOrAnEmptyListSkipsOnlyItsKey)
{
    makeProvider(1);
    update({{"Audio.Map.PIDs", "eng-0x100;"}});
    // The audio PID is unknown, yet the service type of the same update is
    // still handled: a SUB708 service is reported as 608.
    update({{"Audio.Current.Language", "0x555"}, {"Display.CC.Service.Type", "Display.CC.Service.Type.SUB708"}});
    EXPECT_EQ("Display.CC.Service.Type.608", posted("Subtitles.Type"));
    // The journal is compared as a whole, so this also shows that the map update before it applied
    // nothing and that this one applied once.
    EXPECT_EQ("cc apply", mJournal.take());
    // An empty subtitle list clears the language in effect, and the later
    // keys of the update are still handled: the new language reaches the
    // caption subsystem.
    update({{"Display.CC.Subtitle.PIDs", ""},
            {"Subtitles.Language.Current.Language", "Subtitles.Language.English"}});
    // The English named in the same update leads to an apply but does not become the provider's
    // own current language, which stays empty.
    EXPECT_EQ("", mProvider->getCurrentSubtitleLanguage());
    EXPECT_EQ("cc apply", mJournal.take());
}

// Locale 0 is used on purpose: the service type is posted there too, although a subtitle list on
// that locale posts nothing. Only SUB708 and an unknown value are changed, both to 608; SUB608
// passes through as it is.
TEST_F(LanguageOSDTest, ServiceTypesPostTheSubtitleType)
{
    makeProvider(0);
    const std::pair<const char*, const char*> cases[] = {
        {"Display.CC.Service.Type.DVB", "Display.CC.Service.Type.DVB"},
        {"Display.CC.Service.Type.SBTVD", "Display.CC.Service.Type.SBTVD"},
        {"Display.CC.Service.Type.708", "Display.CC.Service.Type.708"},
        {"Display.CC.Service.Type.SUB608", "Display.CC.Service.Type.SUB608"},
        {"Display.CC.Service.Type.SUB708", "Display.CC.Service.Type.608"},
        {"nonsense", "Display.CC.Service.Type.608"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        update({{"Display.CC.Service.Type", c.first}});
        EXPECT_EQ(c.second, posted("Subtitles.Type"));
        // One apply for each update, even when the posted type does not change: SUB708 and
        // "nonsense" both give 608, and each is applied.
        EXPECT_EQ("cc apply", mJournal.take());
    }
}

// Automatic compares the playing audio with the default language. If they are the same, no
// subtitles are needed; if they differ, subtitles in the default language are turned on, provided
// that language has a subtitle id here.
TEST_F(LanguageOSDTest, AutomaticFollowsTheAudioAgainstTheDefault)
{
    makeProvider(1);
    struct Case {
        const char* what;
        const char* defaultAudio;
        const char* currentPid;   // of "eng-1;spa-2;por-3;fre-4;"
        const char* captioning;
        const char* current;
    };
    // In the second case PID 2 is spa and the default is eng, so English subtitles come on. In the
    // last, spa plays against a default of fre, which offers none on this locale, so captioning
    // goes off rather than falling back to another language.
    const Case cases[] = {
        {"default language playing: no subtitles", "eng", "1", "Display.CC.Captioning.Off", "Subtitles.Language.None"},
        {"Spanish audio, English default", "eng", "2", "Display.CC.Captioning.On", "Subtitles.Language.English"},
        {"English audio, Portuguese default", "por", "1", "Display.CC.Captioning.On", "Subtitles.Language.Portuguese"},
        {"a default without subtitles of its own", "fre", "2", "Display.CC.Captioning.Off", "Subtitles.Language.None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // English is the one language the test enters in the table, yet the third case still
        // expects Portuguese: Automatic does not need a table entry to choose it.
        setKind("Subtitles.Language.English", pavo_cc::subtitleHandler::kCC608);
        update({{"Audio.Map.PIDs", "eng-1;spa-2;por-3;fre-4;"}, {"Audio.Default.Language", c.defaultAudio}});
        update({{"Audio.Current.Language", c.currentPid}});
        onLui([&] { mProvider->setSelectedSubtitleLanguage("Subtitles.Language.Automatic"); });
        settle();
        EXPECT_EQ(c.captioning, setting("Display.CC.Captioning"));
        EXPECT_EQ(c.current, posted("Subtitles.Language.Current.Language"));
    }
    // Automatic stays in effect: each change of audio applies it again.
    update({{"Audio.Default.Language", "eng"}});
    // The loop ended with Spanish playing and captioning off. English as the new default would
    // call for subtitles, but a change of the default alone does not apply Automatic again.
    EXPECT_EQ("Display.CC.Captioning.Off", setting("Display.CC.Captioning"));
    // This is the PID that was already playing. Sending it again is enough to apply Automatic, now
    // against the English default.
    update({{"Audio.Current.Language", "2"}});
    EXPECT_EQ("Display.CC.Captioning.On", setting("Display.CC.Captioning"));
    EXPECT_EQ("Subtitles.Language.English", posted("Subtitles.Language.Current.Language"));
}

// A list does two things: it raises the kind of each language it names in the shared table, and,
// except on locale 0, it applies the language chosen earlier if the list holds it.
TEST_F(LanguageOSDTest, SubtitleListsRaiseTheSharedTableAndApplyTheChoice)
{
    struct Case {
        const char* what;
        int locale;
        const char* list;
        // The kinds follow the marker at the end of the list: DVB=1 gives 4, SBTVD=1 gives 1. A
        // language the list does not name reads 0.
        int englishKind;
        int spanishKind;
        const char* current;    // posted language afterwards
        const char* type;       // posted subtitle type
        const char* pid;        // posted subtitle PID
        const char* stored;     // "Subtitles.Language" setting
    };
    const Case cases[] = {
        {"DVB on locale 2", 2, "Subtitles.Language.English=0x200;Subtitles.Language.Spanish=0x201;DVB=1", 4, 4,
         "Subtitles.Language.Spanish", "Display.CC.Service.Type.DVB", "0x201", "Subtitles.Language.Spanish"},
        {"SBTVD on locale 1", 1, "Subtitles.Language.Spanish=0x300;SBTVD=1", 0, 1, "Subtitles.Language.Spanish",
         "Display.CC.Service.Type.SBTVD", "0x300", "(unset)"},
        {"locale 0 raises the table but applies nothing", 0, "Subtitles.Language.Spanish=0x300;DVB=1", 0, 4, "", "",
         "", "(unset)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One fixture serves all cases, so the table, the setting and the statuses are wiped by
        // hand. Otherwise the Spanish stored on locale 2 would still be there for locale 1, which
        // expects nothing stored.
        clearTable();
        mSettings->Set("Subtitles.Language", "(unset)");
        status()->resetStatus(kPosted);
        status()->sync(10000);
        makeProvider(c.locale);
        // The choice comes before any list. The statuses are reset once more after it, so what is
        // read below was posted because of the list.
        update({{"Subtitles.Language", "Subtitles.Language.Spanish"}});
        status()->resetStatus(kPosted);
        status()->sync(10000);
        // Through the status broker, as the caption subsystem posts it.
        status()->postStatus("Display.CC.Subtitle.PIDs", c.list);
        settle();
        EXPECT_EQ(c.englishKind, kindOf("Subtitles.Language.English"));
        EXPECT_EQ(c.spanishKind, kindOf("Subtitles.Language.Spanish"));
        EXPECT_EQ(c.current, posted("Subtitles.Language.Current.Language"));
        EXPECT_EQ(c.type, posted("Subtitles.Type"));
        EXPECT_EQ(c.pid, posted("Display.CC.Current.Subtitle.PID"));
        EXPECT_EQ(c.stored, setting("Subtitles.Language"));
        // A kind already above the list's stays.
        setKind("Subtitles.Language.Spanish", pavo_cc::subtitleHandler::kCC708);
        // The same list again, now meeting a higher kind: 10 against 4 or 1 stays 10. The table is
        // raised on locale 0 as well, so this holds for every case.
        update({{"Display.CC.Subtitle.PIDs", c.list}});
        EXPECT_EQ(10, kindOf("Subtitles.Language.Spanish"));
        // makeProvider constructs the new provider before it replaces the old one. Dropping the
        // old one here keeps two from being alive at once under different locales.
        mProvider = nullptr;
    }
}

TEST_F(LanguageOSDTest, LocaleZeroHasNoNoticesAndOnlyLocaleTwoStoresTheChoice)
{
    makeProvider(0);
    EXPECT_FALSE(mProvider->hasElement(LanguageOSDProvider::kSubtitles_ProviderHandle));
    EXPECT_FALSE(mProvider->hasElement(LanguageOSDProvider::kSubtitlesToggle_OsdName));
    // Without the notices the provider still follows the audio track.
    update({{"Audio.Map.PIDs", "spa-7;"}, {"Audio.Current.Language", "7"}});
    EXPECT_EQ("spa", mProvider->getCurrentAudioLanguageCode());

    // Each round builds its own provider, since the locale in force at construction decides which
    // elements it has. Choosing None turns captioning off on all three locales, but the choice
    // itself is written to the settings on locale 2 alone.
    for (int locale : {1, 2, 3}) {
        SCOPED_TRACE(locale);
        mSettings->Set("Subtitles.Language", "(unset)");
        setPlatform("\"hasWidgetsHDUI\": false, \"getLocale\": " + std::to_string(locale));
        Tolvane::SmartPtr<LanguageOSDProvider> provider(new LanguageOSDProvider(mUI.get()));
        EXPECT_TRUE(provider->hasElement(LanguageOSDProvider::kSubtitles_ProviderHandle));
        EXPECT_TRUE(provider->hasElement(LanguageOSDProvider::kSubtitlesToggle_ProviderHandle));
        onLui([&] { provider->setSelectedSubtitleLanguage("Subtitles.Language.None"); });
        settle();
        EXPECT_EQ(locale == 2 ? "Subtitles.Language.None" : "(unset)", setting("Subtitles.Language"));
        EXPECT_EQ("Display.CC.Captioning.Off", setting("Display.CC.Captioning"));
        // Released through onLui, like the call before it, and before the next round changes the
        // platform.
        onLui([&] { provider = nullptr; });
    }
}

// The lookup is a static function, so no box or provider is needed.
TEST(LanguageCodes, BothIsoFormsAreKnown)
{
    struct Case {
        const char* code;
        const char* all;      // with every language
        const char* common;   // English, Spanish and Portuguese only
    };
    // Chinese, French and German each have two ISO 639-2 codes, and streams may carry either, so
    // both must give the same id. With the flag false those languages give an empty string, the
    // same answer as for an unknown or empty code.
    const Case cases[] = {
        {"eng", "Subtitles.Language.English", "Subtitles.Language.English"},
        {"spa", "Subtitles.Language.Spanish", "Subtitles.Language.Spanish"},
        {"por", "Subtitles.Language.Portuguese", "Subtitles.Language.Portuguese"},
        {"chi", "Subtitles.Language.Chinese", ""},   {"zho", "Subtitles.Language.Chinese", ""},
        {"fre", "Subtitles.Language.French", ""},    {"fra", "Subtitles.Language.French", ""},
        {"ger", "Subtitles.Language.German", ""},    {"deu", "Subtitles.Language.German", ""},
        {"jpn", "Subtitles.Language.Japanese", ""},  {"jpa", "Subtitles.Language.Japanese", ""},
        {"ita", "Subtitles.Language.Italian", ""},   {"kor", "Subtitles.Language.Korean", ""},
        {"xxx", "", ""},                             {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.all, LanguageOSDProvider::subtitleIdOfAudioCode(c.code, true));
        EXPECT_EQ(c.common, LanguageOSDProvider::subtitleIdOfAudioCode(c.code, false));
    }
}

// The two notices of a box outside the USA, driven by keys on the test
// clock, and their pictures.
class SubtitleNoticesTest : public LanguageOSDTest
{
protected:
    void SetUp() override
    {
        // The base comes first because it installs the assets; fonts, images and strings are added
        // for the pictures.
        LanguageOSDTest::SetUp();
        if (HasFatalFailure())
            return;
        loadFontModule();
        loadImageModule();
        loadEnglishStrings();
    }

    // Keys as the local UI hands them to the top screen.
    void press(Keys::Keys code)
    {
        // A key is a press followed by its release, and both are handed over before the UI is
        // drained. Tests that read statuses or settings after a closing key call settle()
        // themselves.
        mUI->handleEvent(key(code));
        mUI->handleEvent(key(code, true));
        drainLui();
    }
    void advance(uint64_t ms)
    {
        // The notices' time moves only by these steps, so a timeout can be checked to the
        // millisecond.
        mClock->advance(ms);
        settle();
    }
    std::string label(kz_widgets::TextRenderer* text)
    {
        // The parts are joined with bars so that an empty prefix or suffix shows: "|X|" has
        // neither, while "|X| <Y>" has a suffix. The middle part is the language id, not its
        // translation.
        std::string label, pre, post;
        onLui([&] { text->getLabelAttributes(label, pre, post); });
        return pre + "|" + label + "|" + post;
    }
};

TEST_F(SubtitleNoticesTest, TheToggleStepsThroughWhatIsOfferedAndAppliesItWhenItTimesOut)
{
    makeProvider(1, true);
    // With English as the only entry in the table, the toggle has two choices: None and English.
    setKind("Subtitles.Language.English", pavo_cc::subtitleHandler::kCC608);
    start(LanguageOSDProvider::kSubtitlesToggle_ProviderHandle);
    EXPECT_EQ("SubtitlesToggle", mUI->getScreenManager()->getCurrentScreen());
    // Found once and used again after the notice is reopened, so the test relies on the screen
    // keeping its widgets while closed.
    kz_widgets::TextBox* text = nullptr;
    onLui([&] {
        kz_widgets::Container* root = mUI->getScreenManager()->getScreenForeground("SubtitlesToggle");
        ASSERT_NE(nullptr, root);
        text = dynamic_cast<kz_widgets::TextBox*>(root->findWidget("LanguageTextBox"));
    });
    // The ASSERT in the lambda leaves only the lambda; this one stops the test, and also catches a
    // widget of another type, for which the cast gives null.
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("|Subtitles.Language.None|", label(text));

    // Right alternates between None and English; each key restarts the
    // three seconds.
    press(Keys::kKeyRight);
    EXPECT_EQ("|Subtitles.Language.English|", label(text));
    EXPECT_TRUE(matchesReference(screenPicture(root(), "toggle.png"), luiReference("subtitles_toggle_english.png"), 2));
    press(Keys::kKeyRight);
    EXPECT_EQ("|Subtitles.Language.None|", label(text));
    // After 2000 ms a key starts the time afresh. Had it not, the notice would close 1000 ms
    // later; instead it is still open after 2999 and closes with one more, 3000 after the last
    // key.
    advance(2000);
    press(Keys::kKeyRight);
    EXPECT_EQ("|Subtitles.Language.English|", label(text));
    advance(2999);
    EXPECT_TRUE(mUI->isElementActive(LanguageOSDProvider::kSubtitlesToggle_ProviderHandle));
    advance(1);
    ASSERT_TRUE(mUI->waitForElementClosed(LanguageOSDProvider::kSubtitlesToggle_ProviderHandle, 60000));
    settle();
    // Closing applied the language shown.
    EXPECT_EQ("Subtitles.Language.English", posted("Subtitles.Language.Current.Language"));
    // The type follows the kind entered for English at the start of the test.
    EXPECT_EQ("Display.CC.Service.Type.608", posted("Subtitles.Type"));
    EXPECT_EQ("Display.CC.Captioning.On", setting("Display.CC.Captioning"));

    // Opened again it shows the language in effect; Exit applies the one
    // shown and closes at once.
    start(LanguageOSDProvider::kSubtitlesToggle_ProviderHandle);
    EXPECT_EQ("|Subtitles.Language.English|", label(text));
    // Moves from English to None. Exit then applies None, so on this notice leaving early confirms
    // the choice instead of cancelling it.
    press(Keys::kKeyRight);
    press(Keys::kKeyExit);
    settle();
    EXPECT_FALSE(mUI->isElementActive(LanguageOSDProvider::kSubtitlesToggle_ProviderHandle));
    EXPECT_EQ("Subtitles.Language.None", posted("Subtitles.Language.Current.Language"));
    EXPECT_EQ("Display.CC.Captioning.Off", setting("Display.CC.Captioning"));
}

TEST_F(SubtitleNoticesTest, TheListHidesWhatIsMissingMarksTheCurrentAndAppliesSelect)
{
    struct Case {
        int locale;
        bool automaticShown;
    };
    makeProvider(1, true);
    for (const Case& c : {Case{1, true}, Case{3, false}}) {
        SCOPED_TRACE(c.locale);
        // The list reads the locale each time it opens.
        setPlatform("\"hasWidgetsHDUI\": false, \"hasPidCaptioningSupport\": true, \"getLocale\": " +
                    std::to_string(c.locale));
        // These two entries decide which language rows appear. Portuguese, Other and CC1 have none
        // and stay hidden.
        setKind("Subtitles.Language.English", pavo_cc::subtitleHandler::kCC608);
        setKind("Subtitles.Language.Spanish", pavo_cc::subtitleHandler::kDVB);
        update({{"Audio.Map.PIDs", "spa-1;eng-2;"}, {"Audio.Default.Language", "eng"}});
        update({{"Audio.Current.Language", "1"}});
        // The previous round ended with English in effect, so Spanish is chosen anew for the
        // bullet and the focus.
        onLui([&] { mProvider->setSelectedSubtitleLanguage("Subtitles.Language.Spanish"); });
        settle();
        start(LanguageOSDProvider::kSubtitles_ProviderHandle);
        EXPECT_EQ("Subtitles", mUI->getScreenManager()->getCurrentScreen());

        std::map<std::string, kz_widgets::Button*> buttons;
        onLui([&] {
            kz_widgets::Container* root = mUI->getScreenManager()->getScreenForeground("Subtitles");
            ASSERT_NE(nullptr, root);
            for (const char* name : {"NoneButton", "AutomaticButton", "EnglishButton", "SpanishButton",
                                     "PortugueseButton", "OtherButton", "CC1Button"})
                buttons[name] = dynamic_cast<kz_widgets::Button*>(root->findWidget(name));
        });
        // The map holds a null for a name that was not found or is not a button, so the failure
        // message can name it.
        for (auto& b : buttons)
            ASSERT_NE(nullptr, b.second) << b.first;
        // The row of a button is shown when the button and its row are.
        auto shown = [&](const char* name) {
            bool visible = false;
            onLui([&] {
                kz_widgets::Widget* w = buttons[name];
                // Either the button or the row around it may be hidden, so both are asked. Only
                // the direct parent is looked at, and a button without one counts by itself.
                visible = w->isExposed() && (!w->getParent() || w->getParent()->isExposed());
            });
            return visible;
        };
        EXPECT_TRUE(shown("NoneButton"));
        EXPECT_EQ(c.automaticShown, shown("AutomaticButton"));
        EXPECT_TRUE(shown("EnglishButton"));
        EXPECT_TRUE(shown("SpanishButton"));
        EXPECT_FALSE(shown("PortugueseButton"));
        EXPECT_FALSE(shown("OtherButton"));
        EXPECT_FALSE(shown("CC1Button"));
        // Spanish is in effect: its bullet and the focus; Automatic tells
        // what it would give (English subtitles under Spanish audio).
        EXPECT_EQ("\xE2\x80\xA2 |Subtitles.Language.Spanish|", label(buttons["SpanishButton"]));
        EXPECT_EQ("|Subtitles.Language.English|", label(buttons["EnglishButton"]));
        // Checked on locale 3 too, where the row is hidden: the label is filled in either way.
        EXPECT_EQ("|Subtitles.Language.Automatic| <English>", label(buttons["AutomaticButton"]));
        onLui([&] { EXPECT_TRUE(buttons["SpanishButton"]->isSelected()); });
        // The reference picture includes the Automatic row, so it fits only locale 1.
        if (c.locale == 1) {
            EXPECT_TRUE(matchesReference(screenPicture(root(), "list.png"), luiReference("subtitles_list.png"), 2));
        }

        // Up moves to English; Select applies it and closes.
        press(Keys::kKeyUp);
        onLui([&] { EXPECT_TRUE(buttons["EnglishButton"]->isSelected()); });
        press(Keys::kKeySelect);
        settle();
        EXPECT_FALSE(mUI->isElementActive(LanguageOSDProvider::kSubtitles_ProviderHandle));
        EXPECT_EQ("Subtitles.Language.English", posted("Subtitles.Language.Current.Language"));

        // Any other key closes without a change.
        start(LanguageOSDProvider::kSubtitles_ProviderHandle);
        EXPECT_EQ("\xE2\x80\xA2 |Subtitles.Language.English|", label(buttons["EnglishButton"]));
        // Moves the focus off English first. If Guide applied the focused row, the posted language
        // would change, so the check below tells closing from selecting.
        press(Keys::kKeyDown);
        press(Keys::kKeyGuide);
        settle();
        EXPECT_FALSE(mUI->isElementActive(LanguageOSDProvider::kSubtitles_ProviderHandle));
        EXPECT_EQ("Subtitles.Language.English", posted("Subtitles.Language.Current.Language"));
        // Stops everything before the platform changes. The provider stays registered, and the
        // next round opens the same list again.
        mUI->StopAllProviders();
    }
}
