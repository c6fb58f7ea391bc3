/*
 * Turns JSON descriptions into widget trees. parseWidget resolves a definition's template, finds
 * its Type in a table and calls the generate method there, which creates the widget and runs a
 * chain of parseProperties methods, from the base group to the special one. Each key is looked up
 * in the definition first and in the template second; children come back through parseWidget.
 * applyWidgetParams runs the same chains on widgets that exist already. Presets loaded at
 * construction supply fonts, colours and templates, and per-thread counters bound the depth and
 * size of one build.
 */
#include "KZWidgetBuilder.h"

#include "ActivationIcon.h"
#include "Button.h"
#include "ClipContainer.h"
#include "Container.h"
#include "DynamicGridContainer.h"
#include "FillWidget.h"
#include "GridContainer.h"
#include "Icon.h"
#include "ImageBackgroundPanel.h"
#include "MultiImageIcon.h"
#include "OffsetIcon.h"
#include "PairButton.h"
#include "Palette.h"
#include "Saturate.h"
#include "ScrollArea.h"
#include "ScrollBar.h"
#include "SelectionPair.h"
#include "SolidFillPanel.h"
#include "TextBox.h"
#include "TextBoxScrollBar.h"
#include "TextBoxScrollable.h"
#include "TextGrid.h"
#include "TextMenu.h"
#include "Widget.h"

#include "kz/Log.h"
#include "kz/Path.h"
#include "kz/SmartPtr.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/PavoUtil.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>

KZ_LOG_MODULE()

using kz_widgets::ActivationIcon;
using kz_widgets::Button;
using kz_widgets::ClipContainer;
using kz_widgets::Container;
using kz_widgets::DynamicGridContainer;
using kz_widgets::FillWidget;
using kz_widgets::GridContainer;
using kz_widgets::Icon;
using kz_widgets::ImageBackgroundPanel;
using kz_widgets::MultiImageIcon;
using kz_widgets::OffsetIcon;
using kz_widgets::PairButton;
using kz_widgets::ScrollArea;
using kz_widgets::ScrollBar;
using kz_widgets::SelectionPair;
using kz_widgets::SolidFillPanel;
using kz_widgets::TextBox;
using kz_widgets::TextBoxScrollBar;
using kz_widgets::TextBoxScrollable;
using kz_widgets::TextGrid;
using kz_widgets::TextMenu;
using kz_widgets::TextRenderer;
using kz_widgets::Widget;
using pavo_rendering::Color;
using pavo_rendering::IImageDecoder;
using pavo_rendering::PointI;
using pavo_rendering::RectI;
using pavo_rendering::RectSizeI;

namespace pavo_localui {

namespace {

const char kPresetsFile[] = "UiPresets.json";
// Deeper than any description needs; the JSON reader refuses deeper text
// before the builder sees it.
const int kJsonStackLimit = 256;

// Passed wherever there is no template, and returned by reference from getTemplateParams, so it
// has to outlive every build. A lookup in it finds nothing, because member gives null for a value
// that is no object.
const Json::Value kNull;

// How deep the builds on this thread are nested: each definition built or
// applied counts one while its children are made.
thread_local int tNesting = 0;
// Widgets made since the outermost build on this thread began, and the
// weight of the definitions and templates they were made from.
thread_local int tBuilt = 0;
thread_local uint64_t tMaterial = 0;
// Number of BuildScope objects alive on this thread. The two counts above are reset only when it
// goes from 0 to 1, so inner builds add to the outer one's total.
thread_local int tScopes = 0;

// What a widget made from a value may copy out of it: one for each value,
// and the characters of each text.
uint64_t weightOf(const Json::Value& value)
{
    // The length comes from the two ends of the text, so a zero byte inside it does not cut the
    // count short. The text "abc" weighs 4.
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return 1 + uint64_t(end - begin);
    }
    // Member names are not weighed, only values. {"Type": "Icon", "X": 5} weighs 1 for the object,
    // 5 for the text and 1 for the number, 7 in all; a null, such as an absent template, weighs 1.
    uint64_t weight = 1;
    if (value.isArray() || value.isObject())
        for (const Json::Value& element : value)
            weight += weightOf(element);
    return weight;
}

// One description's build: every widget it makes counts toward one bound,
// also where an entry point builds a whole array or screen of them.
class BuildScope
{
public:
    BuildScope()
    {
        // The old value is compared, so just the outermost scope clears the counts. They keep
        // their last values after it ends, until the next outermost scope starts.
        if (tScopes++ == 0) {
            tBuilt = 0;
            tMaterial = 0;
        }
    }
    ~BuildScope() { --tScopes; }

    // A copy would lower the depth a second time without having raised it.
    BuildScope(const BuildScope&) = delete;
    BuildScope& operator=(const BuildScope&) = delete;
};

class NestingGuard
{
public:
    // The depth goes up before anyone asks tooDeep, so a guard counts itself: the level numbered
    // kMaxNesting is still built and the one below it is refused.
    NestingGuard() { ++tNesting; }
    ~NestingGuard() { --tNesting; }
    bool tooDeep() const { return tNesting > KZWidgetBuilder::kMaxNesting; }
    // Counts one widget about to be made from the definition and template;
    // true once the build has made its share. Logged where a bound is
    // crossed, not for each widget after.
    bool tooMany(const Json::Value& definition, const Json::Value& templ) const
    {
        // Past the bound the counts stay as they are and nothing is logged again.
        if (tBuilt > KZWidgetBuilder::kMaxWidgets)
            return true;
        ++tBuilt;
        // The weight of the template is added for each widget that uses it, because each may copy
        // all of its texts. Ten small definitions sharing a template of weight 500 add at least
        // 5000.
        tMaterial += weightOf(definition) + weightOf(templ);
        if (tBuilt <= KZWidgetBuilder::kMaxWidgets && tMaterial <= KZWidgetBuilder::kMaxMaterial)
            return false;
        KZ_LOG(0, "Description asks for more than %d widgets or %llu values and characters: the rest are not built",
               KZWidgetBuilder::kMaxWidgets, static_cast<unsigned long long>(KZWidgetBuilder::kMaxMaterial));
        // Also needed when the material alone crossed its bound: tBuilt may still be low then, and
        // raising it makes every later call stop at the first test.
        tBuilt = KZWidgetBuilder::kMaxWidgets + 1;
        return true;
    }

    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    // Opens a build when the guard is the outermost one, so a single parseWidget call starts from
    // zero counts, while one made inside another build adds to that build.
    BuildScope mScope;
};

// Widgets a build makes besides those it parses (a grid's copies of its
// cell, which may be a grid itself) count toward the same bounds, with what
// they copy; false, logged, when they would pass them, and then none are
// counted.
bool countCopies(uint64_t widgets, uint64_t material, const char* what, const std::string& name)
{
    // Compared with what is left, so that no sum can wrap.
    const uint64_t maxWidgets = uint64_t(KZWidgetBuilder::kMaxWidgets);
    // tBuilt can stand one past the bound after tooMany has refused a widget; the clamp turns that
    // into nothing left instead of a wrapped difference.
    const uint64_t widgetsLeft = maxWidgets - std::min(uint64_t(std::max(tBuilt, 0)), maxWidgets);
    const uint64_t materialLeft = KZWidgetBuilder::kMaxMaterial - std::min(tMaterial, KZWidgetBuilder::kMaxMaterial);
    // Both bounds are tested before either count moves. With 30 widgets left, a grid asking for 31
    // is refused whole, and a later one asking for 10 can still be made.
    if (widgets > widgetsLeft || material > materialLeft) {
        KZ_LOG(0,
               "%s [%s] would copy %llu widgets of %llu values and characters, past the bounds of %d and %llu for "
               "one description: not made",
               what, name.c_str(), static_cast<unsigned long long>(widgets), static_cast<unsigned long long>(material),
               KZWidgetBuilder::kMaxWidgets, static_cast<unsigned long long>(KZWidgetBuilder::kMaxMaterial));
        return false;
    }
    // The narrowing is exact, because widgets is no larger than what was left of kMaxWidgets,
    // itself an int.
    tBuilt += int(widgets);
    tMaterial += material;
    return true;
}

// What building one definition added to the counts: what each copy of the
// widget it made repeats.
struct Measure {
    // Takes a snapshot of the counts, to be compared after the parse. A build must already be open
    // at this point: if the measured parseWidget were the outermost, it would reset the counts and
    // the differences would mean nothing.
    Measure() : mWidgets(tBuilt), mMaterial(tMaterial) {}
    // At least 1, also when the definition built nothing. A grid of 2 by 3 around a simple cell
    // counts 1 for itself, 1 for the parsed cell and 9 for its copies, so it measures 11.
    uint64_t widgets() const { return uint64_t(std::max(tBuilt - mWidgets, 1)); }
    uint64_t material() const { return tMaterial - mMaterial; }
    const int mWidgets;
    const uint64_t mMaterial;
};

// The member of an object, or null for anything that is not an object or
// lacks it (jsoncpp throws when asked for a member of an array or a number).
const Json::Value* member(const Json::Value& value, const char* key)
{
    if (!value.isObject())
        return nullptr;
    // A member holding null gives a pointer to that null value, not a null pointer. fetchValue
    // relies on the difference to let a null in a definition hide the template's value.
    return value.find(key, key + strlen(key));
}

// A short text of a value for log lines: descriptions may hold anything.
std::string shortText(const Json::Value& value)
{
    // The empty indentation keeps the value on one line of the log.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["precision"] = 9;
    std::string text = Json::writeString(writer, value);
    // A text of 100 bytes is cut to its first 77 plus three dots, so the result is at most 80
    // bytes long.
    if (text.size() > 80)
        text = text.substr(0, 77) + "...";
    return text;
}

const char* typeName(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::intValue: return "integer";
    case Json::uintValue: return "unsigned";
    case Json::realValue: return "number";
    case Json::stringValue: return "string";
    case Json::booleanValue: return "bool";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
    }
    return "unknown";
}

// One palette entry under the name that descriptions use. mapStringToColor compares the name
// exactly, including case, and takes the first that matches.
struct NamedColor {
    const char* name;
    Color color;
};

// The description names in the order they are compared.
const NamedColor kNamedColors[] = {
    {"white", kz_widgets::palette::white},
    {"lightblue", kz_widgets::palette::lightblue},
    {"bluekey", kz_widgets::palette::bluekey},
    {"blueresults", kz_widgets::palette::blueresults},
    {"reversedtext", kz_widgets::palette::reversedtext},
    {"primaryhighlight", kz_widgets::palette::primaryhighlight},
    {"bluetext", kz_widgets::palette::bluetext},
    {"blueborder", kz_widgets::palette::blueborder},
    {"blue1", kz_widgets::palette::blue1},
    {"blue2", kz_widgets::palette::blue2},
    {"blue4", kz_widgets::palette::blue4},
    {"lightgray", kz_widgets::palette::lightgray},
    {"black", kz_widgets::palette::black},
    {"buiwhite", kz_widgets::palette::buiwhite},
    {"buigray1", kz_widgets::palette::buigray1},
    {"buigray2", kz_widgets::palette::buigray2},
    {"buigray3", kz_widgets::palette::buigray3},
    {"builightblue", kz_widgets::palette::builightblue},
    {"buihighlight", kz_widgets::palette::buihighlight},
    {"velred", kz_widgets::palette::velred},
    {"", kz_widgets::palette::transparent},
    {"kezwhite", kz_widgets::palette::kezwhite},
    {"kezlightgray1", kz_widgets::palette::kezlightgray1},
    {"kezlightgray2", kz_widgets::palette::kezlightgray2},
    {"kezlightgray3", kz_widgets::palette::kezlightgray3},
    {"kezlightgray4", kz_widgets::palette::kezlightgray4},
    {"kezgray1", kz_widgets::palette::kezgray1},
    {"kezgray2", kz_widgets::palette::kezgray2},
    {"kezgray3", kz_widgets::palette::kezgray3},
    {"kezdarkgray1", kz_widgets::palette::kezdarkgray1},
    {"kezdarkgray2", kz_widgets::palette::kezdarkgray2},
    {"kezdarkgray3", kz_widgets::palette::kezdarkgray3},
    {"kezdarkgray4", kz_widgets::palette::kezdarkgray4},
    {"kezdarkgray5", kz_widgets::palette::kezdarkgray5},
    {"kezdarkgray6", kz_widgets::palette::kezdarkgray6},
    {"kezbluegray", kz_widgets::palette::kezbluegray},
    {"kezlightblue1", kz_widgets::palette::kezlightblue1},
    {"kezlightblue2", kz_widgets::palette::kezlightblue2},
    {"kezblue", kz_widgets::palette::kezblue},
    {"kezblack", kz_widgets::palette::kezblack},
};

