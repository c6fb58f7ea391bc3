// The process's builder over the presets the box installs: made once when
// first asked from two threads at the same time, and still usable (without
// presets) when the file is missing or no JSON. And the shipped presets
// themselves: every template builds, every image it names is installed and
// every label it shows has a text in each language.
//
// getInstance makes the builder once per process, so each case that reads
// the file runs in a child process of its own.

#include "WidgetBox.h"

#include "KZWidgetBuilder.h"
#include "Palette.h"
#include "Widget.h"

#include "pavocommon/StringParser.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

using pavo_localui::KZWidgetBuilder;

namespace {

// A parse failure is reported here but does not stop the caller, which has to check the returned
// value before using it.
Json::Value readJson(const std::string& path)
{
    std::ifstream in(path);
    Json::CharReaderBuilder reader;
    Json::Value value;
    std::string why;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &why)) << path << ": " << why;
    return value;
}

// Every string value of the members of that name, however deep.
void collect(const Json::Value& value, const std::function<bool(const std::string&)>& wanted,
             std::set<std::string>& found)
{
    // Names are tested only on object members, so a bare string inside an array is never
    // collected, though objects inside arrays are searched. The set drops repeated values, and
    // empty strings are skipped.
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            const Json::Value& member = value[name];
            if (wanted(name) && member.isString() && !member.asString().empty())
                found.insert(member.asString());
            collect(member, wanted, found);
        }
    } else if (value.isArray()) {
        for (const Json::Value& element : value)
            collect(element, wanted, found);
    }
}

// Writes alpha first, so opaque EBEBEB reads "FFEBEBEB".
std::string hex(pavo_rendering::Color c)
{
    char text[16];
    snprintf(text, sizeof text, "%02X%02X%02X%02X", c.alpha, c.red, c.green, c.blue);
    return text;
}

} // namespace

// Works on an installed copy of the assets, which a case may spoil or delete before the builder
// first reads it. The checks then run in a child, because once getInstance has made its builder,
// later calls in that process would not read the file again.
class KZWidgetBuilderInstance : public kz_widgets_test::WidgetBox
{
protected:
    void SetUp() override
    {
        // In this style the child starts the test program afresh and runs the case up to the exit
        // check, instead of continuing from a fork. SetUp and any change to the presets file
        // therefore happen again in the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        WidgetBox::SetUp();
        installAssets();
    }

    std::string installedPresets() const
    {
        return Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/json/UiPresets.json";
    }

    // Runs check in a child process; the test passes when it says true.
    void inChild(const std::function<bool()>& check)
    {
        // Failed expectations inside the child would not count in the parent, so the result
        // travels as the exit code: 0 for true, 1 for false. _Exit leaves at once, without running
        // static destructors or exit handlers.
        EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }

    // Matches any part of a level 0 line, so a case need not spell out the whole message.
    bool errorLoggedContaining(const std::string& text)
    {
        for (const std::string& line : loggedAt(0))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(KZWidgetBuilderInstance, FirstUseFromTwoThreadsMakesOneBuilderOverTheInstalledPresets)
{
    inChild([this] {
        // Each thread writes only its own slot, and the slots are read after both joins, so they
        // need no lock.
        KZWidgetBuilder* seen[2] = {nullptr, nullptr};
        std::thread first([&] { seen[0] = KZWidgetBuilder::getInstance(); });
        std::thread second([&] { seen[1] = KZWidgetBuilder::getInstance(); });
        first.join();
        second.join();
        KZWidgetBuilder* builder = KZWidgetBuilder::getInstance();
        pavo_rendering::Color color{};
        Json::Value definition;
        definition["Template"] = "LeftBar";
        // Both threads must have got the builder that a later call returns. The colour and the
        // template show that the presets were really read, and the empty level 0 log that nothing
        // went wrong on the way.
        return seen[0] == builder && seen[1] == builder && builder->parseColor("ScreenText", color) &&
               hex(color) == "FFEBEBEB" && !builder->getTemplateParams(definition).isNull() &&
               logged(5, "Reading in json file: " + installedPresets()) && loggedAt(0).empty();
    });
}

TEST_F(KZWidgetBuilderInstance, PresetsThatAreNoJsonLeaveTheBuilderWithoutPresets)
{
    // Both objects are left unclosed, so parsing fails although the start looks right. The
    // temporary stream closes the file before the child is started.
    std::ofstream(installedPresets(), std::ios::trunc) << "{\"ColorPresets\": {\"ScreenText\": \"white\"";
    inChild([this] {
        KZWidgetBuilder* builder = KZWidgetBuilder::getInstance();
        pavo_rendering::Color color{};
        Json::Value definition;
        definition["Template"] = "LeftBar";
        // parseColor still returns true for a name it does not know; the unknown colour shows only
        // in the log and in the all-zero value.
        return builder && builder->parseColor("ScreenText", color) && hex(color) == "00000000" &&
               logged(0, "Unknown color [ScreenText]") && builder->getTemplateParams(definition).isNull() &&
               errorLoggedContaining(installedPresets() + " is no usable JSON");
    });
}

TEST_F(KZWidgetBuilderInstance, MissingPresetsAreAWarning)
{
    std::filesystem::remove(installedPresets());
    inChild([this] {
        KZWidgetBuilder* builder = KZWidgetBuilder::getInstance();
        Json::Value definition;
        definition["Template"] = "LeftBar";
        // A missing file is logged at level 2, whereas a broken one is an error at level 0. A
        // template that cannot be found gives a null value, not a failure.
        return builder && logged(2, "Failed to load json UiPresets.json") &&
               builder->getTemplateParams(definition).isNull() &&
               logged(2, "Failed to find predefined widget type [LeftBar]");
    });
}

// Needs neither the fixture nor a child process: the builder is constructed directly from the
// parsed presets, so the single instance is never touched.
TEST(ShippedPresets, EveryTemplateBuildsWithItsImagesAndStrings)
{
    const std::string assets = PAVO_ASSETS_SOURCE;
    const Json::Value presets = readJson(assets + "/json/UiPresets.json");
    ASSERT_TRUE(presets.isObject());
    const Json::Value& templates = presets["PredefinedWidgets"];
    ASSERT_TRUE(templates.isObject());
    // The loop further down covers only templates that are present, so this list is what notices
    // one that was removed or renamed.
    for (const char* name : {"SettingsBackground", "LeftBar", "LeftBarTitle", "LeftBarDirections", "Clock",
                             "DropDownMenu", "RadioMenu", "CheckBoxMenu", "OptionNotice", "OptionNoticeText",
                             "Button", "OkButton", "CancelButton"})
        EXPECT_TRUE(templates.isMember(name)) << name;

    // Each template names the type it is made for, and builds.
    KZWidgetBuilder builder(presets);
    for (const std::string& name : templates.getMemberNames()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(templates[name]["Type"].isString());
        Json::Value definition;
        // The type is taken from the template itself, so the definition and the template cannot
        // disagree.
        definition["Type"] = templates[name]["Type"];
        definition["Template"] = name;
        Tolvane::SmartPtr<kz_widgets::Widget> widget(builder.parseWidget(definition));
        EXPECT_TRUE(widget);
    }

    std::set<std::string> images;
    // The length test comes first because size() is unsigned: for a shorter key, size() - 5 would
    // wrap around and substr would throw.
    collect(presets, [](const std::string& key) { return key.size() >= 5 && key.substr(key.size() - 5) == "Image"; },
            images);
    // With nothing collected the loop below would pass without checking anything.
    EXPECT_FALSE(images.empty());
    for (const std::string& image : images)
        EXPECT_TRUE(std::filesystem::is_regular_file(assets + "/pngs/" + image)) << image;

    std::set<std::string> labels;
    collect(presets, [](const std::string& key) { return key == "Label"; }, labels);
    EXPECT_FALSE(labels.empty());
    // Filled from the first file in the list, which is the English one, and then the reference for
    // the others.
    std::set<std::string> englishKeys;
    for (const char* file : {"english_lui.xml", "spanish_lui.xml", "portuguese_lui.xml"}) {
        SCOPED_TRACE(file);
        const pavo_common::StringTable table = pavo_common::StringParser::getStringsFromXML(assets + "/lang/" + file);
        std::set<std::string> keys;
        for (unsigned i = 0; i < table.size(); ++i) {
            keys.insert(*table.getKey(i));
            EXPECT_FALSE(table.get(i)->empty()) << *table.getKey(i);
        }
        // A label in the presets is a key into the string table, not the text itself.
        for (const std::string& label : labels)
            EXPECT_TRUE(keys.count(label)) << label;
        // Every language has every text.
        if (englishKeys.empty())
            englishKeys = keys;
        // Comparing whole sets catches keys that are missing from a language as well as extra
        // ones; the first pass compares English with itself.
        EXPECT_EQ(englishKeys, keys);
    }
}