// Reads a whole JSON file; false with the reader's reason.
bool readJsonFile(const std::string& path, Json::Value& root, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be opened";
        return false;
    }
    Json::CharReaderBuilder reader;
    // Bounds the recursion inside the reader itself, which happens before any of the builder's own
    // depth checks can run.
    reader["stackLimit"] = kJsonStackLimit;
    Json::Value parsed;
    // The reader reports text nested beyond its limit by throwing, not by
    // its result.
    try {
        // On a false result the reader has already put its reason into why.
        if (!Json::parseFromStream(reader, in, &parsed, &why))
            return false;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    // root changes only here, after the whole text was read, so a caller's value is untouched by a
    // failed read.
    root.swap(parsed);
    return true;
}

} // namespace

// One row of the type table: the name a definition gives and its member.
struct KZWidgetBuilder::TypeEntry {
    const char* name;
    // All generate methods share this signature and return the base class, which lets parseWidget
    // call any of them through one pointer.
    Widget* (KZWidgetBuilder::*generate)(const Json::Value&, const Json::Value&);
};

// The names a definition may give as its Type, compared exactly. A new widget type needs a row
// here to be built; to be applied to an existing widget it also needs a branch in
// applyWidgetParams, which does not use this table.
const KZWidgetBuilder::TypeEntry KZWidgetBuilder::kTypes[] = {
    {"TextBox", &KZWidgetBuilder::generateTextBox},
    {"TextBoxScrollable", &KZWidgetBuilder::generateTextBoxScrollable},
    {"TextBoxScrollBar", &KZWidgetBuilder::generateTextBoxScrollBar},
    {"Icon", &KZWidgetBuilder::generateIcon},
    {"MultiImageIcon", &KZWidgetBuilder::generateMultiImageIcon},
    {"Widget", &KZWidgetBuilder::generateWidget},
    {"FillWidget", &KZWidgetBuilder::generateFillWidget},
    {"Container", &KZWidgetBuilder::generateContainer},
    {"ClipContainer", &KZWidgetBuilder::generateClipContainer},
    {"ActivationIcon", &KZWidgetBuilder::generateActivationIcon},
    {"SelectionPair", &KZWidgetBuilder::generateSelectionPair},
    {"PairButton", &KZWidgetBuilder::generatePairButton},
    {"OffsetIcon", &KZWidgetBuilder::generateOffsetIcon},
    {"Button", &KZWidgetBuilder::generateButton},
    {"GridContainer", &KZWidgetBuilder::generateGridContainer},
    {"DynamicGridContainer", &KZWidgetBuilder::generateDynamicGridContainer},
    {"TextGrid", &KZWidgetBuilder::generateTextGrid},
    {"TextMenu", &KZWidgetBuilder::generateTextMenu},
    {"ScrollBar", &KZWidgetBuilder::generateScrollBar},
    {"ScrollArea", &KZWidgetBuilder::generateScrollArea},
    {"SolidFillPanel", &KZWidgetBuilder::generateSolidFillPanel},
    {"ImageBackgroundPanel", &KZWidgetBuilder::generateImageBackgroundPanel},
};

KZWidgetBuilder* KZWidgetBuilder::mInstance = nullptr;

KZWidgetBuilder* KZWidgetBuilder::getInstance()
{
    // The first providers may be made on different threads; one builder.
    static std::once_flag once;
    // Other threads that arrive during the first call wait until the constructor, with its file
    // read, has finished, so none of them sees a builder without its presets.
    std::call_once(once, [] { mInstance = new KZWidgetBuilder(); });
    return mInstance;
}

KZWidgetBuilder::KZWidgetBuilder()
{
    loadAssets();
}

// Takes presets that are parsed already and reads no file. The object made this way is separate
// from the shared instance.
KZWidgetBuilder::KZWidgetBuilder(const Json::Value& presets)
{
    loadPresets(presets);
}

KZWidgetBuilder::~KZWidgetBuilder() {}

void KZWidgetBuilder::loadAssets()
{
    Tolvane::Path path;
    // A missing file and an unreadable one both end with an empty set of presets. Building still
    // works: names of templates are then not found, font names are taken as file names and colours
    // come from the palette or a number.
    if (!pavo_common::PavoAssets::getSingleton()->findLUIJSON(kPresetsFile, path)) {
        KZ_LOG(2, "Failed to load json %s", kPresetsFile);
        return;
    }
    KZ_LOG(5, "Reading in json file: %s", path.c_str());
    Json::Value root;
    std::string why;
    if (!readJsonFile(path.getString(), root, why)) {
        KZ_LOG(0, "%s is no usable JSON (%s): screens are built without presets and templates", path.c_str(),
               why.c_str());
        return;
    }
    loadPresets(root);
}

void KZWidgetBuilder::loadPresets(const Json::Value& root)
{
    // A null document means no presets and is not worth a log line, unlike one of the wrong type.
    if (root.isNull())
        return;
    if (!root.isObject()) {
        KZ_LOG(0, "Presets document is a JSON %s, not an object: no presets", typeName(root));
        return;
    }
    // The three sections are independent: one that is absent is skipped silently, and one of the
    // wrong type is logged without stopping the others.
    if (const Json::Value* fonts = member(root, "FontFilePresets")) {
        KZ_LOG(6, "Loading FontFile presets...");
        if (fonts->isObject()) {
            for (const std::string& name : fonts->getMemberNames()) {
                const Json::Value& file = (*fonts)[name];
                // A wrong entry costs only itself; the remaining names are still added.
                if (file.isString())
                    mFontPresets.add(name, file.asString());
                else
                    KZ_LOG(0, "Font preset [%s] is a JSON %s, not a file name: left out", name.c_str(),
                           typeName(file));
            }
        } else {
            KZ_LOG(0, "FontFilePresets is a JSON %s, not an object: no font presets", typeName(*fonts));
        }
    }
    if (const Json::Value* colors = member(root, "ColorPresets")) {
        KZ_LOG(6, "Loading color presets...");
        if (colors->isObject()) {
            for (const std::string& name : colors->getMemberNames()) {
                const Json::Value& color = (*colors)[name];
                // Stored as it stands, without a check of its form. parseColor judges the value
                // each time a description uses the preset, so a bad one shows up there and not at
                // load.
                if (!color.isNull())
                    mColorPresets.add(name, color);
            }
        } else {
            KZ_LOG(0, "ColorPresets is a JSON %s, not an object: no colour presets", typeName(*colors));
        }
    }
    if (const Json::Value* widgets = member(root, "PredefinedWidgets")) {
        KZ_LOG(5, "Loading predefined widgets...");
        // Copied whole, without looking into the templates. A template that is no object behaves
        // as one without keys, because member finds nothing in it.
        if (widgets->isObject())
            mPredefinedWidgets = *widgets;
        else
            KZ_LOG(0, "PredefinedWidgets is a JSON %s, not an object: no templates", typeName(*widgets));
    }
}

// ---------------------------------------------------------------------------
// Provider documents

bool KZWidgetBuilder::registerProvider(const std::string& name, const Json::Value& document)
{
    // Stays empty when the document names no provider or names it with something other than a
    // string, and then fails the comparison below for every provider with a name.
    std::string declared;
    if (const Json::Value* providerName = member(document, "ProviderName")) {
        if (providerName->isString())
            declared = providerName->asString();
        else
            KZ_LOG(0, "ProviderName of the document for Provider [%s] is a JSON %s, not a string", name.c_str(),
                   typeName(*providerName));
    }
    if (declared != name) {
        KZ_LOG(0, "Provider definition mismatch! Provider [%s] registering definition for provider [%s]",
               name.c_str(), declared.c_str());
        return false;
    }
    // An absent definition, a null one and one of the wrong type are told apart only for the log;
    // each is refused before the stored definitions change.
    const Json::Value* definition = member(document, "ProviderDefinition");
    if (!definition) {
        KZ_LOG(0, "ProviderDefinition not defined for Provider [%s]", name.c_str());
        return false;
    }
    if (definition->isNull()) {
        KZ_LOG(0, "ProviderDefinition is NULL for Provider [%s]", name.c_str());
        return false;
    }
    if (!definition->isObject()) {
        KZ_LOG(0, "ProviderDefinition of Provider [%s] is a JSON %s, not an object: not registered", name.c_str(),
               typeName(*definition));
        return false;
    }
    // Stores a copy of the inner definition under the name, replacing what the same provider
    // registered before. ProviderName and the rest of the document are not kept.
    mProviderDefinitions[name] = *definition;
    return true;
}

// Searches an array whose type the caller has checked. The first entry with the wanted name is
// returned as a copy, and a null value stands for no match. kind and missingName serve the log
// lines alone.
Json::Value KZWidgetBuilder::findEntry(const Json::Value& entries, const char* entryKey, const std::string& provider,
                                       const std::string& wanted, const char* kind, const char* missingName) const
{
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        const Json::Value& entry = entries[i];
        KZ_LOG(6, "Checking %s %u of Provider [%s]", kind, unsigned(i), provider.c_str());
        const Json::Value* name = member(entry, entryKey);
        if (!name) {
            KZ_LOG(0, "%s %u in Provider \"%s\" has no %s defined!", kind, unsigned(i), provider.c_str(),
                   missingName);
            // An entry without its name is reported and passed over, so it cannot hide a good one
            // after it.
            continue;
        }
        if (name->isString() && name->asString() == wanted)
            return entry;
    }
    return Json::Value();
}

// Works on the documents kept by registerProvider. The result is a copy, so it stays as it is when
// the provider registers again; null means not found and has been logged.
Json::Value KZWidgetBuilder::getScreenDefinition(const std::string& provider, const std::string& screen) const
{
    const auto found = mProviderDefinitions.find(provider);
    if (found == mProviderDefinitions.end()) {
        KZ_LOG(0, "Provider [%s] not registered with KZWidgetBuilder", provider.c_str());
        return Json::Value();
    }
    const Json::Value* screens = member(found->second, "Screens");
    if (!screens) {
        KZ_LOG(0, "Provider [%s] has no Screens defined", provider.c_str());
        return Json::Value();
    }
    if (!screens->isArray()) {
        KZ_LOG(0, "Screen array expected, but Json type was not array...");
        return Json::Value();
    }
    // Screens are matched by their ScreenName member here, whereas findDocumentEntry, used to
    // build a screen, matches by Name.
    Json::Value entry = findEntry(*screens, "ScreenName", provider, screen, "Screen", "ScreenName");
    if (entry.isNull())
        KZ_LOG(0, "Couldn't find screen with name \"%s\" for Provider \"%s\"", screen.c_str(), provider.c_str());
    return entry;
}

// The same steps as for a screen, on the OSDs array, with the entries matched by their Name
// member.
Json::Value KZWidgetBuilder::getOsdDefinition(const std::string& provider, const std::string& osd) const
{
    const auto found = mProviderDefinitions.find(provider);
    if (found == mProviderDefinitions.end()) {
        KZ_LOG(0, "Provider [%s] not registered with KZWidgetBuilder", provider.c_str());
        return Json::Value();
    }
    const Json::Value* osds = member(found->second, "OSDs");
    if (!osds) {
        KZ_LOG(0, "Provider [%s] has no OSDs defined", provider.c_str());
        return Json::Value();
    }
    if (!osds->isArray()) {
        KZ_LOG(0, "OSD array expected, but Json type was not array...");
        return Json::Value();
    }
    Json::Value entry = findEntry(*osds, "Name", provider, osd, "OSD", "osdName");
    if (entry.isNull())
        KZ_LOG(0, "Couldn't find osd with name \"%s\" for Provider \"%s\"", osd.c_str(), provider.c_str());
    return entry;
}

const Json::Value* KZWidgetBuilder::findDocumentEntry(const Json::Value& document, const char* arrayKey,
                                                      const char* kind, const std::string& wanted) const
{
    // Searches a document given by the caller, which need not be registered. The result points
    // into that document and is valid as long as the document lives unchanged.
    const Json::Value* providerName = member(document, "ProviderName");
    if (!providerName) {
        KZ_LOG(0, "No ProviderName defined!");
        return nullptr;
    }
    // ProviderName has to be present, but its value is used in log lines alone, so one that is no
    // string is merely shown as empty.
    const std::string provider = providerName->isString() ? providerName->asString() : std::string();
    // Changes the wording of a message and nothing in the search.
    const bool widgetParams = strcmp(kind, "Widget param") == 0;
    const Json::Value* entries = member(document, arrayKey);
    if (!entries) {
        KZ_LOG(0, "No %s defined for provider \"%s\"", widgetParams ? "Widget params" : arrayKey, provider.c_str());
        return nullptr;
    }
    if (!entries->isArray()) {
        KZ_LOG(0, "%s array expected, but Json type was not array...", kind);
        return nullptr;
    }
    for (Json::ArrayIndex i = 0; i < entries->size(); ++i) {
        const Json::Value& entry = (*entries)[i];
        const Json::Value* name = member(entry, "Name");
        if (!name) {
            KZ_LOG(0, "%s %u in Provider \"%s\" has no name defined!", kind, unsigned(i), provider.c_str());
            continue;
        }
        // The first entry of that name wins; later ones with the same name are not reached.
        if (name->isString() && name->asString() == wanted)
            return &entry;
    }
    KZ_LOG(0, "Couldn't find %s with name \"%s\" for Provider \"%s\"", strcmp(kind, "Screen") == 0 ? "screen" : kind,
           wanted.c_str(), provider.c_str());
    return nullptr;
}

void KZWidgetBuilder::generateScreen(ImageBackgroundPanel* panel, const Json::Value& document,
                                     const std::string& screen)
{
    // Opened before the panel's children are parsed, so that all of them together count toward one
    // bound. parseWidgets opens a scope too, but that one is then an inner one and resets nothing.
    BuildScope scope;
    // The entry itself serves as the panel's definition, with its keys read from it alone: no
    // template is looked up for it. If the screen is not found, the panel keeps what it had.
    if (const Json::Value* entry = findDocumentEntry(document, "Screens", "Screen", screen))
        parsePropertiesImageBackgroundPanel(panel, *entry, kNull);
}

ImageBackgroundPanel* KZWidgetBuilder::generateOsd(const Json::Value& document, const std::string& osd)
{
    const Json::Value* entry = findDocumentEntry(document, "OSDs", "OSD", osd);
    if (!entry)
        return nullptr;
    // Opens the build and counts the panel as its first level. Its Type, if any, is not consulted:
    // an OSD is built as an ImageBackgroundPanel in every case.
    NestingGuard nesting;
    if (nesting.tooDeep()) {
        KZ_LOG(0, "OSD [%s] nested deeper than %d definitions: not built", osd.c_str(), kMaxNesting);
        return nullptr;
    }
    // The downcast holds because the method called creates exactly this class.
    return static_cast<ImageBackgroundPanel*>(generateImageBackgroundPanel(*entry, kNull));
}

Json::Value KZWidgetBuilder::getWidgetParam(const Json::Value& document, const std::string& name) const
{
    const Json::Value* entry = findDocumentEntry(document, "WidgetParams", "Widget param", name);
    // Returns a copy, or a null value when the entry is not found.
    return entry ? *entry : Json::Value();
}

// ---------------------------------------------------------------------------
// Lookups and value forms

const Json::Value* KZWidgetBuilder::fetchValue(const char* key, const Json::Value& definition,
                                               const Json::Value& templ)
{
    // The single place that decides between definition and template. With {"X": null} over a
    // template {"X": 5} the result is a null pointer; with no X in the definition it is 5. The
    // pointer refers into one of the two arguments, so it must not outlive them.
    KZ_LOG(7, "Checking for key [%s]", key);
    if (const Json::Value* own = member(definition, key))
        return own->isNull() ? nullptr : own;   // a null hides the template's value
    KZ_LOG(7, "No defined value found...");
    if (const Json::Value* inherited = member(templ, key)) {
        KZ_LOG(6, "Using template value for key [%s]", key);
        return inherited->isNull() ? nullptr : inherited;
    }
    KZ_LOG(7, "No template value found...");
    return nullptr;
}

const Json::Value& KZWidgetBuilder::getTemplateParams(const Json::Value& definition) const
{
    // Every path returns a reference to something that outlasts the call: kNull or an entry of
    // mPredefinedWidgets. One template level is resolved; a Template key inside a template has no
    // effect, since the lookups see just the definition and this one value.
    const Json::Value* name = member(definition, "Template");
    if (!name)
        return kNull;
    if (!name->isString()) {
        KZ_LOG(0, "Template is a JSON %s, not a name: widget built without template", typeName(*name));
        return kNull;
    }
    const std::string templateName = name->asString();
    if (const Json::Value* templ = member(mPredefinedWidgets, templateName.c_str())) {
        KZ_LOG(6, "Parsing widget using template [%s]", templateName.c_str());
        return *templ;
    }
    KZ_LOG(2, "Failed to find predefined widget type [%s]", templateName.c_str());
    return kNull;
}

bool KZWidgetBuilder::readBool(const char* key, const Json::Value& definition, const Json::Value& templ,
                               bool& out) const
{
    // The rule of all the read methods: true means out was written, false means the key is absent,
    // null or unusable and out still has its old value. Callers count on this when they set a
    // default first.
    const Json::Value* value = fetchValue(key, definition, templ);
    if (!value)
        return false;
    // The library converts numbers as well, so 1 reads as true, while the text "true" is refused.
    if (!value->isConvertibleTo(Json::booleanValue)) {
        KZ_LOG(0, "Key [%s] wants a bool, not a JSON %s: left out", key, typeName(*value));
        return false;
    }
    out = value->asBool();
    KZ_LOG(6, "%s = %d", key, int(out));
    return true;
}

bool KZWidgetBuilder::readInt(const char* key, const Json::Value& definition, const Json::Value& templ,
                              int32_t& out) const
{
    const Json::Value* value = fetchValue(key, definition, templ);
    if (!value)
        return false;
    // The test comes before asInt because the library throws on a value that does not fit.
    // 3000000000 is refused; 12.7 is within range and becomes 12.
    if (!value->isConvertibleTo(Json::intValue)) {
        KZ_LOG(0, "Key [%s] wants a 32-bit integer, not %s: left out", key, shortText(*value).c_str());
        return false;
    }
    out = value->asInt();
    KZ_LOG(6, "%s = %d", key, out);
    return true;
}

bool KZWidgetBuilder::readUInt(const char* key, const Json::Value& definition, const Json::Value& templ,
                               uint32_t& out) const
{
    const Json::Value* value = fetchValue(key, definition, templ);
    if (!value)
        return false;
    // A negative number is refused rather than wrapped: -1 does not turn into 4294967295.
    if (!value->isConvertibleTo(Json::uintValue)) {
        KZ_LOG(0, "Key [%s] wants an unsigned 32-bit integer, not %s: left out", key, shortText(*value).c_str());
        return false;
    }
    out = value->asUInt();
    KZ_LOG(6, "%s = %u", key, out);
    return true;
}

bool KZWidgetBuilder::readFloat(const char* key, const Json::Value& definition, const Json::Value& templ,
                                float& out) const
{
    const Json::Value* value = fetchValue(key, definition, templ);
    if (!value)
        return false;
    // A double beyond the float range has no float to become.
    if (!value->isConvertibleTo(Json::realValue) || value->asDouble() > FLT_MAX || value->asDouble() < -FLT_MAX) {
        KZ_LOG(0, "Key [%s] wants a number of float range, not %s: left out", key, shortText(*value).c_str());
        return false;
    }
    out = value->asFloat();
    KZ_LOG(6, "%s = %g", key, double(out));
    return true;
}

bool KZWidgetBuilder::readString(const char* key, const Json::Value& definition, const Json::Value& templ,
                                 std::string& out) const
{
    const Json::Value* value = fetchValue(key, definition, templ);
    if (!value)
        return false;
    // Stricter than the library, which would turn a number or a bool into text: "Text": 5 is left
    // out, "Text": "5" is taken.
    if (!value->isString()) {
        KZ_LOG(0, "Key [%s] wants a string, not %s: left out", key, shortText(*value).c_str());
        return false;
    }
    out = value->asString();
    KZ_LOG(6, "%s = \"%s\"", key, out.c_str());
    return true;
}

bool KZWidgetBuilder::readColor(const char* key, const Json::Value& definition, const Json::Value& templ,
                                Color& out) const
{
    const Json::Value* value = fetchValue(key, definition, templ);
    if (!value)
        return false;
    KZ_LOG(6, "Parsing colour %s...", key);
    // out is set only when the whole colour could be read, so a bad component leaves the old
    // colour complete.
    if (!parseColor(*value, out)) {
        KZ_LOG(0, "Key [%s] has no usable colour: left out", key);
        return false;
    }
    return true;
}

bool KZWidgetBuilder::readRect(const char* key, const Json::Value& definition, const Json::Value& templ,
                               RectI& out) const
{
    const Json::Value* value = fetchValue(key, definition, templ);
    if (!value)
        return false;
    if (!value->isObject()) {
        KZ_LOG(0, "Key [%s] wants a rectangle object, not %s: left out", key, shortText(*value).c_str());
        return false;
    }
    // The members of a rectangle come from it alone.
    RectI rect{0, 0, 0, 0};
    int32_t* fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
    const char* names[] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        // An absent or null member stays 0, so {"X": 10, "Width": 200} gives (10, 0, 200, 0). The
        // rectangle is collected apart and copied at the end, so a refusal leaves out as it was.
        int32_t number = 0;
        if (readInt(names[i], *value, kNull, number))
            *fields[i] = number;
        else if (member(*value, names[i]) && !(*value)[names[i]].isNull()) {
            // readInt returns false both for a member that is missing and for one that is
            // unusable. Only the second refuses the rectangle, which is why presence is tested
            // again here.
            KZ_LOG(0, "Rectangle [%s] has an unusable %s: left out", key, names[i]);
            return false;
        }
    }
    out = rect;
    return true;
}

RectI KZWidgetBuilder::fetchRect(const Json::Value& definition, const Json::Value& templ)
{
    // Unlike readRect, each member falls back to the template by itself. {"X": 10} over a template
    // with X 5, Width 200 and Height 40 gives (10, 0, 200, 40).
    RectI rect{0, 0, 0, 0};
    int32_t* fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
    const char* names[] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const Json::Value* value = fetchValue(names[i], definition, templ);
        if (!value)
            continue;
        // An unusable member of the definition ends as 0; the template's value is not tried in its
        // place.
        if (value->isConvertibleTo(Json::intValue))
            *fields[i] = value->asInt();
        else
            KZ_LOG(0, "Key [%s] wants a 32-bit integer, not %s: 0 used", names[i], shortText(*value).c_str());
    }
    return rect;
}

bool KZWidgetBuilder::parseColor(const Json::Value& value, Color& color) const
{
    const Json::Value* resolved = &value;
    if (value.isString()) {
        // Presets are tried before the palette, so a preset may take over the name of a palette
        // colour.
        if (const Json::Value* preset = mColorPresets.getValue(value.asString())) {
            KZ_LOG(6, "Using predefined color [%s]", value.asCString());
            resolved = preset;   // one level: a preset naming a preset is a palette name or a number
        }
    }
    if (resolved->isString()) {
        // A string always counts as a usable colour here: mapStringToColor answers an unknown name
        // with transparent, so readColor reports success and the setter is called with that.
        color = mapStringToColor(resolved->asString());
        return true;
    }
    if (!resolved->isObject()) {
        KZ_LOG(0, "A colour is a name, a number as text or an object, not %s", shortText(*resolved).c_str());
        return false;
    }
    // Alpha starts at full, so an object that gives none is opaque: {"Red": 255} becomes (255,
    // 255, 0, 0) in the order alpha, red, green, blue.
    uint32_t components[4] = {255, 0, 0, 0};
    const char* names[] = {"Alpha", "Red", "Green", "Blue"};
    for (int i = 0; i < 4; ++i) {
        const Json::Value* component = member(*resolved, names[i]);
        if (!component || component->isNull())
            continue;
        if (!component->isConvertibleTo(Json::uintValue)) {
            KZ_LOG(0, "Colour component %s wants an unsigned number, not %s", names[i],
                   shortText(*component).c_str());
            return false;
        }
        components[i] = component->asUInt();
    }
    // The low eight bits of each number are kept, so 255 stays 255 and 256 becomes 0.
    color = Color{uint8_t(components[0]), uint8_t(components[1]), uint8_t(components[2]), uint8_t(components[3])};
    return true;
}

Color KZWidgetBuilder::mapStringToColor(const std::string& name)
{
    // The palette names come first and the text is tried as a number after that, so a name in the
    // table is not read as a number.
    for (const NamedColor& named : kNamedColors)
        if (name == named.name)
            return named.color;
    unsigned int argb = 0;
    if (pavo_util::fromString(argb, name))
        return kz_widgets::palette::argb(argb);
    KZ_LOG(0, "Unknown color [%s]", name.c_str());
    return kz_widgets::palette::transparent;
}

std::string KZWidgetBuilder::parseFontFile(const Json::Value& value) const
{
    // An unusable value gives an empty string and not a failure; the text groups pass that on to
    // setFont.
    if (!value.isString()) {
        KZ_LOG(2, "Expected string for font definition, not [%s]", shortText(value).c_str());
        return std::string();
    }
    const std::string name = value.asString();
    // A name without a preset is taken to be the font file itself, so descriptions can use either.
    if (const std::string* file = mFontPresets.getValue(name))
        return *file;
    return name;
}

TextRenderer::VAlignType KZWidgetBuilder::stringToVAlign(const std::string& name)
{
    if (name == "Top")
        return TextRenderer::VAlignType::Top;
    if (name == "Center")
        return TextRenderer::VAlignType::Center;
    if (name == "Bottom")
        return TextRenderer::VAlignType::Bottom;
    // Matching is exact, so "top" in lower case also ends up here. The vertical default is Center,
    // while the horizontal one below is Left.
    KZ_LOG(2, "INVALID VERTICAL ALIGNMENT STRING [%s]! Using default alignment: Center", name.c_str());
    return TextRenderer::VAlignType::Center;
}

TextRenderer::HAlignType KZWidgetBuilder::stringToHAlign(const std::string& name)
{
    if (name == "Left")
        return TextRenderer::HAlignType::Left;
    if (name == "Center")
        return TextRenderer::HAlignType::Center;
    if (name == "Right")
        return TextRenderer::HAlignType::Right;
    KZ_LOG(2, "INVALID HORIZONTAL ALIGNMENT STRING [%s]! Using default alignment: Left", name.c_str());
    return TextRenderer::HAlignType::Left;
}

GridContainer::GridDirection KZWidgetBuilder::stringToGridDirection(const std::string& name)
{
    // The names for directions in descriptions. kHome and kEnd have no name here, so a text such
    // as "Home" takes the default at the end.
    static const struct {
        const char* name;
        GridContainer::GridDirection direction;
    } kDirections[] = {
        {"Up", GridContainer::kUp},     {"Down", GridContainer::kDown}, {"Left", GridContainer::kLeft},
        {"Right", GridContainer::kRight}, {"Top", GridContainer::kTop},   {"Bottom", GridContainer::kBottom},
    };
    for (const auto& entry : kDirections)
        if (name == entry.name)
            return entry.direction;
    KZ_LOG(2, "INVALID GRID DIRECTION STRING [%s]! Using default direction: Up", name.c_str());
    return GridContainer::kUp;
}

bool KZWidgetBuilder::readImagePair(const char* formatKey, const char* imageKey, const Json::Value& definition,
                                    const Json::Value& templ, std::string& image,
                                    IImageDecoder::ImageType& type) const
{
    // The two keys are looked up independently, so a definition can give its own Image and take
    // the ImageFormat from its template.
    const Json::Value* formatValue = fetchValue(formatKey, definition, templ);
    const Json::Value* imageValue = fetchValue(imageKey, definition, templ);
    if (!formatValue && !imageValue)
        return false;
    // One key without the other is reported, while neither is the normal case of no image. A null
    // in the definition counts as absent, so hiding a template's image takes a null for both keys.
    if (!formatValue || !imageValue) {
        KZ_LOG(0, "Both #%s and #%s are required", formatKey, imageKey);
        return false;
    }
    std::string format;
    // image may have been written even when the result is false, for instance with an unknown
    // format. Callers use image and type only after true, which also lets them reuse the same
    // variables for the next pair.
    if (!readString(formatKey, definition, templ, format) || !readString(imageKey, definition, templ, image))
        return false;
    if (format.empty() || image.empty())
        return false;
    if (format == "MPG") {
        type = IImageDecoder::kImageTypeIFrame;
    } else if (format == "PNG") {
        type = IImageDecoder::kImageTypePNG;
    } else {
        KZ_LOG(0, "Unrecognised image format: \"%s\"", format.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Building

Widget* KZWidgetBuilder::parseWidget(const Json::Value& definition)
{
    // Lives until the widget is complete, so definitions parsed for its children and cells count
    // as deeper levels. Siblings do not add up: each guard gives its level back on return.
    NestingGuard nesting;
    if (nesting.tooDeep()) {
        KZ_LOG(0, "Widget definitions nested deeper than %d: this one is not built", kMaxNesting);
        return nullptr;
    }
    const Json::Value& templ = getTemplateParams(definition);
    // Read from the definition alone: a template supplies keys but cannot supply the type.
    const Json::Value* type = member(definition, "Type");
    if (!type) {
        KZ_LOG(0, "Widget definition missing Type specifier");
        return nullptr;
    }
    if (!type->isString()) {
        KZ_LOG(0, "Widget Type is %s, not a type name: nothing built", shortText(*type).c_str());
        return nullptr;
    }
    const std::string name = type->asString();
    for (const TypeEntry& entry : kTypes)
        if (name == entry.name)
            return nesting.tooMany(definition, templ) ? nullptr : (this->*entry.generate)(definition, templ);
    KZ_LOG(0, "Unrecognised widget type: \"%s\"", name.c_str());
    return nullptr;
}

bool KZWidgetBuilder::parseWidgets(Container* container, const Json::Value& definitions)
{
    // Makes the whole array one build when no other is open. Otherwise each parseWidget below
    // would be an outermost build and start the counts anew.
    BuildScope scope;
    if (!definitions.isArray()) {
        KZ_LOG(0, "Widget array expected, but Json type was not array...");
        return false;
    }
    for (const Json::Value& definition : definitions) {
        // Held across addWidget, so a container that refuses it frees it.
        Tolvane::SmartPtr<Widget> child(parseWidget(definition));
        // A definition that could not be built has been logged and is skipped; its siblings are
        // still added, and the result stays true. False means that the value was no array at all.
        if (child && container)
            container->addWidget(child);
    }
    return true;
}

namespace {

// Creates a widget with its position and size from the definition or template, with 0 for what
// neither gives. Width and Height are read here and not in parsePropertiesWidget, so applying
// parameters to an existing widget can move it but not resize it.
template <class T>
T* create(const char* type, const Json::Value& definition, const Json::Value& templ)
{
    KZ_LOG(6, "Generating %s", type);
    const RectI rect = KZWidgetBuilder::fetchRect(definition, templ);
    KZ_LOG(6, "RectI = (%d, %d, %d, %d)", rect.x, rect.y, rect.width, rect.height);
    return new T(RectSizeI{rect.width, rect.height}, PointI{rect.x, rect.y});
}

} // namespace

// The pattern for the generate methods: create the object from its rectangle, then let the key
// group of its class fill in the rest. The rectangle is known before any child is parsed.
Widget* KZWidgetBuilder::generateWidget(const Json::Value& definition, const Json::Value& templ)
{
    Widget* widget = create<Widget>("Widget", definition, templ);
    parsePropertiesWidget(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateFillWidget(const Json::Value& definition, const Json::Value& templ)
{
    FillWidget* widget = create<FillWidget>("FillWidget", definition, templ);
    parsePropertiesFillWidget(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateIcon(const Json::Value& definition, const Json::Value& templ)
{
    Icon* widget = create<Icon>("Icon", definition, templ);
    parsePropertiesIcon(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateMultiImageIcon(const Json::Value& definition, const Json::Value& templ)
{
    MultiImageIcon* widget = create<MultiImageIcon>("MultiImageIcon", definition, templ);
    parsePropertiesMultiImageIcon(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateActivationIcon(const Json::Value& definition, const Json::Value& templ)
{
    ActivationIcon* widget = create<ActivationIcon>("ActivationIcon", definition, templ);
    parsePropertiesActivationIcon(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateOffsetIcon(const Json::Value& definition, const Json::Value& templ)
{
    OffsetIcon* widget = create<OffsetIcon>("OffsetIcon", definition, templ);
    parsePropertiesOffsetIcon(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateContainer(const Json::Value& definition, const Json::Value& templ)
{
    Container* widget = create<Container>("Container", definition, templ);
    parsePropertiesContainer(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateClipContainer(const Json::Value& definition, const Json::Value& templ)
{
    ClipContainer* widget = create<ClipContainer>("ClipContainer", definition, templ);
    // A ClipContainer has no keys of its own and shares the group of the plain container.
    parsePropertiesContainer(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateSolidFillPanel(const Json::Value& definition, const Json::Value& templ)
{
    SolidFillPanel* widget = create<SolidFillPanel>("SolidFillPanel", definition, templ);
    parsePropertiesSolidFillPanel(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateImageBackgroundPanel(const Json::Value& definition, const Json::Value& templ)
{
    ImageBackgroundPanel* widget = create<ImageBackgroundPanel>("ImageBackgroundPanel", definition, templ);
    parsePropertiesImageBackgroundPanel(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateSelectionPair(const Json::Value& definition, const Json::Value& templ)
{
    SelectionPair* widget = create<SelectionPair>("SelectionPair", definition, templ);
    parsePropertiesSelectionPair(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateButton(const Json::Value& definition, const Json::Value& templ)
{
    Button* widget = create<Button>("Button", definition, templ);
    parsePropertiesButton(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generatePairButton(const Json::Value& definition, const Json::Value& templ)
{
    PairButton* widget = create<PairButton>("PairButton", definition, templ);
    parsePropertiesPairButton(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateGridContainer(const Json::Value& definition, const Json::Value& templ)
{
    GridContainer* widget = create<GridContainer>("GridContainer", definition, templ);
    parsePropertiesGridContainer(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateDynamicGridContainer(const Json::Value& definition, const Json::Value& templ)
{
    DynamicGridContainer* widget = create<DynamicGridContainer>("DynamicGridContainer", definition, templ);
    parsePropertiesDynamicGridContainer(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateTextBox(const Json::Value& definition, const Json::Value& templ)
{
    TextBox* widget = create<TextBox>("TextBox", definition, templ);
    parsePropertiesTextBox(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateTextBoxScrollable(const Json::Value& definition, const Json::Value& templ)
{
    TextBoxScrollable* widget = create<TextBoxScrollable>("TextBoxScrollable", definition, templ);
    parsePropertiesTextBoxScrollable(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateTextBoxScrollBar(const Json::Value& definition, const Json::Value& templ)
{
    TextBoxScrollBar* widget = create<TextBoxScrollBar>("TextBoxScrollBar", definition, templ);
    parsePropertiesTextBoxScrollBar(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateScrollBar(const Json::Value& definition, const Json::Value& templ)
{
    ScrollBar* widget = create<ScrollBar>("ScrollBar", definition, templ);
    parsePropertiesScrollBar(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateScrollArea(const Json::Value& definition, const Json::Value& templ)
{
    ScrollArea* widget = create<ScrollArea>("ScrollArea", definition, templ);
    parsePropertiesScrollArea(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateTextGrid(const Json::Value& definition, const Json::Value& templ)
{
    TextGrid* widget = create<TextGrid>("TextGrid", definition, templ);
    // The text table is sized before any key, also when neither is given.
    uint32_t rows = 0, columns = 0;
    readUInt("TextRows", definition, templ, rows);
    readUInt("TextColumns", definition, templ, columns);
    // setTextValue fills this table from GridText in the next call, so its size has to be set
    // first. This happens at creation alone: parameters applied to an existing grid do not change
    // the table's size through TextRows and TextColumns.
    widget->setTextTableSize(rows, columns);
    parsePropertiesTextGrid(widget, definition, templ);
    return widget;
}

Widget* KZWidgetBuilder::generateTextMenu(const Json::Value& definition, const Json::Value& templ)
{
    TextMenu* widget = create<TextMenu>("TextMenu", definition, templ);
    uint32_t rows = 0, columns = 0, selectable = 0;
    readUInt("TextRows", definition, templ, rows);
    readUInt("TextColumns", definition, templ, columns);
    readUInt("SelectableTextRows", definition, templ, selectable);
    // A menu's table takes a third number, read from SelectableTextRows. Each of the three is 0
    // when its key is absent or unusable.
    widget->setTextTableSize(rows, columns, selectable);
    parsePropertiesTextMenu(widget, definition, templ);
    return widget;
}

// ---------------------------------------------------------------------------
// Key groups

void KZWidgetBuilder::parsePropertiesWidget(Widget* widget, const Json::Value& definition, const Json::Value& templ)
{
    // The base of nearly every key group. A setter is called only for a key that was found, so
    // parameters applied to an existing widget change what they name and leave the rest.
    if (!widget) {
        KZ_LOG(0, "Can't parse properties for NULL widget");
        return;
    }
    std::string name;
    if (readString("Name", definition, templ, name))
        widget->setName(name);
    bool flag = false;
    if (readBool("IsSelected", definition, templ, flag))
        widget->setSelected(flag);
    if (readBool("IsHidden", definition, templ, flag))
        widget->setHidden(flag);
    if (readBool("IsDisabled", definition, templ, flag))
        widget->setWidgetDisabled(flag);
    // The position is set when both members are given. With X alone an existing widget stays where
    // it is; a new one was already placed by create, with 0 for the missing member.
    int32_t x = 0, y = 0;
    const bool hasX = readInt("X", definition, templ, x);
    // readInt stands before hasX so that Y is read, and a bad Y logged, even when X is missing.
    if (readInt("Y", definition, templ, y) && hasX)
        widget->setParentOrigin(PointI{x, y});
    RectI visible{0, 0, 0, 0};
    if (readRect("VisibleRect", definition, templ, visible))
        widget->setVisibleRect(visible);
    if (readBool("ProtectScaledArea", definition, templ, flag))
        widget->setProtectScaledArea(flag);
    if (readBool("EnableCropping", definition, templ, flag))
        widget->setCropping(flag);
}

void KZWidgetBuilder::parsePropertiesFillWidget(FillWidget* widget, const Json::Value& definition,
                                                const Json::Value& templ)
{
    if (!widget) {
        KZ_LOG(0, "Can't parse properties for NULL fillWidget");
        return;
    }
    // The base group runs first here and in the other groups built on it, so a widget has its
    // name, state and position before its special keys are read.
    parsePropertiesWidget(widget, definition, templ);
    Color color{};
    if (readColor("BackgroundColor", definition, templ, color))
        widget->setFillColor(color);
    bool blending = false;
    if (readBool("AllowBlending", definition, templ, blending))
        widget->setBlendingAllowed(blending);
}

void KZWidgetBuilder::parsePropertiesTextRenderer(TextRenderer* text, const Json::Value& definition,
                                                  const Json::Value& templ)
{
    if (!text) {
        KZ_LOG(0, "Can't parse properties for NULL textRenderer");
        return;
    }
    std::string label, preLabel, postLabel, literal;
    // Label and Text both look into the template, and Label wins. A definition with its own Text
    // over a template with a Label therefore shows the label, unless it also sets "Label": null to
    // hide that one.
    const bool hasLabel = readString("Label", definition, templ, label);
    readString("PreLabel", definition, templ, preLabel);
    readString("PostLabel", definition, templ, postLabel);
    const bool hasText = readString("Text", definition, templ, literal);
    // PreLabel and PostLabel take effect only together with a Label; beside a plain Text they are
    // read and dropped.
    if (hasLabel)
        text->setLabel(label, preLabel, postLabel);
    else if (hasText)
        text->setText(literal);
    // Fetched as a raw value because parseFontFile does its own type check and the mapping from
    // preset name to file.
    if (const Json::Value* font = fetchValue("FontStyle", definition, templ))
        text->setFont(parseFontFile(*font).c_str());
    Color color{};
    if (readColor("FontColor", definition, templ, color))
        text->setFontColor(color);
    uint32_t size = 0;
    if (readUInt("FontSize", definition, templ, size))
        text->setFontSize(size);
    bool wrap = false;
    if (readBool("WordWrap", definition, templ, wrap))
        text->setWordWrap(wrap);
    std::string align;
    if (readString("VAlign", definition, templ, align))
        text->setVerticalAlign(stringToVAlign(align));
    if (readString("HAlign", definition, templ, align))
        text->setHorizontalAlign(stringToHAlign(align));
    int32_t margin = 0;
    if (readInt("LeftMargin", definition, templ, margin))
        text->setTextLeftMargin(margin);
    if (readInt("RightMargin", definition, templ, margin))
        text->setTextRightMargin(margin);
    if (readInt("TopMargin", definition, templ, margin))
        text->setTextTopMargin(margin);
    if (readInt("BottomMargin", definition, templ, margin))
        text->setTextBottomMargin(margin);
}

void KZWidgetBuilder::parsePropertiesContainer(Container* container, const Json::Value& definition,
                                               const Json::Value& templ)
{
    if (!container) {
        KZ_LOG(0, "Can't parse properties for NULL container");
        return;
    }
    // The container's own keys come before its children are built and added.
    parsePropertiesWidget(container, definition, templ);
    // The definition's list stands in for the template's; the two are not merged. A definition
    // with one child over a template with three gets one child. Nothing is removed first, so
    // applying a list to an existing container adds to it.
    if (const Json::Value* children = fetchValue("Widgets", definition, templ)) {
        if (!parseWidgets(container, *children))
            KZ_LOG(0, "Failed to parse Widgets list for container!");
    }
}

void KZWidgetBuilder::parsePropertiesIcon(Icon* icon, const Json::Value& definition, const Json::Value& templ)
{
    if (!icon) {
        KZ_LOG(0, "Can't parse properties for NULL icon");
        return;
    }
    parsePropertiesWidget(icon, definition, templ);
    std::string image;
    IImageDecoder::ImageType type = IImageDecoder::kImageTypeUnknown;
    // The load goes to the image cache at once and decodes a file not seen before, so building a
    // tree may read files. A background panel by contrast only notes its image here.
    if (readImagePair("ImageFormat", "Image", definition, templ, image, type))
        icon->loadIconAsset(image, type);
    if (readImagePair("HighlightImageFormat", "HighlightImage", definition, templ, image, type))
        icon->loadHighlightIconAsset(image, type);
    if (readImagePair("DisabledImageFormat", "DisabledImage", definition, templ, image, type))
        icon->loadDisableIconAsset(image, type);

    // Presence is tested before the values are read, so that one key without the other gets a
    // message of its own and a definition with neither passes silently.
    const bool hasStretchType = fetchValue("Stretch3PartType", definition, templ) != nullptr;
    const bool hasEdgeWidth = fetchValue("Stretch3PartEdgeWidth", definition, templ) != nullptr;
    if (hasStretchType != hasEdgeWidth) {
        KZ_LOG(0, "Both Stretch3PartType and Stretch3PartEdgeWidth are required");
    } else if (hasStretchType) {
        std::string stretch;
        int32_t edgeWidth = 0;
        if (readString("Stretch3PartType", definition, templ, stretch) &&
            readInt("Stretch3PartEdgeWidth", definition, templ, edgeWidth) && !stretch.empty()) {
            // Horizontal is passed as true and stored by the icon as mode 1, Vertical as false and
            // stored as mode 2. Any other text leaves the mode as it was.
            if (stretch == "Vertical")
                icon->enable3PartStretch(false, edgeWidth);
            else if (stretch == "Horizontal")
                icon->enable3PartStretch(true, edgeWidth);
            else
                KZ_LOG(0, "Unrecognised icon Stretch3PartType value: \"%s\"", stretch.c_str());
        }
    }
    bool fade = false;
    if (readBool("IsFadeOverlay", definition, templ, fade))
        icon->setFadeOverlay(fade);
}

void KZWidgetBuilder::parsePropertiesMultiImageIcon(MultiImageIcon* icon, const Json::Value& definition,
                                                    const Json::Value& templ)
{
    if (!icon) {
        KZ_LOG(0, "Can't parse properties for NULL multiImageIcon");
        return;
    }
    // Brings in the main, highlight and disabled images before the secondary ones are added.
    parsePropertiesIcon(icon, definition, templ);
    if (const Json::Value* images = fetchValue("SecondaryImages", definition, templ)) {
        if (!images->isArray()) {
            KZ_LOG(0, "SecondaryImages wants an array of images, not %s: left out", shortText(*images).c_str());
        } else {
            for (const Json::Value& entry : *images) {
                // Each entry is read from itself alone.
                std::string image;
                IImageDecoder::ImageType type = IImageDecoder::kImageTypeUnknown;
                // An entry without a usable pair adds no image; the ones after it are still read.
                if (readImagePair("ImageFormat", "Image", entry, kNull, image, type))
                    icon->addSecondaryIconAsset(image, type);
            }
        }
    }
    // Applied after the images are loaded, so it can name one of those added just above.
    uint32_t current = 0;
    if (readUInt("CurrentImageNum", definition, templ, current))
        icon->setCurrentImageNum(current);
}

void KZWidgetBuilder::parsePropertiesActivationIcon(ActivationIcon* icon, const Json::Value& definition,
                                                    const Json::Value& templ)
{
    if (!icon) {
        KZ_LOG(0, "Can't parse properties for NULL activationIcon");
        return;
    }
    // An activation icon takes every key of the multi-image icon, and through it those of the
    // plain icon and the widget.
    parsePropertiesMultiImageIcon(icon, definition, templ);
    bool flag = false;
    if (readBool("IsActive", definition, templ, flag))
        icon->setActive(flag);
    if (readBool("DoGlowRescale", definition, templ, flag))
        icon->setGlowRescale(flag);
}

void KZWidgetBuilder::parsePropertiesOffsetIcon(OffsetIcon* icon, const Json::Value& definition,
                                                const Json::Value& templ)
{
    if (!icon) {
        KZ_LOG(0, "Can't parse properties for NULL offsetIcon");
        return;
    }
    parsePropertiesIcon(icon, definition, templ);
    // The two factors are independent: a definition may change one and leave the other as the icon
    // has it.
    float scale = 1.0f;
    if (readFloat("ScaleModifierX", definition, templ, scale))
        icon->setScaleModifierX(scale);
    if (readFloat("ScaleModifierY", definition, templ, scale))
        icon->setScaleModifierY(scale);
}

void KZWidgetBuilder::parsePropertiesSolidFillPanel(SolidFillPanel* panel, const Json::Value& definition,
                                                    const Json::Value& templ)
{
    if (!panel) {
        KZ_LOG(0, "Can't parse properties for NULL solidFillPanel");
        return;
    }
    // The children are complete before the panel's own colour is read; the order has no influence
    // on the colour.
    parsePropertiesContainer(panel, definition, templ);
    Color color{};
    if (readColor("FillColor", definition, templ, color))
        panel->setFillColor(color);
}

void KZWidgetBuilder::parsePropertiesImageBackgroundPanel(ImageBackgroundPanel* panel, const Json::Value& definition,
                                                          const Json::Value& templ)
{
    if (!panel) {
        KZ_LOG(0, "Can't parse properties for NULL imageBackgroundPanel");
        return;
    }
    parsePropertiesContainer(panel, definition, templ);
    std::string image;
    IImageDecoder::ImageType type = IImageDecoder::kImageTypeUnknown;
    // Just stores name and type. The file is found and decoded when the panel receives a buffer,
    // so a missing image does not show up during the build.
    if (readImagePair("BackgroundFormat", "BackgroundImage", definition, templ, image, type))
        panel->decodeImage(image, type);
}

void KZWidgetBuilder::parsePropertiesSelectionPair(SelectionPair* pair, const Json::Value& definition,
                                                   const Json::Value& templ)
{
    if (!pair) {
        KZ_LOG(0, "Can't parse properties for NULL selectionPair");
        return;
    }
    parsePropertiesContainer(pair, definition, templ);
    // A definition that cannot be built still reaches the setter, as a null pointer. The smart
    // pointer holds the widget while the pair takes it over. Without the key the setter is not
    // called at all.
    if (const Json::Value* foreground = fetchValue("ForegroundWidget", definition, templ)) {
        Tolvane::SmartPtr<Widget> widget(parseWidget(*foreground));
        pair->setForeground(widget);
    }
    if (const Json::Value* background = fetchValue("BackgroundWidget", definition, templ)) {
        Tolvane::SmartPtr<Widget> widget(parseWidget(*background));
        pair->setBackground(widget);
    }
}

void KZWidgetBuilder::parsePropertiesTextBox(TextBox* box, const Json::Value& definition, const Json::Value& templ)
{
    if (!box) {
        KZ_LOG(0, "Can't parse properties for NULL textBox");
        return;
    }
    // A text box is a filled area and a text at once, so it takes both groups; the widget keys
    // arrive through the fill group and are read once.
    parsePropertiesFillWidget(box, definition, templ);
    parsePropertiesTextRenderer(box, definition, templ);
    Color color{};
    if (readColor("HighlightBackgroundColor", definition, templ, color))
        box->setHighlightBackgroundColor(color);
    if (readColor("HighlightFontColor", definition, templ, color))
        box->setHighlightFontColor(color);
    if (readColor("DisabledBackgroundColor", definition, templ, color))
        box->setDisabledBackgroundColor(color);
    if (readColor("DisabledFontColor", definition, templ, color))
        box->setDisabledFontColor(color);
    if (readColor("BorderColor", definition, templ, color))
        box->setBorderColor(color);
    int32_t width = 0;
    if (readInt("BorderWidth", definition, templ, width))
        box->setBorderWidth(width);
}

void KZWidgetBuilder::parsePropertiesTextBoxScrollable(TextBoxScrollable* box, const Json::Value& definition,
                                                       const Json::Value& templ)
{
    if (!box) {
        KZ_LOG(0, "Can't parse properties for NULL textBoxScrollable");
        return;
    }
    parsePropertiesTextBox(box, definition, templ);
}

void KZWidgetBuilder::parsePropertiesTextBoxScrollBar(TextBoxScrollBar* composite, const Json::Value& definition,
                                                      const Json::Value& templ)
{
    if (!composite) {
        KZ_LOG(0, "Can't parse properties for NULL textBoxScrollBar");
        return;
    }
    // The composite takes position, state and children itself, while the colour and text keys
    // below go to the text box inside it.
    parsePropertiesContainer(composite, definition, templ);
    // Without an inner box those keys are skipped, but the scroll bar's own measures at the end
    // are still applied.
    TextBoxScrollable* box = composite->getTextBox();
    if (box) {
        // Each key that changes what the box shows moves the mark after it.
        Color color{};
        if (readColor("BackgroundColor", definition, templ, color)) {
            box->setFillColor(color);
            composite->updateScrollBar();
        }
        std::string label, preLabel, postLabel, literal;
        const bool hasLabel = readString("Label", definition, templ, label);
        readString("PreLabel", definition, templ, preLabel);
        readString("PostLabel", definition, templ, postLabel);
        const bool hasText = readString("Text", definition, templ, literal);
        // Label goes before Text, as in the plain text group. The keys of that group are written
        // out again here because the bar is updated between them, so a key added to
        // parsePropertiesTextRenderer does not reach this composite by itself.
        if (hasLabel) {
            box->setLabel(label, preLabel, postLabel);
            composite->updateScrollBar();
        } else if (hasText) {
            box->setText(literal);
        }
        if (const Json::Value* font = fetchValue("FontStyle", definition, templ)) {
            box->setFont(parseFontFile(*font).c_str());
            composite->updateScrollBar();
        }
        if (readColor("FontColor", definition, templ, color)) {
            box->setFontColor(color);
            composite->updateScrollBar();
        }
        uint32_t size = 0;
        if (readUInt("FontSize", definition, templ, size)) {
            box->setFontSize(size);
            composite->updateScrollBar();
        }
        bool wrap = false;
        if (readBool("WordWrap", definition, templ, wrap))
            box->setWordWrap(wrap);
        std::string align;
        if (readString("VAlign", definition, templ, align)) {
            box->setVerticalAlign(stringToVAlign(align));
            composite->updateScrollBar();
        }
        if (readString("HAlign", definition, templ, align)) {
            box->setHorizontalAlign(stringToHAlign(align));
            composite->updateScrollBar();
        }
        // One variable serves the margins and the border width in turn. That works because it is
        // used only after a read has succeeded and so has just written it.
        int32_t number = 0;
        if (readInt("LeftMargin", definition, templ, number)) {
            box->setTextLeftMargin(number);
            composite->updateScrollBar();
        }
        if (readInt("RightMargin", definition, templ, number)) {
            box->setTextRightMargin(number);
            composite->updateScrollBar();
        }
        if (readInt("TopMargin", definition, templ, number)) {
            box->setTextTopMargin(number);
            composite->updateScrollBar();
        }
        if (readInt("BottomMargin", definition, templ, number)) {
            box->setTextBottomMargin(number);
            composite->updateScrollBar();
        }
        if (readColor("HighlightBackgroundColor", definition, templ, color)) {
            box->setHighlightBackgroundColor(color);
            composite->updateScrollBar();
        }
        if (readColor("HighlightFontColor", definition, templ, color)) {
            box->setHighlightFontColor(color);
            composite->updateScrollBar();
        }
        if (readColor("DisabledBackgroundColor", definition, templ, color)) {
            box->setDisabledBackgroundColor(color);
            composite->updateScrollBar();
        }
        if (readColor("DisabledFontColor", definition, templ, color)) {
            box->setDisabledFontColor(color);
            composite->updateScrollBar();
        }
        if (readColor("BorderColor", definition, templ, color)) {
            box->setBorderColor(color);
            composite->updateScrollBar();
        }
        if (readInt("BorderWidth", definition, templ, number)) {
            box->setBorderWidth(number);
            composite->updateScrollBar();
        }
    }
    // These belong to the composite and not to the text box, so they go to its own setters.
    int32_t number = 0;
    if (readInt("ScrollBarWidth", definition, templ, number))
        composite->setScrollBarWidth(number);
    if (readInt("ScrollBarTopMargin", definition, templ, number))
        composite->setScrollBarTopMargin(number);
    if (readInt("ScrollBarBotMargin", definition, templ, number))
        composite->setScrollBarBottomMargin(number);
}

void KZWidgetBuilder::parsePropertiesScrollBar(ScrollBar* bar, const Json::Value& definition, const Json::Value& templ)
{
    if (!bar) {
        KZ_LOG(0, "Can't parse properties for NULL scrollBar");
        return;
    }
    parsePropertiesContainer(bar, definition, templ);
    RectI rect{0, 0, 0, 0};
    // Taken from the definition alone: a ScrollBarRect in the template is not used, unlike the
    // other keys of this group.
    if (readRect("ScrollBarRect", definition, kNull, rect))
        bar->setRect(rect.x, rect.y, rect.width, rect.height);
    int32_t offset = 0, visible = 0;
    readInt("ScrollOffset", definition, templ, offset);
    readInt("VisibleHeight", definition, templ, visible);
    // Called whether or not the keys were found, with 0 for a missing one. Applying parameters to
    // a bar without ScrollOffset and VisibleHeight therefore sets both to 0 instead of leaving
    // them.
    bar->setContentHeight(offset, visible);
    uint32_t percent = 0;
    if (readUInt("ScrollPercent", definition, templ, percent))
        bar->setScrollPercent(percent);
}

void KZWidgetBuilder::parsePropertiesScrollArea(ScrollArea* area, const Json::Value& definition,
                                                const Json::Value& templ)
{
    if (!area) {
        KZ_LOG(0, "Can't parse properties for NULL scrollArea");
        return;
    }
    parsePropertiesContainer(area, definition, templ);
    RectI rect{0, 0, 0, 0};
    // As for the scroll bar, the template's rectangle plays no part.
    if (readRect("ScrollBarRect", definition, kNull, rect))
        area->setScrollBarRect(rect);
    bool hidden = false;
    if (readBool("HideScrollBar", definition, templ, hidden))
        area->setScrollBarHidden(hidden);

    // Optional: without it the area has just the children that its Widgets list gave it. The cells
    // laid out below are added to those.
    const Json::Value* layout = fetchValue("GridLayout", definition, templ);
    if (!layout)
        return;
    if (!layout->isObject()) {
        KZ_LOG(0, "GridLayout wants an object, not %s: left out", shortText(*layout).c_str());
        return;
    }
    // The layout's members fall back to the scroll area's template.
    const RectI origin = fetchRect(*layout, templ);
    uint32_t columnWidth = 0, rowHeight = 0;
    // Both steps are unsigned, so cells are laid out rightwards and downwards from the origin. A
    // missing step is 0 and puts the cells on top of each other.
    readUInt("ColumnWidth", *layout, templ, columnWidth);
    readUInt("RowHeight", *layout, templ, rowHeight);
    auto place = [&](const Json::Value& cellDefinition, int64_t x, int64_t y) {
        Tolvane::SmartPtr<Widget> widget(parseWidget(cellDefinition));
        if (!widget)
            return;
        // Replaces whatever X and Y the cell's own definition had. The position is summed in 64
        // bits and limited to the 32-bit range here, so a long list with a large step stops at the
        // edge instead of wrapping to a negative place.
        widget->setParentOrigin(PointI{kz_widgets::saturate32(x), kz_widgets::saturate32(y)});
        area->addWidget(widget);
    };
    if (const Json::Value* rows = fetchValue("Rows", *layout, templ)) {
        if (!rows->isArray()) {
            KZ_LOG(0, "Row array expected, but Json type was not array...");
        } else {
            // An outer array of rows with cells from left to right. From origin (10, 20) with
            // ColumnWidth 100 and RowHeight 40, the cell in row 1 at index 2 lands at (210, 60).
            int64_t y = origin.y;
            for (const Json::Value& row : *rows) {
                if (!row.isArray()) {
                    KZ_LOG(0, "Column array expected, but Json type was not array...");
                } else {
                    int64_t x = origin.x;
                    for (const Json::Value& cellDefinition : row) {
                        place(cellDefinition, x, y);
                        // Advances also when the cell could not be built, so a bad definition
                        // leaves a gap and does not shift its neighbours.
                        x += columnWidth;
                    }
                }
                // A row that is no array still takes up its height, and the rows after it keep
                // their places.
                y += rowHeight;
            }
        }
    }
    // The same layout with the arrays turned: the outer one runs over columns, the inner one down
    // each column. It does not exclude Rows; when both are given, both sets are placed from the
    // same origin.
    if (const Json::Value* columns = fetchValue("Columns", *layout, templ)) {
        if (!columns->isArray()) {
            KZ_LOG(0, "Column array expected, but Json type was not array...");
        } else {
            int64_t x = origin.x;
            for (const Json::Value& column : *columns) {
                if (!column.isArray()) {
                    KZ_LOG(0, "Row array expected, but Json type was not array...");
                } else {
                    int64_t y = origin.y;
                    for (const Json::Value& cellDefinition : column) {
                        place(cellDefinition, x, y);
                        y += rowHeight;
                    }
                }
                x += columnWidth;
            }
        }
    }
}

Tolvane::SmartPtr<Icon> KZWidgetBuilder::buildIconDefinition(const char* key, const Json::Value* value)
{
    // "" is no icon; a definition is built as an Icon whatever its "Type".
    if (value && value->isString()) {
        if (!value->asString().empty())
            KZ_LOG(0, "Key [%s] wants an icon definition or \"\", not the text \"%s\": no icon", key,
                   value->asCString());
        return nullptr;
    }
    // An icon made here does not pass through parseWidget, so depth and count are checked here in
    // the same way.
    NestingGuard nesting;
    if (nesting.tooDeep()) {
        KZ_LOG(0, "Widget definitions nested deeper than %d: icon [%s] is not built", kMaxNesting, key);
        return nullptr;
    }
    // A missing value is treated as a definition without keys, which gives an icon of size 0 at
    // (0, 0) with no image. This happens for the absent half of a pair, and differs from an empty
    // text, which gives no icon.
    const Json::Value& definition = value ? *value : kNull;
    const Json::Value& templ = getTemplateParams(definition);
    if (nesting.tooMany(definition, templ))
        return nullptr;
    // generateIcon makes a plain Icon, so the cast back from the base class holds.
    return Tolvane::SmartPtr<Icon>(static_cast<Icon*>(generateIcon(definition, templ)));
}

bool KZWidgetBuilder::readIconPair(const char* firstKey, const char* secondKey, const Json::Value& definition,
                                   const Json::Value& templ, Tolvane::SmartPtr<Icon>& first,
                                   Tolvane::SmartPtr<Icon>& second)
{
    const Json::Value* firstValue = fetchValue(firstKey, definition, templ);
    const Json::Value* secondValue = fetchValue(secondKey, definition, templ);
    // Without either key the caller makes no change, so the icons already set stay. One key is
    // enough to replace both.
    if (!firstValue && !secondValue)
        return false;
    first = buildIconDefinition(firstKey, firstValue);
    second = buildIconDefinition(secondKey, secondValue);
    return true;
}

void KZWidgetBuilder::parsePropertiesTextGrid(TextGrid* grid, const Json::Value& definition, const Json::Value& templ)
{
    if (!grid) {
        KZ_LOG(0, "Can't parse properties for NULL textGrid");
        return;
    }
    // The order counts in this method: the texts and the wrap setting are stored first, and only
    // then does parsePropertiesGridContainer build the cells.
    if (const Json::Value* texts = fetchValue("GridText", definition, templ)) {
        if (!texts->isArray()) {
            KZ_LOG(0, "Column array expected, but Json type was not array...");
        } else {
            // The outer array runs over columns and the inner one over rows, so [[{"Text": "A"},
            // {"Text": "B"}]] puts A at row 0 and B at row 1 of column 0.
            for (Json::ArrayIndex c = 0; c < texts->size(); ++c) {
                const Json::Value& column = (*texts)[c];
                if (!column.isArray()) {
                    KZ_LOG(0, "Row array expected, but Json type was not array...");
                    continue;
                }
                for (Json::ArrayIndex r = 0; r < column.size(); ++r) {
                    std::string text, preLabel, postLabel;
                    // Here Text wins over Label, the reverse of the plain text group. The bool
                    // passed to setTextValue tells a label from literal text.
                    if (readString("Text", column[r], kNull, text)) {
                        grid->setTextValue(r, c, text, false, std::string(), std::string());
                    } else if (readString("Label", column[r], kNull, text)) {
                        readString("PreLabel", column[r], kNull, preLabel);
                        readString("PostLabel", column[r], kNull, postLabel);
                        grid->setTextValue(r, c, text, true, preLabel, postLabel);
                    } else {
                        // The cell keeps what it had; the index moves on, so the texts after it
                        // still go to their own rows.
                        KZ_LOG(0, "Neither Text nor Label found!");
                    }
                }
            }
        }
    }
    bool wrap = false;
    if (readBool("AutoWrapEnabled", definition, templ, wrap))
        grid->setAutoWrapEnabled(wrap);
    // Also handles the widget and container keys, so nothing before this line may rely on the
    // grid's name or position from the description.
    parsePropertiesGridContainer(grid, definition, templ);
    Tolvane::SmartPtr<Icon> up, down;
    if (readIconPair("UpScrollIcon", "DownScrollIcon", definition, templ, up, down))
        grid->setUpDownArrowIcons(up, down);
}

void KZWidgetBuilder::parsePropertiesTextMenu(TextMenu* menu, const Json::Value& definition, const Json::Value& templ)
{
    if (!menu) {
        KZ_LOG(0, "Can't parse properties for NULL textMenu");
        return;
    }
    // The two variables are reused for the second pair. readIconPair writes both whenever it
    // returns true, so nothing of the first pair can reach the second setter.
    Tolvane::SmartPtr<Icon> first, second;
    if (readIconPair("UpExpandIcon", "DownExpandIcon", definition, templ, first, second))
        menu->setUpDownExpandIcons(first, second);
    if (readIconPair("TopGradientIcon", "BottomGradientIcon", definition, templ, first, second))
        menu->setUpBottomGradientIcons(first, second);

    if (const Json::Value* values = fetchValue("TextValues", definition, templ)) {
        if (!values->isArray()) {
            KZ_LOG(0, "Column array expected, but Json type was not array...");
        } else {
            // One level deeper than GridText: column, then row, then the list of values that the
            // cell offers. [[[a, b], [c]]] gives row 0 of column 0 two values and row 1 one.
            for (Json::ArrayIndex c = 0; c < values->size(); ++c) {
                const Json::Value& column = (*values)[c];
                if (!column.isArray()) {
                    KZ_LOG(0, "Row array expected, but Json type was not array...");
                    continue;
                }
                for (Json::ArrayIndex r = 0; r < column.size(); ++r) {
                    const Json::Value& cell = column[r];
                    if (!cell.isArray()) {
                        KZ_LOG(0, "Value array expected, but Json type was not array...");
                        continue;
                    }
                    for (const Json::Value& value : cell) {
                        // Starts as transparent and is passed on as such when the value names no
                        // colour; the font is likewise passed as an empty string when none is
                        // given.
                        Color color = kz_widgets::palette::transparent;
                        readColor("FontColor", value, kNull, color);
                        std::string font;
                        if (const Json::Value* style = fetchValue("FontStyle", value, kNull))
                            font = parseFontFile(*style);
                        std::string text, preLabel, postLabel;
                        // Each value of a cell is added in the order of the array. Text goes
                        // before Label here too, and a value with neither adds nothing.
                        if (readString("Text", value, kNull, text)) {
                            menu->addTextValue(r, c, text, false, std::string(), std::string(), color, font);
                        } else if (readString("Label", value, kNull, text)) {
                            readString("PreLabel", value, kNull, preLabel);
                            readString("PostLabel", value, kNull, postLabel);
                            menu->addTextValue(r, c, text, true, preLabel, postLabel, color, font);
                        } else {
                            KZ_LOG(0, "Neither Text nor Label found!");
                        }
                    }
                }
            }
        }
    }
    bool flag = false;
    if (readBool("DropDownIsInternal", definition, templ, flag))
        menu->setDropdownInternal(flag);
    if (readBool("AutoWrapDropDown", definition, templ, flag))
        menu->setAutoWrapDropdown(flag);
    // Comes last so that the icons, the values and the drop-down settings are in place when the
    // grid below is built. It runs the whole text grid group and through it the container's.
    parsePropertiesTextGrid(menu, definition, templ);
}

void KZWidgetBuilder::parsePropertiesButton(Button* button, const Json::Value& definition, const Json::Value& templ)
{
    if (!button) {
        KZ_LOG(0, "Can't parse properties for NULL button");
        return;
    }
    // The icon group also covers the widget keys, so the button reads them once; the text group
    // adds only text keys.
    parsePropertiesIcon(button, definition, templ);
    parsePropertiesTextRenderer(button, definition, templ);
    Color color{};
    if (readColor("HighlightFontColor", definition, templ, color))
        button->setHighlightFontColor(color);
    if (readColor("DisabledFontColor", definition, templ, color))
        button->setDisabledFontColor(color);
    uint32_t radius = 0;
    if (readUInt("GlowRadius", definition, templ, radius))
        button->setGlowRadius(radius);
}

void KZWidgetBuilder::parsePropertiesPairButton(PairButton* button, const Json::Value& definition,
                                                const Json::Value& templ)
{
    if (!button) {
        KZ_LOG(0, "Can't parse properties for NULL pairButton");
        return;
    }
    // The text keys are applied before the pair group builds the foreground and background
    // widgets.
    parsePropertiesTextRenderer(button, definition, templ);
    parsePropertiesSelectionPair(button, definition, templ);
}

void KZWidgetBuilder::parsePropertiesGridContainer(GridContainer* grid, const Json::Value& definition,
                                                   const Json::Value& templ)
{
    if (!grid) {
        KZ_LOG(0, "Can't parse properties for NULL gridContainer");
        return;
    }
    // Handles the Widgets list as for any container, before the grid makes its rows.
    parsePropertiesContainer(grid, definition, templ);

    Tolvane::SmartPtr<Widget> cell;   // held until the grid has cloned it
    uint64_t cellWidgets = 1;         // what one copy of it makes
    uint64_t cellMaterial = 0;        // and copies
    if (const Json::Value* cellDefinition = fetchValue("CloneWidget", definition, templ)) {
        // Measures the cell while it is parsed, so that the cost of one copy is known before many
        // are made. A cell that is a grid counts with all of its own copies.
        const Measure measure;
        // May be null when the definition cannot be built; initGrid then goes back to a template
        // kept from an earlier call.
        cell = parseWidget(*cellDefinition);
        cellWidgets = measure.widgets();
        cellMaterial = measure.material();
    } else if (Widget* kept = grid->getCellTemplate()) {
        // Sized again, the grid copies the cell it kept from before.
        const Container* tree = dynamic_cast<const Container*>(kept);
        // A cell that is no container is one widget. For a tree, a count just past kMaxWidgets is
        // already enough to have the grid refused.
        cellWidgets = tree ? tree->countWidgets(uint64_t(kMaxWidgets) + 1) : 1;
    } else {
        KZ_LOG(0, "GridContainer is missing CloneWidget param and definition!");
    }

    // Presence is tested apart from the values so that one key alone gets its message, and a grid
    // with neither is left without rows, or with those it has.
    const bool hasRows = fetchValue("Rows", definition, templ) != nullptr;
    const bool hasColumns = fetchValue("Columns", definition, templ) != nullptr;
    if (hasRows && hasColumns) {
        uint32_t rows = 0, columns = 0;
        int32_t rowSpacing = 0, columnSpacing = 0;
        bool absolute = false;
        readInt("RowSpacing", definition, templ, rowSpacing);
        readInt("ColumnSpacing", definition, templ, columnSpacing);
        readBool("UseAbsSpacing", definition, templ, absolute);
        // The spacings fall back to 0, but the grid is not built unless both sizes can be read.
        if (readUInt("Rows", definition, templ, rows) && readUInt("Columns", definition, templ, columns)) {
            // The grid keeps a copy of the cell and makes one per cell and a
            // container per row; the product of the sizes is exact in 64
            // bits, the rest is kept from overflowing.
            const uint64_t cells = uint64_t(rows) * columns;
            const bool huge = cells > uint64_t(kMaxWidgets);
            // 3 rows by 4 columns of a one-widget cell make 12 cells, 3 row containers and the
            // kept template, 16 in all. With a cell that measures 11 it is 12 * 11 + 3 + 11 = 146.
            // UINT64_MAX exceeds whatever is left, so countCopies refuses a huge grid.
            const uint64_t copies = huge ? UINT64_MAX : cells * cellWidgets + rows + cellWidgets;
            // One more than the cells, because the kept template copies the cell's texts as well.
            // A cell of weight 8 in that grid of 12 adds 104.
            const uint64_t material = huge ? UINT64_MAX : (cells + 1) * cellMaterial;
            // The count comes before any copy is made, so a refused grid costs nothing. The keys
            // after this are still processed and find whatever rows the grid had.
            if (countCopies(copies, material, "GridContainer", grid->getName()))
                grid->initGrid(rows, columns, cell, rowSpacing, columnSpacing, absolute);
        }
    } else if (hasRows || hasColumns) {
        KZ_LOG(0, "GridContainer not inited, both Rows and Columns must be defined");
    }
    // The grid has its own clone by now, so the parsed cell is released before more widgets are
    // built.
    cell = nullptr;

    if (const Json::Value* columns = fetchValue("CloneColumns", definition, templ)) {
        if (!columns->isArray()) {
            KZ_LOG(0, "Clone Widget array expected, but Json type was not array...");
        } else {
            for (const Json::Value& columnDefinition : *columns) {
                const Measure measure;
                Tolvane::SmartPtr<Widget> column(parseWidget(columnDefinition));
                const uint64_t rows = grid->getRowCount();
                // Each row gets a clone of the widget, so the cost is multiplied by the rows: one
                // that measures 2 adds 6 in a grid of 3 rows. This comes on top of the parsed
                // widget itself, which parseWidget has counted.
                if (column && countCopies(rows * measure.widgets(), rows * measure.material(),
                                          "Column of GridContainer", grid->getName()))
                    grid->addColumn(column);
            }
        }
    }

    // Grid-shaped arrays: element c is column c, its element r the cell at
    // row r; cells are read from themselves alone.
    typedef std::function<void(uint32_t row, uint32_t column, const Json::Value& cell)> CellVisit;
    // Shared by ReplaceWidgets and GridParams, which have the same shape. visit is called with the
    // row first, although the column is the outer index.
    auto eachCell = [](const Json::Value& value, const CellVisit& visit) {
        if (!value.isArray()) {
            KZ_LOG(0, "Column array expected, but Json type was not array...");
            return;
        }
        for (Json::ArrayIndex c = 0; c < value.size(); ++c) {
            const Json::Value& column = value[c];
            if (!column.isArray()) {
                KZ_LOG(0, "Row array expected, but Json type was not array...");
                continue;
            }
            for (Json::ArrayIndex r = 0; r < column.size(); ++r) {
                // Lets a description leave a cell alone: in [[{}, {"Type": "Icon"}]] the empty
                // object holds the place of row 0 and the icon goes to row 1. A value that is no
                // object is passed over in the same way.
                if (!member(column[r], "Type")) {
                    KZ_LOG(6, "No Type for row %u col %u: skipped", unsigned(r), unsigned(c));
                    continue;
                }
                visit(r, c, column[r]);
            }
        }
    };
    // Comes after CloneColumns, so the columns added there can be addressed as well.
    if (const Json::Value* replacements = fetchValue("ReplaceWidgets", definition, templ)) {
        eachCell(*replacements, [&](uint32_t row, uint32_t column, const Json::Value& cellDefinition) {
            // Held here until the grid has taken it; one that the grid refuses, such as for a cell
            // outside it, is let go at the end of the visit.
            Tolvane::SmartPtr<Widget> widget(parseWidget(cellDefinition));
            if (!widget)
                KZ_LOG(0, "Unable to parse replacement widget for row %d col %d", int(row), int(column));
            else if (!grid->replaceWidgetAtRowColumn(row, column, widget))
                KZ_LOG(2, "Unable to replace widget at row %d col %d", int(row), int(column));
        });
    }
    // Changes cells in place. It runs after the replacements, so its types have to fit the widgets
    // put in there and not the cloned ones.
    if (const Json::Value* params = fetchValue("GridParams", definition, templ)) {
        eachCell(*params, [&](uint32_t row, uint32_t column, const Json::Value& cellDefinition) {
            if (Widget* widget = grid->getWidgetAtRowColumn(row, column))
                applyWidgetParams(widget, cellDefinition);
            else
                KZ_LOG(6, "No widget found at row %d col %d", int(row), int(column));
        });
    }

    // Last of all, so that the focus goes to the final widget in the cell and not to one that is
    // replaced afterwards.
    const bool hasFocusRow = fetchValue("FocusedRow", definition, templ) != nullptr;
    const bool hasFocusColumn = fetchValue("FocusedColumn", definition, templ) != nullptr;
    if (hasFocusRow && hasFocusColumn) {
        uint32_t row = 0, column = 0;
        if (readUInt("FocusedRow", definition, templ, row) && readUInt("FocusedColumn", definition, templ, column)) {
            // A position outside the grid gives null and leaves the focus where it was.
            if (Widget* widget = grid->getWidgetAtRowColumn(row, column))
                grid->selectAndFocusWidget(widget);
            else
                KZ_LOG(0, "TextMenu couldn't find widget at row %u col %u", row, column);
        }
    } else if (hasFocusRow || hasFocusColumn) {
        KZ_LOG(0, "Cannot set focus without both row and column specified!");
    }
}

void KZWidgetBuilder::parsePropertiesDynamicGridContainer(DynamicGridContainer* grid, const Json::Value& definition,
                                                          const Json::Value& templ)
{
    if (!grid) {
        KZ_LOG(0, "Can't parse properties for NULL dynamicGridContainer");
        return;
    }
    // Builds the complete grid first; the collapse direction is set on the finished one.
    parsePropertiesGridContainer(grid, definition, templ);
    std::string direction;
    if (readString("AutoCollapseDirection", definition, templ, direction))
        grid->setAutoCollapseAlignment(stringToGridDirection(direction));
}

// ---------------------------------------------------------------------------
// Applying to existing widgets

namespace {

// Runs a key group on the widget when it is of the group's class.
template <class T>
bool ofClass(Widget* widget, const char* type, T*& out)
{
    // The cast accepts subclasses too, so parameters of type Icon can be applied to a Button and
    // change just its icon keys. On a mismatch out is null and the widget stays untouched.
    out = dynamic_cast<T*>(widget);
    if (!out)
        KZ_LOG(0, "Json Type/Supplied Widget Type mismatch. Widget [%s] is not a %s", widget->getName().c_str(),
               type);
    return out != nullptr;
}

} // namespace

void KZWidgetBuilder::applyWidgetParams(Widget* widget, const Json::Value& definition)
{
    if (!widget) {
        KZ_LOG(0, "Cannot apply params to NULL widget!");
        return;
    }
    // Counts a level and opens a build if none is open. The widget itself is not counted, since it
    // exists already, but children and cells made from its keys are.
    NestingGuard nesting;
    if (nesting.tooDeep()) {
        KZ_LOG(0, "Widget definitions nested deeper than %d: not applied to [%s]", kMaxNesting,
               widget->getName().c_str());
        return;
    }
    // A template works here as it does when building: its keys are applied wherever the definition
    // has none.
    const Json::Value& templ = getTemplateParams(definition);
    // Stays empty when Type is missing or no string, which leads to the message at the end of the
    // chain. The type decides which keys are read; the widget must be of that class or derived
    // from it.
    std::string type;
    if (const Json::Value* typeValue = member(definition, "Type")) {
        if (typeValue->isString())
            type = typeValue->asString();
    }
    if (type == "TextBox") {
        TextBox* box = nullptr;
        if (ofClass(widget, "TextBox", box))
            parsePropertiesTextBox(box, definition, templ);
    } else if (type == "Widget") {
        // Needs no cast, since every widget has these keys. Type Widget can thus move, hide or
        // disable a cell of any class.
        parsePropertiesWidget(widget, definition, templ);
    } else if (type == "TextBoxScrollable") {
        TextBoxScrollable* box = nullptr;
        if (ofClass(widget, "TextBoxScrollable", box))
            parsePropertiesTextBoxScrollable(box, definition, templ);
    } else if (type == "TextBoxScrollBar") {
        TextBoxScrollBar* composite = nullptr;
        if (ofClass(widget, "TextBoxScrollBar", composite))
            parsePropertiesTextBoxScrollBar(composite, definition, templ);
    } else if (type == "Icon") {
        Icon* icon = nullptr;
        if (ofClass(widget, "Icon", icon))
            parsePropertiesIcon(icon, definition, templ);
    } else if (type == "MultiImageIcon") {
        MultiImageIcon* icon = nullptr;
        if (ofClass(widget, "MultiImageIcon", icon))
            parsePropertiesMultiImageIcon(icon, definition, templ);
    } else if (type == "FillWidget") {
        FillWidget* fill = nullptr;
        if (ofClass(widget, "FillWidget", fill))
            parsePropertiesFillWidget(fill, definition, templ);
    } else if (type == "Container") {
        Container* container = nullptr;
        if (ofClass(widget, "Container", container))
            parsePropertiesContainer(container, definition, templ);
    } else if (type == "ClipContainer") {
        ClipContainer* container = nullptr;
        if (ofClass(widget, "ClipContainer", container))
            parsePropertiesContainer(container, definition, templ);
    } else if (type == "ActivationIcon") {
        ActivationIcon* icon = nullptr;
        if (ofClass(widget, "ActivationIcon", icon))
            parsePropertiesActivationIcon(icon, definition, templ);
    } else if (type == "SelectionPair") {
        SelectionPair* pair = nullptr;
        if (ofClass(widget, "SelectionPair", pair))
            parsePropertiesSelectionPair(pair, definition, templ);
    } else if (type == "PairButton") {
        PairButton* button = nullptr;
        if (ofClass(widget, "PairButton", button))
            parsePropertiesPairButton(button, definition, templ);
    } else if (type == "OffsetIcon") {
        OffsetIcon* icon = nullptr;
        if (ofClass(widget, "OffsetIcon", icon))
            parsePropertiesOffsetIcon(icon, definition, templ);
    } else if (type == "Button") {
        Button* button = nullptr;
        if (ofClass(widget, "Button", button))
            parsePropertiesButton(button, definition, templ);
    } else if (type == "GridContainer") {
        GridContainer* grid = nullptr;
        // Rows and Columns in the parameters build the grid's cells again. Without a CloneWidget,
        // the cell kept from before is used.
        if (ofClass(widget, "GridContainer", grid))
            parsePropertiesGridContainer(grid, definition, templ);
    } else if (type == "DynamicGridContainer") {
        DynamicGridContainer* grid = nullptr;
        if (ofClass(widget, "DynamicGridContainer", grid))
            parsePropertiesDynamicGridContainer(grid, definition, templ);
    } else if (type == "TextGrid") {
        TextGrid* grid = nullptr;
        // With Rows and Columns absent, new texts go into the table while the cells are not
        // rebuilt by this call.
        if (ofClass(widget, "TextGrid", grid))
            parsePropertiesTextGrid(grid, definition, templ);
    } else if (type == "TextMenu") {
        TextMenu* menu = nullptr;
        if (ofClass(widget, "TextMenu", menu))
            parsePropertiesTextMenu(menu, definition, templ);
    } else if (type == "SolidFillPanel") {
        SolidFillPanel* panel = nullptr;
        if (ofClass(widget, "SolidFillPanel", panel))
            parsePropertiesSolidFillPanel(panel, definition, templ);
    } else if (type == "ImageBackgroundPanel") {
        ImageBackgroundPanel* panel = nullptr;
        if (ofClass(widget, "ImageBackgroundPanel", panel))
            parsePropertiesImageBackgroundPanel(panel, definition, templ);
    } else {
        // Nothing has been changed on this path; the widget keeps its state.
        KZ_LOG(0, "Unrecognised widget type: [%s], cannot apply params to widget [%s]", type.c_str(),
               widget->getName().c_str());
    }
}

} // namespace pavo_localui
