// The widget builder: each key group as a table of keys and the state its
// setter leaves, the colour forms, templates and null values, values of the
// wrong JSON type, image pairs, provider documents and their lookups,
// applying a definition to a widget that exists, and the nesting bound.
//
// The widgets are real; their state is read back through their getters, so
// a row shows both what a key reached and that nothing else moved.

#include "CountingDecoder.h"
#include "TestWidgets.h"
#include "TextHost.h"
#include "WidgetBox.h"

#include "ActivationIcon.h"
#include "Button.h"
#include "ClipContainer.h"
#include "Container.h"
#include "DynamicGridContainer.h"
#include "FillWidget.h"
#include "GridContainer.h"
#include "Icon.h"
#include "ImageBackgroundPanel.h"
#include "KZWidgetBuilder.h"
#include "MultiImageIcon.h"
#include "OffsetIcon.h"
#include "PairButton.h"
#include "ScrollArea.h"
#include "ScrollBar.h"
#include "TextBox.h"
#include "TextBoxScrollBar.h"
#include "TextBoxScrollable.h"
#include "TextGrid.h"
#include "TextMenu.h"
#include "Palette.h"
#include "SelectionPair.h"
#include "SolidFillPanel.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <typeinfo>

using namespace kz_widgets;
using namespace kz_widgets_test;
using pavo_localui::KZWidgetBuilder;

namespace {

// Parses a literal of a test. A syntax error is recorded with the reader's reason and the text
// itself, but the test goes on with whatever value came out: the function returns a value, and
// gtest's fatal ASSERT macros need a void function.
Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder reader;
    Json::Value value;
    std::string why;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &why)) << why << " in " << text;
    return value;
}

// Gives a colour as eight hex digits in the order alpha, red, green, blue, so an opaque 18/4F/91
// reads "FF184F91". The expected strings in the tests are written in that order; swapping two
// components here would break them without any change in the builder.
std::string hex(Color c)
{
    char text[16];
    snprintf(text, sizeof text, "%02X%02X%02X%02X", c.alpha, c.red, c.green, c.blue);
    return text;
}

std::string rect(const RectI& r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height) + ")";
}

// What the Widget keys reach, in one line.
std::string widgetState(Widget& w)
{
    // The fields are printed in a fixed order, and tests compare the whole line, so a key that
    // moved a second property shows up as well. The bools print as 0 or 1. "exposed" and "enabled"
    // have the opposite sense of the keys IsHidden and IsDisabled: a hidden widget reads
    // exposed=0.
    return "name=" + w.getName() + " sel=" + std::to_string(w.isSelected()) + " exposed=" +
           std::to_string(w.isExposed()) + " enabled=" + std::to_string(w.isEnabled()) + " at=" +
           std::to_string(w.getParentOrigin().x) + "," + std::to_string(w.getParentOrigin().y) + " size=" +
           std::to_string(w.getWidth()) + "x" + std::to_string(w.getHeight()) + " visible=" +
           rect(w.getVisibleRect()) + " protect=" + std::to_string(w.isProtectScaledArea()) +
           " crop=" + std::to_string(w.isCropping());
}

// What the text keys reach, in one line.
std::string textState(TextRenderer& t)
{
    // The line is a list of "name=value" parts with one blank between them, and
    // TextKeysReachTheTextRenderer takes it apart by those blanks and equals signs. A new part
    // needs a name that does not occur with its "=" earlier in the line, since the first match is
    // the one replaced there.
    std::string label, pre, post;
    t.getLabelAttributes(label, pre, post);
    std::wstring wide;
    t.getText(wide);
    // The wide text is narrowed character by character, which holds for the ASCII texts used here.
    // The two digits after "align=" are the vertical and then the horizontal enum value, so "02"
    // is Top with Right, "21" is Bottom with Center, and "10" is Center with Left.
    return "label=" + label + "|" + pre + "|" + post + " text=" + std::string(wide.begin(), wide.end()) +
           " font=" + t.getFontPath() + " color=" + hex(t.getFontColor()) + " size=" +
           std::to_string(t.getFontSize()) + " wrap=" + std::to_string(t.isWordWrap()) + " align=" +
           std::to_string(int(t.getVerticalAlign())) + std::to_string(int(t.getHorizontalAlign())) +
           " margins=" + std::to_string(t.getTextLeftMargin()) + "," + std::to_string(t.getTextRightMargin()) +
           "," + std::to_string(t.getTextTopMargin()) + "," + std::to_string(t.getTextBottomMargin());
}

// The children's names in order, blank-separated.
std::string names(Container& container)
{
    std::string text;
    // getWidgetAtIndex gives null past the last child, which ends the loop, so no child count is
    // needed. The index is also what keeps a blank from being put before the first name.
    for (uint32_t i = 0; Widget* child = container.getWidgetAtIndex(i); ++i)
        text += (i ? " " : "") + child->getName();
    return text;
}

// The expected values in the tests are worked out from these entries. Some are there to be refused
// or ignored: "Chain" names another preset, "Nothing" is null, "Number" is not a colour form,
// "Named" has a "Template" of its own, and "Typed" has a "Type" that must not be taken over.
// "Layout" holds just an X, which the scroll area test finds again as the place of its grid.
const char kPresets[] = R"({
    "FontFilePresets": {"Title": "ui/Title.otf", "Body": "ui/TovrKEZ-Light.otf"},
    "ColorPresets": {"Accent": "kezblue", "Chain": "Accent", "Object": {"Red": 1}, "Nothing": null, "Number": 5},
    "PredefinedWidgets": {
        "At10": {"X": 10, "Width": 30, "Height": 20},
        "Named": {"Name": "fromTemplate", "IsHidden": true, "FontColor": "white", "Template": "At10", "Y": 7},
        "Typed": {"Type": "Widget", "Name": "typed"},
        "Layout": {"X": 5}
    }
})";

// A builder of the test's own presets whose key groups the tests may call.
class TestBuilder : public KZWidgetBuilder
{
public:
    TestBuilder() : KZWidgetBuilder(parse(kPresets)) {}
    using KZWidgetBuilder::parsePropertiesTextRenderer;
};

// Presets where template Ti holds two children of template Ti+1, down to
// the last of `levels`: one use of T0 asks for 2^levels - 1 widgets.
Json::Value doublingTemplates(int levels)
{
    Json::Value templates(Json::objectValue);
    // With three levels T0 holds two T1, and a T1 holds two T2, which makes 1 + 2 + 4 = 7 widgets,
    // or 2^3 - 1. The description grows by one small template a level while the number of widgets
    // doubles.
    for (int i = 0; i < levels; ++i) {
        Json::Value child;
        child["Type"] = "Container";
        child["Template"] = "T" + std::to_string(i + 1);
        Json::Value templ;
        // The last template stays a null value without "Widgets", which ends the doubling. It also
        // means that no child names a template beyond the table: with three levels T2 is the last
        // one named and the last one stored.
        if (i + 1 < levels) {
            // jsoncpp's append takes a copy here, so the same child can be added twice and the two
            // entries are independent.
            templ["Widgets"].append(child);
            templ["Widgets"].append(child);
        }
        templates["T" + std::to_string(i)] = templ;
    }
    // A default Json::Value is null and turns into an object at the first member written, so the
    // presets need no type of their own.
    Json::Value presets;
    presets["PredefinedWidgets"] = templates;
    return presets;
}

// The widget and everything below it.
size_t count(Widget& widget)
{
    // Counts the widget itself and then goes down the child lists of whatever is a Container. A
    // grid's rows are containers as well and are counted: a 10 x 10 grid of plain widgets gives 1
    // + 10 + 100 = 111, a number the grid tests rely on.
    size_t n = 1;
    if (Container* container = dynamic_cast<Container*>(&widget))
        for (uint32_t i = 0; Widget* child = container->getWidgetAtIndex(i); ++i)
            n += count(*child);
    return n;
}

} // namespace

// Sets up a fake decoder, a directory of small image files and a builder over kPresets for a test.
// It also keeps a place in the error and warning logs, so a test can ask what was logged since it
// last asked. The tests use that to tie a message to the table row that caused it, which works as
// long as a row reads its errors before the next one runs.
class KZWidgetBuilderTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        // The box comes first and TearDown takes it down last, so the decoder and the image caches
        // are handled while the box stands.
        WidgetBox::SetUp();
        CountingDecoder::install();
        // The image caches are static and outlive a test. A picture left from an earlier one would
        // be found without being loaded, and a check that an image was loaded would prove nothing.
        Icon::clearAllCachedImages();
        ImageBackgroundPanel::clearAllCachedImages();
        const std::string assets = Tolvane::Q600BcmPlatformSettings().getAssetsPath();
        std::filesystem::create_directories(assets + "/pngs");
        // A file's content is its own name, not PNG data, so loading one depends on the
        // CountingDecoder installed above. The temporary stream is closed at the end of the
        // statement, which puts the bytes on disk before anything looks for them.
        for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "bg.png"})
            std::ofstream(assets + "/pngs/" + name) << name;
        pavo_common::PavoAssets::getSingleton()->addSearchPath(assets);
        newErrors();   // what the box's start-up said is not the builder's
        newWarnings();
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: cached images go before the decoder is unregistered, and the
        // box goes last. The widgets a test holds in local pointers are released by then, since
        // the test body has ended.
        Icon::clearAllCachedImages();
        ImageBackgroundPanel::clearAllCachedImages();
        CountingDecoder::unregister();
        WidgetBox::TearDown();
    }

    // The short way from text to widget used by most tests. The pointer is null when the builder
    // refuses the outermost definition; a refused child leaves the parent built, so tests look at
    // the child list or the log for that.
    Tolvane::SmartPtr<Widget> build(const std::string& text) { return builder.parseWidget(parse(text)); }

    // The errors and warnings logged since the last call.
    std::vector<std::string> newErrors() { return take(0, mErrorsSeen); }
    std::vector<std::string> newWarnings() { return take(2, mWarningsSeen); }

    // Made anew with the fixture, so a provider registered in one test is unknown in the next.
    TestBuilder builder;

private:
    // Level 0 is errors and level 2 warnings. The box returns the whole list for a level, and
    // `seen` remembers how much of it was handed out before: with 3 seen and 5 logged, the last 2
    // come back and `seen` becomes 5.
    std::vector<std::string> take(int level, size_t& seen)
    {
        const std::vector<std::string> all = loggedAt(level);
        // The min keeps the start within the list in case it is shorter than what was seen before.
        std::vector<std::string> fresh(all.begin() + std::min(seen, all.size()), all.end());
        // The place moves on even if the caller drops the result. That is why a bare newErrors()
        // serves to throw away messages that do not belong to the builder.
        seen = all.size();
        return fresh;
    }

    // One place for each of the two levels, so reading the errors leaves unread warnings where
    // they are, and the other way round.
    size_t mErrorsSeen = 0;
    size_t mWarningsSeen = 0;
};

// Builds one widget of each type name in the table and checks its exact class, its reference count
// and its geometry, then goes through definitions that build nothing. A new type the builder
// learns wants a row here.
TEST_F(KZWidgetBuilderTest, EveryTypeMakesItsClass)
{
    installAssets();   // the scroll marks' and fades' images
    // Drops what installing the images may have logged, so the list checked after the loop holds
    // the builder's errors alone.
    newErrors();
    struct Case {
        const char* type;
        // A reference, because std::type_info cannot be copied. The object it refers to lives as
        // long as the program.
        const std::type_info& made;
    };
    // Four of the rows are grids: GridContainer, DynamicGridContainer, TextGrid and TextMenu. They
    // are built without a cell and account for the four equal errors expected after the loop, so
    // another grid type in the table raises that number.
    const Case cases[] = {
        {"TextBox", typeid(TextBox)},
        {"TextBoxScrollable", typeid(TextBoxScrollable)},
        {"TextBoxScrollBar", typeid(TextBoxScrollBar)},
        {"ScrollBar", typeid(ScrollBar)},
        {"ScrollArea", typeid(ScrollArea)},
        {"Widget", typeid(Widget)},
        {"FillWidget", typeid(FillWidget)},
        {"Icon", typeid(Icon)},
        {"MultiImageIcon", typeid(MultiImageIcon)},
        {"ActivationIcon", typeid(ActivationIcon)},
        {"OffsetIcon", typeid(OffsetIcon)},
        {"Container", typeid(Container)},
        {"ClipContainer", typeid(ClipContainer)},
        {"SelectionPair", typeid(SelectionPair)},
        {"PairButton", typeid(PairButton)},
        {"Button", typeid(Button)},
        {"GridContainer", typeid(GridContainer)},
        {"DynamicGridContainer", typeid(DynamicGridContainer)},
        {"TextGrid", typeid(TextGrid)},
        {"TextMenu", typeid(TextMenu)},
        {"SolidFillPanel", typeid(SolidFillPanel)},
        {"ImageBackgroundPanel", typeid(ImageBackgroundPanel)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Tolvane::SmartPtr<Widget> widget =
            build(std::string(R"({"X": 1, "Y": 2, "Width": 300, "Height": 40, "Type": ")") + c.type + "\"}");
        ASSERT_TRUE(widget);
        EXPECT_EQ(1, widget->getRefCount());   // ours alone: the builder keeps none
        // typeid of the dereferenced pointer gives the class of the object itself. A builder that
        // made a base or a derived class under this name would fail here, which a dynamic_cast
        // would not show for the derived one.
        EXPECT_EQ(c.made, typeid(*widget));
        // The types share one set of keys and so one expected line. The visible rectangle follows
        // the size when no key sets it: 300 x 40 gives (0,0,300,40).
        EXPECT_EQ("name= sel=0 exposed=1 enabled=1 at=1,2 size=300x40 visible=(0,0,300,40) protect=0 crop=0",
                  widgetState(*widget));
    }
    // Only the grids want more than a type: their cell widget.
    EXPECT_EQ(std::vector<std::string>(4, "GridContainer is missing CloneWidget param and definition!"),
              newErrors());

    struct Refused {
        const char* definition;
        const char* error;
    };
    // A refusal gives a null pointer and exactly one error. Type names are compared with case, so
    // "widget" is unknown. A definition that is an array or a string is reported like an object
    // without "Type", while a "Type" that is no string gets a message with its value.
    const Refused refused[] = {
        {R"({"Name": "x"})", "Widget definition missing Type specifier"},
        {R"({"Type": "widget"})", "Unrecognised widget type: \"widget\""},
        {R"({"Type": 7})", "Widget Type is 7, not a type name: nothing built"},
        {R"({"Template": "Typed"})", "Widget definition missing Type specifier"},   // never from a template
        {R"([1, 2])", "Widget definition missing Type specifier"},
        {R"("Icon")", "Widget definition missing Type specifier"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.definition);
        EXPECT_FALSE(build(r.definition));
        EXPECT_EQ(std::vector<std::string>{r.error}, newErrors());
    }
}

// One row for a Widget key, compared with the complete state line. The first row has no extra key
// and shows the values the others start from.
TEST_F(KZWidgetBuilderTest, WidgetKeysReachTheirSetters)
{
    struct Case {
        const char* keys;
        const char* state;
    };
    // VisibleRect may leave members out: with X 5, width 20 and height 10 given, the missing Y
    // becomes 0 and the result is (5,0,20,10). The last row gives numbers for bools: 1 selects the
    // widget, and 0.0 counts as false, so IsHidden leaves it exposed.
    const Case cases[] = {
        {"", "name= sel=0 exposed=1 enabled=1 at=4,6 size=100x50 visible=(0,0,100,50) protect=0 crop=0"},
        {R"("Name": "row1")", "name=row1 sel=0 exposed=1 enabled=1 at=4,6 size=100x50 visible=(0,0,100,50) protect=0 crop=0"},
        {R"("IsSelected": true)", "name= sel=1 exposed=1 enabled=1 at=4,6 size=100x50 visible=(0,0,100,50) protect=0 crop=0"},
        {R"("IsHidden": true)", "name= sel=0 exposed=0 enabled=1 at=4,6 size=100x50 visible=(0,0,100,50) protect=0 crop=0"},
        {R"("IsDisabled": true)", "name= sel=0 exposed=1 enabled=0 at=4,6 size=100x50 visible=(0,0,100,50) protect=0 crop=0"},
        {R"("VisibleRect": {"X": 5, "Width": 20, "Height": 10})",
         "name= sel=0 exposed=1 enabled=1 at=4,6 size=100x50 visible=(5,0,20,10) protect=0 crop=0"},
        {R"("ProtectScaledArea": true)", "name= sel=0 exposed=1 enabled=1 at=4,6 size=100x50 visible=(0,0,100,50) protect=1 crop=0"},
        {R"("EnableCropping": true)", "name= sel=0 exposed=1 enabled=1 at=4,6 size=100x50 visible=(0,0,100,50) protect=0 crop=1"},
        // jsoncpp's conversions between numbers and bools hold
        {R"("IsSelected": 1, "IsHidden": 0.0)", "name= sel=1 exposed=1 enabled=1 at=4,6 size=100x50 visible=(0,0,100,50) protect=0 crop=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The closing brace is left off until the row's keys are added. A row without keys adds no
        // comma either, so the text stays plain JSON.
        std::string text = R"({"Type": "Widget", "X": 4, "Y": 6, "Width": 100, "Height": 50)";
        if (*c.keys)
            text += std::string(", ") + c.keys;
        Tolvane::SmartPtr<Widget> widget = build(text + "}");
        ASSERT_TRUE(widget);
        EXPECT_EQ(c.state, widgetState(*widget));
    }
    // Read once after the loop: a message from whichever row would show here.
    EXPECT_EQ(std::vector<std::string>{}, newErrors());
}

// How a definition and its template are merged: the definition's own member comes first, a null
// counts as a member of its own, and a template supplies what is left. The rows take At10 and
// Named from kPresets.
TEST_F(KZWidgetBuilderTest, TemplatesAndNullValues)
{
    struct Case {
        const char* definition;
        const char* state;
    };
    const Case cases[] = {
        // X from the template alone: created at (10, 0), no setParentOrigin
        {R"({"Type": "Widget", "Template": "At10"})",
         "name= sel=0 exposed=1 enabled=1 at=10,0 size=30x20 visible=(0,0,30,20) protect=0 crop=0"},
        // the definition's own member wins over the template's
        {R"({"Type": "Widget", "Template": "At10", "Width": 50})",
         "name= sel=0 exposed=1 enabled=1 at=10,0 size=50x20 visible=(0,0,50,20) protect=0 crop=0"},
        // templates do not nest: Named's own "Template" is not followed
        {R"({"Type": "Widget", "Template": "Named"})",
         "name=fromTemplate sel=0 exposed=0 enabled=1 at=0,7 size=0x0 visible=(0,0,0,0) protect=0 crop=0"},
        // a null hides the template's value and leaves the default
        {R"({"Type": "Widget", "Template": "Named", "Name": null, "IsHidden": null})",
         "name= sel=0 exposed=1 enabled=1 at=0,7 size=0x0 visible=(0,0,0,0) protect=0 crop=0"},
        // an unknown template: built without one
        {R"({"Type": "Widget", "Template": "Missing", "Name": "own"})",
         "name=own sel=0 exposed=1 enabled=1 at=0,0 size=0x0 visible=(0,0,0,0) protect=0 crop=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        Tolvane::SmartPtr<Widget> widget = build(c.definition);
        ASSERT_TRUE(widget);
        EXPECT_EQ(c.state, widgetState(*widget));
    }
    // The warnings are read after the loop, so this also shows that the four other rows gave none.
    // An unknown template is a warning and not an error, because the widget is still built.
    EXPECT_EQ(std::vector<std::string>{"Failed to find predefined widget type [Missing]"}, newWarnings());
    EXPECT_EQ(std::vector<std::string>{}, newErrors());

    // A template named by something else than a string: none used.
    Tolvane::SmartPtr<Widget> widget = build(R"({"Type": "Widget", "Template": ["At10"]})");
    ASSERT_TRUE(widget);
    // At10 would have put the widget at X 10, so 0 shows that the array was not searched for a
    // name.
    EXPECT_EQ(0, widget->getParentOrigin().x);
    EXPECT_EQ(std::vector<std::string>{"Template is a JSON array, not a name: widget built without template"},
              newErrors());
}

// Goes through the forms a colour value may take. There are two ways to fail: an unknown name is
// logged but still sets a colour, 00000000, while a value of the wrong JSON type is logged and
// leaves the caller's colour alone.
TEST_F(KZWidgetBuilderTest, ColourForms)
{
    struct Case {
        const char* value;
        // What parseColor returns. It is true for an unknown name as well, so it tells whether the
        // colour was written and not whether the name was known.
        bool usable;
        // The colour afterwards, for usable values. For the others the test expects the starting
        // colour and this stays empty.
        const char* argb;
        const char* error;   // "" for none
    };
    // Object components are cut to their low byte: Red 300 is 0x12C and becomes 2C. A missing or
    // null component counts as 0, a missing Alpha as FF, so {"Red": 300} gives FF2C0000. Text made
    // of decimal digits is read as decimal, 12345678 being 0x00BC614E; with a hex letter or a 0x
    // prefix it is hex. "1FFFFFFFF" does not fit 32 bits and is treated as an unknown name. The
    // "Number" row shows that a preset's value meets the same type check as a value given
    // directly.
    const Case cases[] = {
        {R"("white")", true, "FFEBEBEB", ""},
        {R"("kezwhite")", true, "FFFFFFFF", ""},
        {R"("black")", true, "FF000000", ""},
        {R"("kezblack")", true, "FF000000", ""},
        {R"("velred")", true, "FF960000", ""},
        {R"("kezlightblue2")", true, "FF147DFF", ""},
        {R"("White")", true, "00000000", "Unknown color [White]"},
        {R"("red")", true, "00000000", "Unknown color [red]"},   // code-only palette entries have no name
        {R"("FF0000FF")", true, "FF0000FF", ""},
        {R"("0xFF0F174B")", true, "FF0F174B", ""},
        {R"("12345678")", true, "00BC614E", ""},   // all decimal digits: decimal
        {R"("0xff0000")", true, "00FF0000", ""},
        {R"("")", true, "00000000", ""},
        {R"("1FFFFFFFF")", true, "00000000", "Unknown color [1FFFFFFFF]"},
        {R"({"Red": 300})", true, "FF2C0000", ""},
        {R"({})", true, "FF000000", ""},
        {R"({"Alpha": 0, "Blue": 255, "Green": null})", true, "000000FF", ""},
        {R"("Accent")", true, "FF184F91", ""},
        {R"("Chain")", true, "00000000", "Unknown color [Accent]"},   // one level of presets only
        {R"("Object")", true, "FF010000", ""},
        {R"("Nothing")", true, "00000000", "Unknown color [Nothing]"},   // a null preset is left out
        {R"("Number")", false, "", "A colour is a name, a number as text or an object, not 5"},
        {R"(5)", false, "", "A colour is a name, a number as text or an object, not 5"},
        {R"(true)", false, "", "A colour is a name, a number as text or an object, not true"},
        {R"(["white"])", false, "", "A colour is a name, a number as text or an object, not [\"white\"]"},
        {R"({"Red": -1})", false, "", "Colour component Red wants an unsigned number, not -1"},
        {R"({"Red": "1"})", false, "", "Colour component Red wants an unsigned number, not \"1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Magenta, FFFF00FF, is not the expected result of a usable row, so it tells an untouched
        // colour from a written one.
        Color color = kz_widgets::palette::magenta;
        EXPECT_EQ(c.usable, builder.parseColor(parse(c.value), color));
        EXPECT_EQ(c.usable ? c.argb : "FFFF00FF", hex(color));
        EXPECT_EQ(*c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}, newErrors());
    }

    // A colour key: an unusable value leaves the default, a usable one is set.
    Tolvane::SmartPtr<Widget> kept = build(R"({"Type": "FillWidget", "BackgroundColor": 17})");
    Tolvane::SmartPtr<Widget> set = build(R"({"Type": "FillWidget", "BackgroundColor": "kezblue"})");
    ASSERT_TRUE(kept && set);
    // The default is read from a fresh FillWidget instead of being spelled out, so the check holds
    // if that default changes.
    EXPECT_EQ(hex(FillWidget(RectSizeI{1, 1}).getFillColor()), hex(static_cast<FillWidget&>(*kept).getFillColor()));
    EXPECT_EQ("FF184F91", hex(static_cast<FillWidget&>(*set).getFillColor()));
}

// The keys of the filled widgets and panels, and through the panel the "Widgets" list that
// containers share.
TEST_F(KZWidgetBuilderTest, FillAndPanelKeys)
{
    Tolvane::SmartPtr<Widget> fill =
        build(R"({"Type": "FillWidget", "Name": "f", "BackgroundColor": "blue1", "AllowBlending": false})");
    ASSERT_TRUE(fill);
    EXPECT_EQ("f", fill->getName());   // the Widget keys come first
    EXPECT_EQ("FF213CA1", hex(static_cast<FillWidget&>(*fill).getFillColor()));
    EXPECT_FALSE(static_cast<FillWidget&>(*fill).isBlendingAllowed());

    // Green 128 is 0x80; red and blue are missing and become 0, and alpha becomes FF, hence
    // FF008000. The middle element of the list has no "Type" and is there to be refused between
    // two good ones.
    Tolvane::SmartPtr<Widget> panel = build(R"({"Type": "SolidFillPanel", "FillColor": {"Green": 128},
        "Widgets": [{"Type": "Widget", "Name": "a"}, {"Name": "no type"}, {"Type": "Icon", "Name": "b"}]})");
    ASSERT_TRUE(panel);
    EXPECT_EQ("FF008000", hex(static_cast<SolidFillPanel&>(*panel).getFillColor()));
    // the element that builds nothing is left out, its siblings are built
    EXPECT_EQ("a b", names(static_cast<Container&>(*panel)));
    EXPECT_EQ(std::vector<std::string>{"Widget definition missing Type specifier"}, newErrors());

    // An object where the list should be. The container itself is still built, without children,
    // and two errors come in this order: one for the value that is no array and one for the
    // container whose list failed.
    Tolvane::SmartPtr<Widget> notAnArray = build(R"({"Type": "Container", "Widgets": {"Type": "Widget"}})");
    ASSERT_TRUE(notAnArray);
    EXPECT_EQ(nullptr, static_cast<Container&>(*notAnArray).getFirstWidget());
    EXPECT_EQ((std::vector<std::string>{"Widget array expected, but Json type was not array...",
                                        "Failed to parse Widgets list for container!"}),
              newErrors());

    // The background image is named now and decoded when the panel gets a buffer.
    Tolvane::SmartPtr<Widget> background = build(
        R"({"Type": "ImageBackgroundPanel", "Width": 1920, "Height": 1080, "BackgroundFormat": "PNG", "BackgroundImage": "bg.png"})");
    ASSERT_TRUE(background);
    // Giving the panel a buffer is the step that makes it load its picture, so the image is looked
    // at after this call. The decoder's script then tells with which type it was asked, which
    // shows that "BackgroundFormat" got through.
    background->setBuffer(newWindowBuffer());
    EXPECT_NE(nullptr, static_cast<ImageBackgroundPanel&>(*background).getImage());
    EXPECT_EQ(pavo_rendering::IImageDecoder::kImageTypePNG, CountingDecoder::script().lastType);
}

// The two sides of a pair come from nested definitions, built like any other widget and then
// handed to the pair.
TEST_F(KZWidgetBuilderTest, SelectionPairKeysBuildBothSides)
{
    Tolvane::SmartPtr<Widget> built = build(R"({"Type": "SelectionPair", "Name": "row1",
        "ForegroundWidget": {"Type": "Icon", "Width": 10},
        "BackgroundWidget": {"Type": "FillWidget", "BackgroundColor": "white"}})");
    ASSERT_TRUE(built);
    SelectionPair& pair = static_cast<SelectionPair&>(*built);
    ASSERT_TRUE(pair.getForeground() && pair.getBackground());
    EXPECT_EQ(typeid(Icon), typeid(*pair.getForeground()));
    // The foreground's definition has no "Name". The name seen here is made from the pair's own,
    // "row1", and the side, so the pair must have its name by the time it is read.
    EXPECT_EQ("row1:Foreground", pair.getForeground()->getName());
    EXPECT_EQ("FFEBEBEB", hex(static_cast<FillWidget*>(pair.getBackground())->getFillColor()));
    // held by the pair and its child lists only: the builder kept nothing
    EXPECT_EQ(3, pair.getForeground()->getRefCount());

    // A side that cannot be built does not stop the pair: it comes back with a null foreground and
    // the one error for the unknown type.
    Tolvane::SmartPtr<Widget> none = build(R"({"Type": "SelectionPair", "ForegroundWidget": {"Type": "Nope"}})");
    ASSERT_TRUE(none);
    EXPECT_EQ(nullptr, static_cast<SelectionPair&>(*none).getForeground());
    EXPECT_EQ(std::vector<std::string>{"Unrecognised widget type: \"Nope\""}, newErrors());
}

// Calls the text key group directly on a label, without a whole widget definition around it. A row
// says which parts of the state line change, and the test works out the full expected line from
// the defaults.
TEST_F(KZWidgetBuilderTest, TextKeysReachTheTextRenderer)
{
    // Taken from an untouched label with the same arguments as the labels below, so the rows state
    // differences and need no change when a default does.
    const std::string defaults = textState(*Tolvane::SmartPtr<TextLabel>(new TextLabel("t", RectSizeI{1, 1}, PointI{0, 0})));
    struct Case {
        const char* keys;
        const char* state;   // "" for the defaults
    };
    // A font name that is not a preset is passed on as a path: "Title" becomes ui/Title.otf and
    // "fonts/other.ttf" stays as it is. Alignment names are compared with case, so "top" and
    // "left" fall back to Center and Left. The Named template gives the colour white, FFEBEBEB,
    // and a null "FontColor" in the definition hides it, which leaves the default.
    const Case cases[] = {
        {"{}", ""},
        {R"({"Text": "Hello"})", "label=|| text=Hello"},
        // no string table here: the label resolves to the missing-string text
        {R"({"Label": "Common.Yes", "PreLabel": "<", "PostLabel": ">"})", "label=Common.Yes|<|> text=<NO_STRING>"},
        {R"({"Label": "Common.Yes"})", "label=Common.Yes|| text=NO_STRING"},
        {R"({"Label": "Common.Yes", "Text": "ignored"})", "label=Common.Yes|| text=NO_STRING"},   // Label wins
        {R"({"FontStyle": "Title"})", "font=ui/Title.otf"},
        {R"({"FontStyle": "fonts/other.ttf"})", "font=fonts/other.ttf"},
        {R"({"FontStyle": 12})", "font= "},   // logged, the setter still called with no name
        {R"({"FontColor": "lightblue"})", "color=FF8DC9E1"},
        {R"({"FontSize": 28})", "size=28"},
        {R"({"WordWrap": true})", "wrap=1"},
        {R"({"VAlign": "Top", "HAlign": "Right"})", "align=02"},
        {R"({"VAlign": "Bottom", "HAlign": "Center"})", "align=21"},
        {R"({"VAlign": "top", "HAlign": "left"})", "align=10"},   // unknown: Center and Left, warned
        {R"({"LeftMargin": 1, "RightMargin": 2, "TopMargin": -3, "BottomMargin": 4})", "margins=1,2,-3,4"},
        {R"({"Template": "Named"})", "color=FFEBEBEB"},
        {R"({"Template": "Named", "FontColor": null})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // A new label for a row, so what one row sets is not found again by the next.
        Tolvane::SmartPtr<TextLabel> label(new TextLabel("t", RectSizeI{1, 1}, PointI{0, 0}));
        const Json::Value definition = parse(c.keys);
        // The template's members are looked up here and passed beside the definition, because the
        // key group takes both and does not search for a template on its own in this call.
        builder.parsePropertiesTextRenderer(label.get(), definition, builder.getTemplateParams(definition));
        // Each row names the part that changed; the rest stays at its default.
        std::string expected = defaults;
        std::string changes = c.state;
        // Takes the parts off the row one by one. "label=Common.Yes|<|> text=<NO_STRING>" gives
        // "label=Common.Yes|<|>" in the first round and "text=<NO_STRING>" in the second, and
        // after that nothing is left.
        while (!changes.empty()) {
            // The blank is searched for after the equals sign. Without one the part reaches to the
            // end of the row, and substr with npos takes just that.
            const size_t end = changes.find(' ', changes.find('=') + 1);
            std::string change = changes.substr(0, end);
            changes = end == std::string::npos ? "" : changes.substr(end + 1);
            const std::string key = change.substr(0, change.find('=') + 1);
            const size_t at = expected.find(key);
            // A row whose part name is misspelt stops here, before replace is called with a
            // position that does not exist.
            ASSERT_NE(std::string::npos, at) << key;
            const size_t stop = expected.find(' ', at);
            // Replaces the default part up to the next blank. The margins are the last part of the
            // line and have no blank after them, so they are replaced to the end.
            expected.replace(at, stop == std::string::npos ? std::string::npos : stop - at, change);
        }
        EXPECT_EQ(expected, textState(*label));
    }
    // These values are warnings, which is why the error list after this loop is empty although
    // three of the rows held something the builder could not use.
    for (const char* warning : {"Expected string for font definition, not [12]",
                                "INVALID VERTICAL ALIGNMENT STRING [top]! Using default alignment: Center",
                                "INVALID HORIZONTAL ALIGNMENT STRING [left]! Using default alignment: Left"})
        EXPECT_TRUE(logged(2, warning)) << warning;
    EXPECT_EQ(std::vector<std::string>{}, newErrors());
}

// One icon with the whole set of image, stretch and activation keys, then the image pairs and
// stretch pairs one by one, and last the scaling of an offset icon. A format and its file name
// form a pair, and one without the other is an error.
TEST_F(KZWidgetBuilderTest, IconKeysAndImagePairs)
{
    // The list of secondary images has a good pair, half a pair, a number and another good pair.
    // With the main picture that makes 1 + 2 = 3 images; the half pair is logged and the number
    // passes without a message, so one error is expected in all.
    Tolvane::SmartPtr<Widget> built = build(R"({"Type": "ActivationIcon", "Width": 32, "Height": 32,
        "ImageFormat": "PNG", "Image": "a.png", "HighlightImageFormat": "PNG", "HighlightImage": "b.png",
        "DisabledImageFormat": "PNG", "DisabledImage": "c.png", "Stretch3PartType": "Horizontal",
        "Stretch3PartEdgeWidth": 6, "IsFadeOverlay": true,
        "SecondaryImages": [{"ImageFormat": "PNG", "Image": "d.png"}, {"ImageFormat": "PNG"}, 3,
                            {"ImageFormat": "PNG", "Image": "e.png"}],
        "CurrentImageNum": 2, "IsActive": true, "DoGlowRescale": true})");
    ASSERT_TRUE(built);
    ActivationIcon& icon = static_cast<ActivationIcon&>(*built);
    // Asking for the same name and type gives the buffer in the icon cache. Comparing pointers
    // shows that the icon holds the picture of this very file, where a check for non-null would
    // not tell a.png from b.png.
    EXPECT_EQ(Icon::getIconBuff("a.png", pavo_rendering::IImageDecoder::kImageTypePNG), icon.getImage());
    EXPECT_EQ(Icon::getIconBuff("b.png", pavo_rendering::IImageDecoder::kImageTypePNG), icon.getHighlightImage());
    EXPECT_EQ(Icon::getIconBuff("c.png", pavo_rendering::IImageDecoder::kImageTypePNG), icon.getDisabledImage());
    EXPECT_NE(0u, icon.get3PartStretchMode());
    EXPECT_EQ(6, icon.get3PartStretchWidth());
    EXPECT_TRUE(icon.isFadeOverlay());
    EXPECT_EQ(3u, icon.getTotalNumImages());   // d and e; the half pair and the number add nothing
    EXPECT_TRUE(icon.isActive());
    EXPECT_TRUE(icon.isGlowRescaled());
    EXPECT_EQ(64, icon.getWidth());            // glow rescale doubles the geometry
    EXPECT_EQ(std::vector<std::string>{"Both #ImageFormat and #Image are required"}, newErrors());

    struct Case {
        const char* keys;
        bool loaded;
        const char* error;   // "" for none
    };
    // The format names are compared with a fixed set: "PNG" and "MPG" load the file here, "JPG" is
    // unrecognised. The stretch keys are a pair of their own; a width without a type is an error,
    // and so is a type other than Horizontal or Vertical. None of these rows stops the icon from
    // being built.
    const Case cases[] = {
        {R"("ImageFormat": "PNG", "Image": "a.png")", true, ""},
        {R"("ImageFormat": "MPG", "Image": "a.png")", true, ""},
        {R"("ImageFormat": "PNG", "Image": "")", false, ""},
        {R"("ImageFormat": "", "Image": "a.png")", false, ""},
        {R"("ImageFormat": "JPG", "Image": "a.png")", false, "Unrecognised image format: \"JPG\""},
        {R"("ImageFormat": "PNG")", false, "Both #ImageFormat and #Image are required"},
        {R"("Image": "a.png")", false, "Both #ImageFormat and #Image are required"},
        {R"("HighlightImage": "b.png")", false, "Both #HighlightImageFormat and #HighlightImage are required"},
        {R"("ImageFormat": "PNG", "Image": 3)", false, "Key [Image] wants a string, not 3: left out"},
        {R"("Stretch3PartType": "Vertical", "Stretch3PartEdgeWidth": 4)", false, ""},
        {R"("Stretch3PartType": "Diagonal", "Stretch3PartEdgeWidth": 4)", false,
         "Unrecognised icon Stretch3PartType value: \"Diagonal\""},
        {R"("Stretch3PartType": "", "Stretch3PartEdgeWidth": 4)", false, ""},
        {R"("Stretch3PartEdgeWidth": 4)", false, "Both Stretch3PartType and Stretch3PartEdgeWidth are required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Several rows name a.png. Emptying the cache makes a row load the picture itself instead
        // of finding the one from the row before.
        Icon::clearAllCachedImages();
        Tolvane::SmartPtr<Widget> widget = build(std::string(R"({"Type": "Icon", )") + c.keys + "}");
        ASSERT_TRUE(widget);
        EXPECT_EQ(c.loaded, static_cast<Icon&>(*widget).getImage() != nullptr);
        EXPECT_EQ(*c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}, newErrors());
    }
    // "Vertical" stretches along the other axis from "Horizontal".
    Tolvane::SmartPtr<Widget> vertical = build(R"({"Type": "Icon", "Stretch3PartType": "Vertical", "Stretch3PartEdgeWidth": 4})");
    Tolvane::SmartPtr<Widget> horizontal = build(R"({"Type": "Icon", "Stretch3PartType": "Horizontal", "Stretch3PartEdgeWidth": 4})");
    Tolvane::SmartPtr<Icon> reference(new Icon(RectSizeI{0, 0}));
    // false is the vertical stretch and true the horizontal one. The reference icon is set by hand
    // to the one and then the other, so the test compares modes without knowing the numbers behind
    // them.
    reference->enable3PartStretch(false, 4);
    EXPECT_EQ(reference->get3PartStretchMode(), static_cast<Icon&>(*vertical).get3PartStretchMode());
    reference->enable3PartStretch(true, 4);
    EXPECT_EQ(reference->get3PartStretchMode(), static_cast<Icon&>(*horizontal).get3PartStretchMode());

    // The X scale of 0.5 turns the width of 40 into 20 and moves the left edge by half the
    // difference, from 100 to 110. The Y scale of 1e300 is a valid double but far above the
    // largest float, about 3.4e38, so it is left out and the height stays 20.
    Tolvane::SmartPtr<Widget> offset =
        build(R"({"Type": "OffsetIcon", "X": 100, "Width": 40, "Height": 20, "ScaleModifierX": 0.5, "ScaleModifierY": 1e300})");
    ASSERT_TRUE(offset);
    EXPECT_EQ(20, offset->getWidth());   // halved around its middle
    EXPECT_EQ(110, offset->getParentOrigin().x);
    EXPECT_EQ(20, offset->getHeight());  // a number beyond float range is refused
    EXPECT_EQ(std::vector<std::string>{"Key [ScaleModifierY] wants a number of float range, not 1e+300: left out"},
              newErrors());
}

// A value of the wrong type costs its own property and nothing else. The type is MultiImageIcon
// because CurrentImageNum and SecondaryImages are among the keys tried.
TEST_F(KZWidgetBuilderTest, ValuesOfTheWrongTypeSkipOnlyTheirProperty)
{
    struct Case {
        const char* keys;
        const char* error;
    };
    // The messages end in two ways. The geometry keys X and Width fall back to 0 when unusable, as
    // the widget needs some geometry to be created, and the others are left out, so the property
    // keeps its default. 3000000000 is a whole number but above 2147483647. A bad member inside
    // VisibleRect is reported under its own name, X.
    const Case cases[] = {
        {R"("Name": 5)", "Key [Name] wants a string, not 5: left out"},
        {R"("IsSelected": "yes")", "Key [IsSelected] wants a bool, not a JSON string: left out"},
        {R"("IsHidden": [true])", "Key [IsHidden] wants a bool, not a JSON array: left out"},
        {R"("X": "4", "Y": 2)", "Key [X] wants a 32-bit integer, not \"4\": 0 used"},
        {R"("Width": 3000000000)", "Key [Width] wants a 32-bit integer, not 3000000000: 0 used"},
        {R"("VisibleRect": [1, 2, 3, 4])", "Key [VisibleRect] wants a rectangle object, not [1,2,3,4]: left out"},
        {R"("VisibleRect": {"X": {}})", "Key [X] wants a 32-bit integer, not {}: left out"},
        {R"("EnableCropping": {})", "Key [EnableCropping] wants a bool, not a JSON object: left out"},
        {R"("CurrentImageNum": -1)", "Key [CurrentImageNum] wants an unsigned 32-bit integer, not -1: left out"},
        {R"("SecondaryImages": {"Image": "a.png"})",
         "SecondaryImages wants an array of images, not {\"Image\":\"a.png\"}: left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The keys around the bad one still apply.
        Tolvane::SmartPtr<Widget> widget =
            build(std::string(R"({"Type": "MultiImageIcon", "IsDisabled": true, )") + c.keys + R"(, "ProtectScaledArea": true})");
        ASSERT_TRUE(widget);
        // Two Widget keys that stand before and after the bad one in the text. Both must have
        // reached the widget.
        EXPECT_FALSE(widget->isEnabled());
        EXPECT_TRUE(widget->isProtectScaledArea());
        const std::vector<std::string> errors = newErrors();
        ASSERT_FALSE(errors.empty());
        // The first error is compared, so a row may log more after it without failing.
        EXPECT_EQ(c.error, errors.front());
    }
}

// Checks the nesting bound from both sides: a description that just reaches it is built whole, and
// one level more loses its innermost widget.
TEST_F(KZWidgetBuilderTest, NestingIsBounded)
{
    // Containers nested one in the other, the innermost a named widget.
    auto nested = [](int depth) {
        // The depth includes the leaf: nested(1) is the leaf alone, and nested(3) is a container
        // in a container with the leaf inside. The value is put together in memory because
        // jsoncpp's text reader has a depth limit of its own, 1000 by default, which the 5000
        // levels below would pass.
        Json::Value inner;
        inner["Type"] = "Widget";
        inner["Name"] = "leaf";
        for (int i = 1; i < depth; ++i) {
            Json::Value outer;
            outer["Type"] = "Container";
            // Moving keeps the cost of a level constant. Copying the value built so far would make
            // the work for 5000 levels grow with the square of the depth.
            outer["Widgets"].append(std::move(inner));
            // `inner` was moved from, and the swap gives it the container just made, ready to be
            // wrapped again.
            inner.swap(outer);
        }
        return inner;
    };
    // The bound is 32, so this is 31 containers and the leaf. In the next case there are 32
    // containers, and the leaf would be the thirty-third level.
    Tolvane::SmartPtr<Widget> deepest = builder.parseWidget(nested(KZWidgetBuilder::kMaxNesting));
    ASSERT_TRUE(deepest);
    EXPECT_NE(nullptr, static_cast<Container&>(*deepest).findWidget("leaf"));
    EXPECT_EQ(std::vector<std::string>{}, newErrors());

    Tolvane::SmartPtr<Widget> tooDeep = builder.parseWidget(nested(KZWidgetBuilder::kMaxNesting + 1));
    ASSERT_TRUE(tooDeep);   // built down to the bound, the part below it left out
    EXPECT_EQ(nullptr, static_cast<Container&>(*tooDeep).findWidget("leaf"));
    EXPECT_EQ(std::vector<std::string>{"Widget definitions nested deeper than 32: this one is not built"},
              newErrors());

    Tolvane::SmartPtr<Widget> huge = builder.parseWidget(nested(5000));
    ASSERT_TRUE(huge);
    EXPECT_EQ(1u, newErrors().size());   // refused once, where the bound was crossed
}

// Registers provider documents, then looks up screens and OSDs in the stored one. The lookups
// depend on the table before them: after it "CC" is the one provider the builder knows.
TEST_F(KZWidgetBuilderTest, ProviderDocumentsAndTheirLookups)
{
    // The entry to find comes first, followed by an object without a name, a number, a second
    // "Main" and a lower-case "main". The "Which" numbers tell the two equal names apart.
    const Json::Value document = parse(R"({"ProviderName": "CC", "ProviderDefinition": {
        "Screens": [{"ScreenName": "Main", "Which": 1}, {"NoName": 1}, 7, {"ScreenName": "Main", "Which": 2},
                    {"ScreenName": "main"}],
        "OSDs": [{"Name": "Toggle", "Which": 3}],
        "Kept": true}})");
    struct Registration {
        const char* name;
        // A null stands for the `document` above; the other rows bring their own small text.
        const char* document;
        bool stored;
        const char* error;
    };
    // The document must carry the name it is registered under. A missing name reads as empty,
    // hence the "[]" in the third row's message. In the last row the array has no name either, but
    // it is registered under the empty name, so the two match and the next check, for the
    // definition itself, is the one that fails.
    const Registration registrations[] = {
        {"CC", nullptr, true, ""},
        {"Dolby", nullptr, false, "Provider definition mismatch! Provider [Dolby] registering definition for provider [CC]"},
        {"X", R"({"ProviderDefinition": {}})", false, "Provider definition mismatch! Provider [X] registering definition for provider []"},
        {"X", R"({"ProviderName": "X"})", false, "ProviderDefinition not defined for Provider [X]"},
        {"X", R"({"ProviderName": "X", "ProviderDefinition": null})", false, "ProviderDefinition is NULL for Provider [X]"},
        {"X", R"({"ProviderName": "X", "ProviderDefinition": [1]})", false,
         "ProviderDefinition of Provider [X] is a JSON array, not an object: not registered"},
        {"", R"([1])", false, "ProviderDefinition not defined for Provider []"},
    };
    for (const Registration& r : registrations) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.stored, builder.registerProvider(r.name, r.document ? parse(r.document) : document));
        EXPECT_EQ(*r.error ? std::vector<std::string>{r.error} : std::vector<std::string>{}, newErrors());
    }

    // The first of equal names, compared exactly; entries without one are reported.
    EXPECT_EQ(1, builder.getScreenDefinition("CC", "Main")["Which"].asInt());
    // "Main" is the first entry, so the search ended before it reached the two entries without a
    // name, and nothing was logged.
    EXPECT_EQ((std::vector<std::string>{}), newErrors());
    // A search that finds nothing walks the whole list and reports entries 1 and 2 on its way,
    // before the error for the name itself. Entry 4, "main", is passed over because case counts.
    EXPECT_TRUE(builder.getScreenDefinition("CC", "Other").isNull());
    EXPECT_EQ((std::vector<std::string>{"Screen 1 in Provider \"CC\" has no ScreenName defined!",
                                        "Screen 2 in Provider \"CC\" has no ScreenName defined!",
                                        "Couldn't find screen with name \"Other\" for Provider \"CC\""}),
              newErrors());
    // OSD entries of a registered document carry their name under "Name", the screens under
    // "ScreenName".
    EXPECT_EQ(3, builder.getOsdDefinition("CC", "Toggle")["Which"].asInt());
    // Dolby was refused in the table above, so its lookup fails at the provider and does not get
    // as far as a screen.
    EXPECT_TRUE(builder.getScreenDefinition("Dolby", "Main").isNull());
    EXPECT_TRUE(builder.getOsdDefinition("CC", "Other").isNull());
    EXPECT_EQ((std::vector<std::string>{"Provider [Dolby] not registered with KZWidgetBuilder",
                                        "Couldn't find osd with name \"Other\" for Provider \"CC\""}),
              newErrors());

    // A definition handed out is a copy; registering again replaces the stored one.
    const Json::Value held = builder.getScreenDefinition("CC", "Main");
    // The new document replaces the old one as a whole and is not merged with it. Its "Screens" is
    // a number and it has no "OSDs", which gives the two different errors checked below: one for
    // the wrong type and one for the missing list.
    EXPECT_TRUE(builder.registerProvider("CC", parse(R"({"ProviderName": "CC", "ProviderDefinition": {"Screens": 3}})")));
    // `held` still has the value 1 from the first document, although that document is gone from
    // the builder.
    EXPECT_EQ(1, held["Which"].asInt());
    EXPECT_TRUE(builder.getScreenDefinition("CC", "Main").isNull());
    EXPECT_TRUE(builder.getOsdDefinition("CC", "Toggle").isNull());
    EXPECT_EQ((std::vector<std::string>{"Screen array expected, but Json type was not array...",
                                        "Provider [CC] has no OSDs defined"}),
              newErrors());
}

// The calls that take a whole document instead of a registered provider's name. Here the lists
// stand at the top level beside "ProviderName", and screens are found by "Name".
TEST_F(KZWidgetBuilderTest, WholeDocumentForms)
{
    const Json::Value document = parse(R"({"ProviderName": "Info",
        "Screens": [{"Name": "Main", "Widgets": [{"Type": "Widget", "Name": "title"}]}],
        "OSDs": [{"NoName": 0}, {"Name": "Note", "Width": 400, "Height": 100, "Widgets": [{"Type": "Icon", "Name": "i"}]}],
        "WidgetParams": [{"Name": "Row", "Type": "Widget", "IsSelected": true}]})");

    Tolvane::SmartPtr<ImageBackgroundPanel> panel(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    // Adds the screen's widgets to a panel the caller has made, and reports a failure through the
    // log since it returns nothing.
    builder.generateScreen(panel.get(), document, "Main");
    EXPECT_NE(nullptr, panel->findWidget("title"));

    // An OSD's panel is made by the builder and sized from the entry, 400 x 100 here. The entry
    // before it has no name and is reported as number 0 while the search goes on to "Note".
    Tolvane::SmartPtr<ImageBackgroundPanel> osd(builder.generateOsd(document, "Note"));
    ASSERT_TRUE(osd);
    EXPECT_EQ(400, osd->getWidth());
    EXPECT_NE(nullptr, osd->findWidget("i"));
    EXPECT_EQ(std::vector<std::string>{"OSD 0 in Provider \"Info\" has no name defined!"}, newErrors());

    EXPECT_TRUE(builder.getWidgetParam(document, "Row")["IsSelected"].asBool());

    struct Case {
        std::function<bool()> run;   // true when something came back
        const char* error;
    };
    // The lambdas turn the different results, a pointer or a JSON value, into one bool. They
    // capture by reference, so `panel` and `document` have to outlive the table, which they do in
    // this test.
    const Case cases[] = {
        {[&] { return builder.generateOsd(parse(R"({"OSDs": []})"), "Note") != nullptr; }, "No ProviderName defined!"},
        {[&] { return !builder.getWidgetParam(parse(R"({"ProviderName": "P"})"), "Row").isNull(); },
         "No Widget params defined for provider \"P\""},
        {[&] { return builder.generateOsd(parse(R"({"ProviderName": "P", "OSDs": {}})"), "Note") != nullptr; },
         "OSD array expected, but Json type was not array..."},
        {[&] { return builder.generateOsd(document, "Other") != nullptr; },
         "Couldn't find OSD with name \"Other\" for Provider \"Info\""},
        {[&] { return !builder.getWidgetParam(document, "Other").isNull(); },
         "Couldn't find Widget param with name \"Other\" for Provider \"Info\""},
        {[&] {
             // generateScreen has no result to look at. The false satisfies the shared check
             // below, and the row is decided by its error.
             builder.generateScreen(panel.get(), document, "Other");
             return false;
         },
         "Couldn't find screen with name \"Other\" for Provider \"Info\""},
        {[&] {
             builder.generateScreen(panel.get(), parse(R"({"ProviderName": "P"})"), "Main");
             return false;
         },
         "No Screens defined for provider \"P\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_FALSE(c.run());
        const std::vector<std::string> errors = newErrors();
        ASSERT_FALSE(errors.empty());
        // The last error is the outcome of the call. A search may log others first: looking for
        // the OSD "Other" reports the nameless entry 0 before it gives up.
        EXPECT_EQ(c.error, errors.back());
    }
}

// Applies definitions to a widget that exists. The "Type" must name the widget's class or one of
// its bases, or else nothing is applied, not even the name.
TEST_F(KZWidgetBuilderTest, ApplyingToAnExistingWidgetChecksItsClass)
{
    // One icon goes through the whole table, so the rows build on each other and their order
    // matters.
    Tolvane::SmartPtr<Icon> icon(new Icon(RectSizeI{10, 10}));
    icon->setName("mark");
    struct Case {
        const char* definition;
        const char* name;    // the icon's name afterwards
        const char* error;   // "" for none
    };
    // Widget is a base of Icon and is accepted; FillWidget and MultiImageIcon are not and are
    // refused. From the third row on the name stays "fromTemplate", which shows that the refused
    // definitions did not get as far as their "Name". ScrollBar can be built from a definition but
    // is not among the types that can be applied, and a missing type is reported as an empty one.
    const Case cases[] = {
        {R"({"Type": "Widget", "Name": "w"})", "w", ""},
        {R"({"Type": "Icon", "Name": "i", "IsFadeOverlay": true})", "i", ""},
        {R"({"Type": "Icon", "Template": "Named"})", "fromTemplate", ""},
        {R"({"Type": "FillWidget", "Name": "x"})", "fromTemplate",
         "Json Type/Supplied Widget Type mismatch. Widget [fromTemplate] is not a FillWidget"},
        {R"({"Type": "MultiImageIcon", "Name": "x"})", "fromTemplate",
         "Json Type/Supplied Widget Type mismatch. Widget [fromTemplate] is not a MultiImageIcon"},
        {R"({"Type": "ScrollBar", "Name": "x"})", "fromTemplate",
         "Unrecognised widget type: [ScrollBar], cannot apply params to widget [fromTemplate]"},
        {R"({"Name": "x"})", "fromTemplate",
         "Unrecognised widget type: [], cannot apply params to widget [fromTemplate]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        builder.applyWidgetParams(icon.get(), parse(c.definition));
        EXPECT_EQ(c.name, icon->getName());
        EXPECT_EQ(*c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}, newErrors());
    }
    // Set by the second row and still there after the third, so applying a definition changes the
    // keys it has and does not reset the others.
    EXPECT_TRUE(icon->isFadeOverlay());
    EXPECT_FALSE(icon->isExposed());   // from the template's IsHidden

    // A derived class takes its bases' keys; the container keeps its children and gains more.
    Tolvane::SmartPtr<Widget> pair = build(R"({"Type": "SelectionPair", "Widgets": [{"Type": "Widget", "Name": "a"}]})");
    // "Container" names a base of SelectionPair, so its keys apply. The child "a" from the first
    // description stays, and "b" is added behind it.
    builder.applyWidgetParams(pair.get(), parse(R"({"Type": "Container", "Widgets": [{"Type": "Widget", "Name": "b"}]})"));
    EXPECT_EQ("a b", names(static_cast<Container&>(*pair)));

    // A null widget is logged and the call returns; there is nothing it could apply to.
    builder.applyWidgetParams(nullptr, parse(R"({"Type": "Widget"})"));
    EXPECT_EQ(std::vector<std::string>{"Cannot apply params to NULL widget!"}, newErrors());
}

// A button takes the keys of an icon, of the text group and its own. A pair button combines the
// text keys with those of a selection pair.
TEST_F(KZWidgetBuilderTest, ButtonKeysReachIconTextAndButton)
{
    installAssets();   // the buttons' glow image
    newErrors();
    Tolvane::SmartPtr<Widget> built = build(R"({"Type": "Button", "Name": "ok", "Width": 240, "Height": 64,
        "ImageFormat": "PNG", "Image": "a.png", "Label": "Common.OK", "FontSize": 30, "HAlign": "Center",
        "HighlightFontColor": "primaryhighlight", "DisabledFontColor": "kezgray1", "GlowRadius": 12})");
    ASSERT_TRUE(built);
    Button& button = static_cast<Button&>(*built);
    EXPECT_EQ("ok", button.getName());
    EXPECT_NE(nullptr, button.getImage());
    std::string label, pre, post;
    button.getLabelAttributes(label, pre, post);
    EXPECT_EQ("Common.OK", label);
    EXPECT_EQ(30u, button.getFontSize());
    EXPECT_EQ(TextRenderer::HAlignType::Center, button.getHorizontalAlign());
    Color color{};
    // The getter says whether a colour was set and writes it into its argument, so the result is
    // checked before the value is compared.
    ASSERT_TRUE(button.getHighlightFontColor(color));
    EXPECT_EQ("FFE5A006", hex(color));
    ASSERT_TRUE(button.getDisabledFontColor(color));
    EXPECT_EQ("FF757575", hex(color));
    EXPECT_EQ(12u, button.getGlowRadius());

    // A pair button: its text keys, then a selection pair's.
    Tolvane::SmartPtr<Widget> pairBuilt = build(R"({"Type": "PairButton", "Name": "row", "Text": "Auto",
        "FontColor": "white", "ForegroundWidget": {"Type": "Icon"}, "Widgets": [{"Type": "Widget", "Name": "extra"}]})");
    ASSERT_TRUE(pairBuilt);
    PairButton& pair = static_cast<PairButton&>(*pairBuilt);
    std::wstring text;
    pair.getText(text);
    EXPECT_EQ(L"Auto", text);
    EXPECT_EQ("FFEBEBEB", hex(pair.getFontColor()));
    ASSERT_NE(nullptr, pair.getForeground());
    // The name is again made from the owner's and the side, now with a PairButton as the owner, so
    // the pair's keys work the same way in the derived class.
    EXPECT_EQ("row:Foreground", pair.getForeground()->getName());
    EXPECT_NE(nullptr, pair.findWidget("extra"));
    EXPECT_EQ(std::vector<std::string>{}, newErrors());
}

// First the grid keys in a table, where a row states the cells that result and the exact list of
// errors, then the keys for spacing, focus and collapsing on a dynamic grid, and last the
// direction names.
TEST_F(KZWidgetBuilderTest, GridKeys)
{
    // The cells of a grid of named widgets, row by row, with their types.
    auto cells = [](GridContainer& grid) {
        std::string text;
        for (uint32_t r = 0; r < grid.getRowCount(); ++r)
            for (uint32_t c = 0; c < grid.getColumnCount(); ++c) {
                // A place without a widget is shown as "-". A clone called "c:0-1" is cut at the
                // colon to "c", while the name of a replaced cell has no colon and is kept whole,
                // as substr with npos takes the full text.
                Widget* cell = grid.getWidgetAtRowColumn(r, c);
                // a cloned cell is named after the template and its place ("c:0-1")
                const std::string name = cell ? cell->getName().substr(0, cell->getName().find(':')) : "-";
                // The exact class is compared, so "/icon" marks a cell that was replaced by an
                // Icon and not one that was merely renamed.
                text += (text.empty() ? "" : " ") + name + (cell && typeid(*cell) == typeid(Icon) ? "/icon" : "");
            }
        return text;
    };
    struct Case {
        const char* keys;
        const char* cells;
        std::vector<std::string> errors;
    };
    // Goes in front of the row's own keys. jsoncpp keeps the last of two equal keys by default, so
    // the row with "CloneWidget": null replaces this cell by a null and is treated as a grid
    // without one.
    const std::string cell = R"("CloneWidget": {"Type": "Widget", "Name": "c", "Width": 100, "Height": 40})";
    // Missing "Columns" and unusable "Columns" give different errors, but both leave the grid
    // without cells. ReplaceWidgets puts new widgets in place; an empty object skips its place, so
    // in the 2 x 2 row "a" and "b" land on the diagonal. A replacement that cannot be built leaves
    // the clone there. GridParams changes the clones that exist, and its class check names them
    // with their place, "c:0-0". CloneColumns adds columns to the finished grid. A focus needs
    // both halves and a place inside the grid.
    const Case cases[] = {
        {R"("Rows": 2, "Columns": 2)", "c c c c", {}},
        {R"("Rows": 3, "Columns": 2, "CloneWidget": null)", "",
         {"GridContainer is missing CloneWidget param and definition!",
          "initGrid must have been initalized at least before it can be called without a valid widget argument"}},
        {R"("Rows": 3)", "", {"GridContainer not inited, both Rows and Columns must be defined"}},
        {R"("Rows": 2, "Columns": -2)", "", {"Key [Columns] wants an unsigned 32-bit integer, not -2: left out"}},
        {R"("Rows": 2, "Columns": 2, "ReplaceWidgets": [[{"Type": "Icon", "Name": "a"}], [{}, {"Type": "Icon", "Name": "b"}]])",
         "a/icon c c b/icon", {}},
        {R"("Rows": 1, "Columns": 1, "ReplaceWidgets": [[{"Type": "Nope"}, {"Type": "Icon"}], 5])", "c",
         {"Unrecognised widget type: \"Nope\"", "Unable to parse replacement widget for row 0 col 0",
          "Row array expected, but Json type was not array..."}},
        {R"("Rows": 1, "Columns": 1, "ReplaceWidgets": {"Type": "Icon"})", "c",
         {"Column array expected, but Json type was not array..."}},
        {R"("Rows": 1, "Columns": 2, "GridParams": [[{"Type": "Widget", "Name": "p"}], [{"Name": "skipped"}]])", "p c", {}},
        {R"("Rows": 1, "Columns": 1, "GridParams": [[{"Type": "FillWidget", "Name": "x"}]])", "c",
         {"Json Type/Supplied Widget Type mismatch. Widget [c:0-0] is not a FillWidget"}},
        {R"("Rows": 1, "Columns": 1, "GridParams": [[{"Type": "ScrollBar", "Name": "x"}]])", "c",
         {"Unrecognised widget type: [ScrollBar], cannot apply params to widget [c:0-0]"}},
        {R"("Rows": 1, "Columns": 1, "CloneColumns": [{"Type": "Icon", "Name": "extra", "Height": 40}])", "c extra/icon", {}},
        {R"("Rows": 1, "Columns": 1, "CloneColumns": {"Type": "Icon"})", "c",
         {"Clone Widget array expected, but Json type was not array..."}},
        {R"("Rows": 2, "Columns": 1, "FocusedRow": 1)", "c c", {"Cannot set focus without both row and column specified!"}},
        {R"("Rows": 2, "Columns": 1, "FocusedRow": 5, "FocusedColumn": 0)", "c c",
         {"TextMenu couldn't find widget at row 5 col 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Tolvane::SmartPtr<Widget> built = build(R"({"Type": "GridContainer", )" + cell + ", " + c.keys + "}");
        ASSERT_TRUE(built);
        EXPECT_EQ(c.cells, cells(static_cast<GridContainer&>(*built)));
        // The complete list in order, so an extra message fails the row as much as a missing one.
        EXPECT_EQ(c.errors, newErrors());
    }

    // Continues the shared cell with keys for a grid of three rows and one column. Row 2 is the
    // last one, as rows count from 0.
    Tolvane::SmartPtr<Widget> built = build(R"({"Type": "DynamicGridContainer", )" + cell +
                                            R"(, "Rows": 3, "Columns": 1, "RowSpacing": 70, "UseAbsSpacing": true,
        "FocusedRow": 2, "FocusedColumn": 0, "AutoCollapseDirection": "Bottom"})");
    ASSERT_TRUE(built);
    DynamicGridContainer& grid = static_cast<DynamicGridContainer&>(*built);
    EXPECT_EQ(70, grid.getRowSpacing());
    EXPECT_TRUE(grid.isAbsoluteSpacing());
    EXPECT_EQ(2u, grid.getFocusedRow());
    // Setting the focus through the keys also selects the cell, not just the stored row number.
    EXPECT_TRUE(grid.getWidgetAtRowColumn(2, 0)->isSelected());
    EXPECT_EQ(GridContainer::kBottom, grid.getAutoCollapseAlignment());

    struct Direction {
        const char* name;
        GridContainer::GridDirection direction;
    };
    // Names are compared with case, and an unknown one gives Up. "bottom" and "Home" are there for
    // that; the warning checked after the loop tells a fallback from a real "Up".
    const Direction directions[] = {
        {"Up", GridContainer::kUp},       {"Down", GridContainer::kDown}, {"Left", GridContainer::kLeft},
        {"Right", GridContainer::kRight}, {"Top", GridContainer::kTop},   {"Bottom", GridContainer::kBottom},
        {"bottom", GridContainer::kUp},   {"Home", GridContainer::kUp},
    };
    for (const Direction& d : directions)
        EXPECT_EQ(d.direction, KZWidgetBuilder::stringToGridDirection(d.name)) << d.name;
    EXPECT_TRUE(logged(2, "INVALID GRID DIRECTION STRING [bottom]! Using default direction: Up"));
}

// The keys of a text box, of the composite that owns one together with a scroll bar, and of a
// scroll area whose contents are laid out from a grid description.
TEST_F(KZWidgetBuilderTest, ScrollAndTextBoxKeys)
{
    Tolvane::SmartPtr<Widget> boxBuilt = build(R"({"Type": "TextBox", "Width": 400, "Height": 60, "Text": "Hi",
        "BackgroundColor": "kezblue", "FontSize": 24, "BorderColor": "white", "BorderWidth": 3})");
    ASSERT_TRUE(boxBuilt);
    TextBox& box = static_cast<TextBox&>(*boxBuilt);
    std::wstring text;
    box.getText(text);
    EXPECT_EQ(L"Hi", text);
    EXPECT_EQ("FF184F91", hex(box.getFillColor()));
    EXPECT_EQ(24u, box.getFontSize());
    EXPECT_EQ(3, box.getBorderWidth());
    // No key turns the border on as such; a border colour and a width of 3 were given, and the
    // border is enabled as a result.
    EXPECT_TRUE(box.isBorderEnabled());

    // The composite's keys reach the text box it owns.
    Tolvane::SmartPtr<Widget> compositeBuilt = build(R"({"Type": "TextBoxScrollBar", "Name": "notes", "Width": 600,
        "Height": 200, "Text": "line", "FontSize": 20, "WordWrap": true, "LeftMargin": 7, "ScrollBarWidth": 12})");
    ASSERT_TRUE(compositeBuilt);
    // The text keys were written on the composite's definition, but the values are read from the
    // inner text box, since that is the widget that draws the text.
    TextBoxScrollable* owned = static_cast<TextBoxScrollBar&>(*compositeBuilt).getTextBox();
    ASSERT_NE(nullptr, owned);
    owned->getText(text);
    EXPECT_EQ(L"line", text);
    EXPECT_EQ(20u, owned->getFontSize());
    EXPECT_TRUE(owned->isWordWrap());
    EXPECT_EQ(7, owned->getTextLeftMargin());

    // The grid layout of a scroll area: rows of cells, then columns of them.
    struct Case {
        const char* layout;
        const char* placed;   // name@x,y of the contents, in order
    };
    // The place of a cell is the origin plus its column times ColumnWidth and its row times
    // RowHeight. With the origin 10,20 and steps of 100 and 40, "b" is at 110,20 as the second
    // cell of a row and at 10,60 as the second cell of a column. In the last row X comes from the
    // template Layout, 5; the number 5 in the list still uses up 40 in height, so "a" stands at
    // 40, and the element without a type is not built.
    const Case cases[] = {
        {R"({"X": 10, "Y": 20, "ColumnWidth": 100, "RowHeight": 40,
             "Rows": [[{"Type": "Widget", "Name": "a"}, {"Type": "Widget", "Name": "b"}], [{"Type": "Widget", "Name": "c"}]]})",
         "a@10,20 b@110,20 c@10,60"},
        {R"({"X": 10, "Y": 20, "ColumnWidth": 100, "RowHeight": 40,
             "Columns": [[{"Type": "Widget", "Name": "a"}, {"Type": "Widget", "Name": "b"}], [{"Type": "Widget", "Name": "c"}]]})",
         "a@10,20 b@10,60 c@110,20"},
        // without "X" the area's template gives it; a row that is no array still takes its height
        {R"({"Y": 0, "RowHeight": 40, "Rows": [5, [{"Type": "Widget", "Name": "a"}, {"Name": "gap"}]]})", "a@5,40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        Tolvane::SmartPtr<Widget> built = build(std::string(R"({"Type": "ScrollArea", "Template": "Layout",
            "Width": 800, "Height": 400, "GridLayout": )") + c.layout + "}");
        ASSERT_TRUE(built);
        // The cells are children of the area's inner container and not of the area, and the
        // positions compared are relative to it.
        Container* contents = static_cast<ScrollArea&>(*built).getContents();
        ASSERT_NE(nullptr, contents);
        std::string placed;
        for (uint32_t i = 0; Widget* child = contents->getWidgetAtIndex(i); ++i)
            placed += (i ? " " : "") + child->getName() + "@" + std::to_string(child->getParentOrigin().x) + "," +
                      std::to_string(child->getParentOrigin().y);
        EXPECT_EQ(c.placed, placed);
    }
    // Belongs to the third row, where a number stands in the place of a row. The array it lacks is
    // the one over the columns, which is what the message names.
    EXPECT_TRUE(logged(0, "Column array expected, but Json type was not array..."));
}

// A text box of its own for a row, whose state may differ from a plain box in one part. That
// shows, for example, that the highlight font colour does not end up in the font colour as well.
TEST_F(KZWidgetBuilderTest, TextBoxKeysReachTheirSetters)
{
    // The TextBox group's own keys, after the Widget, FillWidget and text keys.
    auto state = [](TextBox& box) {
        Color color{};
        std::string text = "fill=" + hex(box.getFillColor()) + " font=" + hex(box.getFontColor());
        // The highlight and disabled colours may be unset, and the getter's result says so. An
        // unset one is printed as "-", so it cannot be mistaken for a colour that happens to be
        // zero.
        text += " hiFont=" + (box.getHighlightFontColor(color) ? hex(color) : "-");
        text += " hiBack=" + (box.getHighlightBackgroundColor(color) ? hex(color) : "-");
        text += " offFont=" + (box.getDisabledFontColor(color) ? hex(color) : "-");
        text += " offBack=" + (box.getDisabledBackgroundColor(color) ? hex(color) : "-");
        // Colour and width are joined into one part without a blank, which lets the row that sets
        // both be written as a single change.
        text += " border=" + hex(box.getBorderColor()) + "/" + std::to_string(box.getBorderWidth());
        return text;
    };
    Tolvane::SmartPtr<TextBox> plain(new TextBox(RectSizeI{300, 60}));
    const std::string defaults = state(*plain);
    struct Case {
        const char* keys;
        const char* change;   // the part that differs from the defaults, "" for none
        const char* from;     // what it replaces
    };
    // The last two rows are a pair: the template's white reaches the font, and with a null
    // "FontColor" in the definition it does not, so the box keeps its default colour.
    const Case cases[] = {
        {"", "", ""},
        {R"("BackgroundColor": "blue2")", "fill=FF2D65FF", "fill="},
        {R"("FontColor": "bluetext")", "font=FF87B1DE", "font="},
        {R"("HighlightFontColor": "reversedtext")", "hiFont=FF0F174B", "hiFont="},
        {R"("HighlightBackgroundColor": "primaryhighlight")", "hiBack=FFE5A006", "hiBack="},
        {R"("DisabledFontColor": "lightgray")", "offFont=FF999999", "offFont="},
        {R"("DisabledBackgroundColor": "buigray3")", "offBack=FF161616", "offBack="},
        {R"("BorderColor": "blueborder", "BorderWidth": 4)", "border=FF007EB2/4", "border="},
        {R"("Template": "Named")", "font=FFEBEBEB", "font="},
        {R"("FontColor": null, "Template": "Named")", "", ""},   // the null hides the template's colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::string text = R"({"Type": "TextBox", "Width": 300, "Height": 60)";
        if (*c.keys)
            text += std::string(", ") + c.keys;
        Tolvane::SmartPtr<Widget> built = build(text + "}");
        ASSERT_TRUE(built);
        std::string expected = defaults;
        if (*c.from) {
            // The blank in front makes sure that a whole part name is matched. "fill=" opens the
            // line and has no blank before it, so find gives npos; adding 1 wraps that to 0, which
            // is where "fill=" begins.
            const size_t at = expected.find(std::string(" ") + c.from) + 1;
            // "border=" is the last part and has no blank after it, so it is replaced to the end
            // of the line; the others are replaced up to the next blank.
            expected.replace(at, expected.find(' ', at) == std::string::npos ? std::string::npos
                                                                            : expected.find(' ', at) - at,
                             c.change);
        }
        EXPECT_EQ(expected, state(static_cast<TextBox&>(*built)));
    }
    EXPECT_EQ(std::vector<std::string>{}, newErrors());
}

// The text table of a grid is separate from its cells: "Rows" and "Columns" make the widgets,
// "TextRows" and "TextColumns" size the table behind them. A menu adds a list of values to choose
// from for an entry of that table.
TEST_F(KZWidgetBuilderTest, TextGridAndTextMenuKeys)
{
    installAssets();   // the grids' own arrow images
    newErrors();
    // Keys without the enclosing braces, so more can be added before the text is parsed.
    const std::string grid = R"("Type": "TextGrid", "Width": 600, "Height": 200,
        "CloneWidget": {"Type": "TextBox", "Width": 300, "Height": 50}, "Rows": 2, "Columns": 2)";
    // The text table is sized before any key, also when neither size is given.
    Tolvane::SmartPtr<Widget> unsized = build("{" + grid + "}");
    ASSERT_TRUE(unsized);
    // With neither size given the table has 0 text rows, although the grid itself was asked for
    // two rows of cells.
    EXPECT_EQ(0u, static_cast<TextGrid&>(*unsized).getNumTextRows());

    // The outer list of "GridText" goes over the columns and the inner one over the rows.
    // "Common.Yes" is the second element of the first list, so it belongs to row 1, column 0. The
    // object with just a "PreLabel" has nothing to show and is an error, and the 3 stands where a
    // list of rows is wanted.
    Tolvane::SmartPtr<Widget> built = build("{" + grid + R"(, "TextRows": 4, "TextColumns": 2, "AutoWrapEnabled": true,
        "GridText": [[{"Text": "a"}, {"Label": "Common.Yes", "PostLabel": "!"}], [{"PreLabel": "x"}], 3],
        "UpScrollIcon": "", "DownScrollIcon": null})");
    ASSERT_TRUE(built);
    TextGrid& textGrid = static_cast<TextGrid&>(*built);
    EXPECT_EQ(4u, textGrid.getNumTextRows());
    EXPECT_TRUE(textGrid.isAutoWrapEnabled());
    EXPECT_EQ("a", textGrid.getTextValue(0, 0));
    bool useLabel = false;
    std::string pre, post;
    // Arguments are the row and then the column. The attributes tell that the stored value is a
    // label to be looked up and not the text itself.
    textGrid.getTextValueAttributes(1, 0, useLabel, pre, post);
    EXPECT_EQ("Common.Yes", textGrid.getTextValue(1, 0));
    EXPECT_TRUE(useLabel);
    EXPECT_EQ("!", post);
    EXPECT_EQ(nullptr, textGrid.getUpArrowIcon());   // "" is no icon
    // the null hides nothing: the pair counts as given, the missing half an empty icon
    ASSERT_NE(nullptr, textGrid.getDownArrowIcon());
    EXPECT_EQ(0, textGrid.getDownArrowIcon()->getWidth());
    EXPECT_EQ((std::vector<std::string>{"Neither Text nor Label found!", "Row array expected, but Json type was not array..."}),
              newErrors());

    struct Case {
        const char* keys;
        std::vector<std::string> errors;
    };
    // The first four rows go wrong one level further out each time: a value without a text, a row
    // that is no list of values, a column that is no list of rows, and a table that is no list of
    // columns. The message names the list that was expected at that level. The last row gives an
    // icon as a file name, which is not a form the key takes.
    const Case cases[] = {
        {R"("TextValues": [[[{"PreLabel": "x"}]]])", {"Neither Text nor Label found!"}},
        {R"("TextValues": [[{"Text": "On"}]])", {"Value array expected, but Json type was not array..."}},
        {R"("TextValues": [{"Text": "On"}])", {"Row array expected, but Json type was not array..."}},
        {R"("TextValues": {"Text": "On"})", {"Column array expected, but Json type was not array..."}},
        {R"("UpExpandIcon": "up.png")", {"Key [UpExpandIcon] wants an icon definition or \"\", not the text \"up.png\": no icon"}},
    };
    const std::string menu = R"("Type": "TextMenu", "Width": 600, "Height": 200, "TextRows": 2, "TextColumns": 1,
        "SelectableTextRows": 2, "CloneWidget": {"Type": "TextBox", "Width": 600, "Height": 50}, "Rows": 2, "Columns": 1)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Tolvane::SmartPtr<Widget> widget = build("{" + menu + ", " + c.keys + "}");
        ASSERT_TRUE(widget);
        EXPECT_EQ(c.errors, newErrors());
    }

    // One column with two rows: the first has the values "On" and "Off", the second has one label.
    // The icon keys come as objects and as empty texts.
    Tolvane::SmartPtr<Widget> menuBuilt = build("{" + menu + R"(, "DropDownIsInternal": true, "AutoWrapDropDown": true,
        "TextValues": [[[{"Text": "On"}, {"Text": "Off", "FontColor": "velred", "FontStyle": "Title"}],
                        [{"Label": "Common.No", "PreLabel": "<"}]]],
        "UpExpandIcon": {"Type": "Nonsense", "Template": "At10"}, "DownExpandIcon": {"Width": 8},
        "TopGradientIcon": "", "BottomGradientIcon": ""})");
    ASSERT_TRUE(menuBuilt);
    TextMenu& textMenu = static_cast<TextMenu&>(*menuBuilt);
    EXPECT_TRUE(textMenu.isDropdownInternal());
    EXPECT_TRUE(textMenu.isAutoWrapDropdown());
    EXPECT_EQ(2u, textMenu.getSelectableRows());
    TextMenu::TextValueList* first = textMenu.getTextValueList(0, 0);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(2u, first->values.size());
    EXPECT_EQ("On", first->values[0].value);
    EXPECT_FALSE(first->values[0].useLabel);
    // "On" gives neither a colour nor a font, and its entry stays at 00000000 and an empty font
    // name. "Off" gives both, and the font is looked up among the presets like any "FontStyle", so
    // "Title" turns into its path.
    EXPECT_EQ("00000000", hex(first->values[0].fontColor));
    EXPECT_EQ("", first->values[0].font);
    EXPECT_EQ("Off", first->values[1].value);
    EXPECT_EQ("FF960000", hex(first->values[1].fontColor));
    EXPECT_EQ("ui/Title.otf", first->values[1].font);
    // Row 1, column 0, the second inner list of the first outer one.
    TextMenu::TextValueList* second = textMenu.getTextValueList(1, 0);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(1u, second->values.size());
    EXPECT_TRUE(second->values[0].useLabel);
    EXPECT_EQ("<", second->values[0].preLabel);
    // An icon definition is an Icon whatever its "Type", with its own template.
    ASSERT_NE(nullptr, textMenu.getUpExpandIcon());
    EXPECT_EQ(typeid(Icon), typeid(*textMenu.getUpExpandIcon()));
    // The width of 30 comes from the template At10. The "Type" of "Nonsense" next to it is not
    // read and causes no error.
    EXPECT_EQ(30, textMenu.getUpExpandIcon()->getWidth());
    EXPECT_EQ(nullptr, textMenu.getTopGradientIcon());
    EXPECT_EQ(std::vector<std::string>{}, newErrors());
}

TEST_F(KZWidgetBuilderTest, TemplatesThatMultiplyTheirChildrenAreBounded)
{
    // Each template holds two children of the next one, so a description
    // of a few hundred bytes asks for 2^17 widgets; a template naming
    // itself would ask for 2^32.
    KZWidgetBuilder multiplying(doublingTemplates(17));
    // The 17 levels stay below the nesting bound of 32, so it is the number of widgets, 2^17 - 1 =
    // 131071, that stops this description and not its depth.
    Tolvane::SmartPtr<Widget> built = multiplying.parseWidget(parse(R"({"Type": "Container", "Template": "T0"})"));
    ASSERT_TRUE(built);
    // Less is built than was asked for, but the outermost container comes back with what fitted.
    EXPECT_LE(count(*built), size_t(KZWidgetBuilder::kMaxWidgets));
    EXPECT_EQ(1u, newErrors().size());   // refused once, where the bound was crossed

    // The count starts again with the next description.
    Tolvane::SmartPtr<Widget> next = multiplying.parseWidget(parse(R"({"Type": "Container", "Template": "T14"})"));
    // T14 is the third from the end of 17 templates, so it stands for 1 + 2 + 4 = 7 widgets. If
    // the count of the first description were carried over, these would be refused.
    ASSERT_TRUE(next);
    EXPECT_EQ(7u, count(*next));
    EXPECT_EQ(std::vector<std::string>{}, newErrors());
}

TEST_F(KZWidgetBuilderTest, GridsOfGridsAreBounded)
{
    // Each grid copies its cell into every place, and the cell may be a grid
    // itself: a grid of 30 x 30 copies of a 10 x 10 grid is some 100000
    // widgets from two lines of description, and a third level makes it
    // a hundred times more.
    const std::string inner = R"({"Type": "GridContainer", "Name": "inner", "Rows": 10, "Columns": 10,
                                  "CloneWidget": {"Type": "Widget", "Width": 10, "Height": 10}})";
    // The inner grid is 1 + 10 + 100 = 111 widgets, the rows being widgets too, and 900 copies of
    // it make 99900.
    Tolvane::SmartPtr<Widget> built = build(R"({"Type": "GridContainer", "Name": "outer", "Rows": 30, "Columns": 30,
                                               "CloneWidget": )" + inner + "}");
    ASSERT_TRUE(built);
    EXPECT_LE(count(*built), size_t(KZWidgetBuilder::kMaxWidgets));
    // The copies are counted before any is made, so a grid that is too large is refused as a whole
    // and comes back empty, not filled up to the bound.
    EXPECT_EQ(0u, static_cast<GridContainer&>(*built).getRowCount());
    const std::vector<std::string> errors = newErrors();
    ASSERT_EQ(1u, errors.size());
    // Compares the start of the message; position 0 means that it begins with this text. What
    // follows is left open so the wording and the numbers may change.
    EXPECT_EQ(0u, errors[0].find("GridContainer [outer] would copy ")) << errors[0];

    // Columns added to a grid are copied into every row and count alike.
    Tolvane::SmartPtr<Widget> columns = build(R"({"Type": "GridContainer", "Name": "outer", "Rows": 600, "Columns": 1,
        "CloneWidget": {"Type": "Widget", "Height": 10}, "CloneColumns": [)" + inner + "," + inner + "]}");
    ASSERT_TRUE(columns);
    EXPECT_LE(count(*columns), size_t(KZWidgetBuilder::kMaxWidgets));
    // The plain first column of 600 cells is made. One more column would copy the inner grid into
    // 600 rows, 600 x 111 = 66600 widgets, and is refused, and so is the second, which explains
    // the two errors below.
    EXPECT_EQ(1u, static_cast<GridContainer&>(*columns).getColumnCount());
    EXPECT_EQ(2u, newErrors().size());

    // A grid of grids within the bound is made whole.
    Tolvane::SmartPtr<Widget> fits = build(R"({"Type": "GridContainer", "Rows": 3, "Columns": 4, "CloneWidget": )" +
                                           inner + "}");
    ASSERT_TRUE(fits);
    // The outer grid, its 3 rows, and 12 cells of 111 widgets: 4 + 1332 = 1336.
    EXPECT_EQ(1 + 3 + 12 * (1 + 10 + 100), count(*fits));
    EXPECT_EQ(std::vector<std::string>{}, newErrors());

    // Sized again without a cell, a grid copies the one it kept, which
    // counts as it stands: 600 copies of the 10 x 10 grid pass the bound.
    builder.applyWidgetParams(fits.get(), parse(R"({"Type": "GridContainer", "Rows": 600, "Columns": 1})"));
    // A refused resize leaves the old layout as it was, 3 rows, and does not empty the grid first.
    EXPECT_EQ(3u, static_cast<GridContainer&>(*fits).getRowCount());
    const std::vector<std::string> resized = newErrors();
    ASSERT_EQ(1u, resized.size());
    EXPECT_EQ(0u, resized[0].find("GridContainer [")) << resized[0];
    builder.applyWidgetParams(fits.get(), parse(R"({"Type": "GridContainer", "Rows": 5, "Columns": 1})"));
    // The smaller size goes through after the refusal: 1 grid, 5 rows and 5 cells of 111 widgets,
    // 561 in all. The kept cell is therefore still whole.
    EXPECT_EQ(1 + 5 + 5 * (1 + 10 + 100), count(*fits));
}

TEST_F(KZWidgetBuilderTest, AWholeScreenOrArrayIsOneDescription)
{
    // Each child asks for 2^15 widgets, within the bound on its own; the
    // screen and the array of four ask for twice the bound.
    KZWidgetBuilder multiplying(doublingTemplates(15));
    // Four children of 2^15 - 1 = 32767 widgets, 131068 together. Were the count started again for
    // a child, the four would pass.
    const std::string children = R"([{"Type": "Container", "Template": "T0"}, {"Type": "Container", "Template": "T0"},
                                     {"Type": "Container", "Template": "T0"}, {"Type": "Container", "Template": "T0"}])";
    Tolvane::SmartPtr<ImageBackgroundPanel> panel(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    multiplying.generateScreen(panel.get(), parse(R"({"ProviderName": "P", "Screens": [{"Name": "Main", "Widgets": )" +
                                                  children + "}]}"),
                               "Main");
    // The one added is the panel, which the caller made and the builder did not count.
    EXPECT_LE(count(*panel), size_t(KZWidgetBuilder::kMaxWidgets) + 1);
    EXPECT_EQ(1u, newErrors().size());

    Tolvane::SmartPtr<Container> container(new Container(RectSizeI{1920, 1080}));
    // The call succeeds although part of the list was left out: the result tells that the value
    // was an array that could be worked through, and the bound is reported in the log. The count
    // covers the array because this call is the outermost one.
    EXPECT_TRUE(multiplying.parseWidgets(container.get(), parse(children)));
    EXPECT_LE(count(*container), size_t(KZWidgetBuilder::kMaxWidgets) + 1);
    EXPECT_EQ(1u, newErrors().size());
}

TEST_F(KZWidgetBuilderTest, GridSizesBeyondAnyBoundAreRefusedByTheBuilder)
{
    // Ten billion cells: the count of their copies is kept from wrapping
    // back to something that would pass.
    Tolvane::SmartPtr<Widget> grid = build(R"({"Type": "GridContainer", "Name": "h", "Rows": 100000,
        "Columns": 100000, "CloneWidget": {"Type": "Widget"}})");
    // 100000 x 100000 is 10000000000, more than 32 bits can hold, while either size alone is a
    // valid unsigned 32-bit number and passes the check of its key.
    ASSERT_TRUE(grid);
    EXPECT_EQ(0u, static_cast<GridContainer&>(*grid).getRowCount());
    const std::vector<std::string> errors = newErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("GridContainer [h] would copy ")) << errors[0];
}

TEST_F(KZWidgetBuilderTest, WhatWidgetsCopyFromTheirDescriptionIsBounded)
{
    // Every copy of a cell and every use of a template copies its texts:
    // 4000 characters copied ten thousand times are 40 million from a
    // description of a few kilobytes.
    const std::string text(4000, 'x');
    // The 10000 cells alone would be within the bound on widgets, so it is the 40 million
    // characters that make the builder refuse the grid. As with too many widgets, it is refused
    // before a copy is made.
    Tolvane::SmartPtr<Widget> grid = build(R"({"Type": "GridContainer", "Name": "g", "Rows": 100, "Columns": 100,
        "CloneWidget": {"Type": "TextBox", "Width": 10, "Height": 10, "Text": ")" + text + R"("}})");
    ASSERT_TRUE(grid);
    EXPECT_EQ(0u, static_cast<GridContainer&>(*grid).getRowCount());
    std::vector<std::string> errors = newErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("GridContainer [g] would copy ")) << errors[0];

    Json::Value presets;
    // The text is stored once in the presets, and a child below names it with a few characters.
    // 6000 uses of 4000 characters would make 24 million.
    presets["PredefinedWidgets"]["Big"]["Text"] = text;
    KZWidgetBuilder templated(presets);
    Json::Value definition;
    definition["Type"] = "Container";
    for (int i = 0; i < 6000; ++i) {
        Json::Value child;
        child["Type"] = "TextBox";
        child["Template"] = "Big";
        definition["Widgets"].append(child);
    }
    Tolvane::SmartPtr<Widget> built = templated.parseWidget(definition);
    ASSERT_TRUE(built);
    size_t copied = 0;
    // Adds up the characters the boxes really hold, read back from the widgets, so the check does
    // not depend on the builder's own count. The cast holds because the children's definitions are
    // of type TextBox without exception.
    for (uint32_t i = 0; Widget* child = static_cast<Container&>(*built).getWidgetAtIndex(i); ++i) {
        std::wstring shown;
        static_cast<TextBox&>(*child).getText(shown);
        copied += shown.size();
    }
    EXPECT_LE(copied, size_t(KZWidgetBuilder::kMaxMaterial));
    EXPECT_GT(copied, size_t(KZWidgetBuilder::kMaxMaterial) / 2);   // built up to the bound
    errors = newErrors();
    // One error for the description, although many of the 6000 children lie beyond the bound.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Description asks for more than ")) << errors[0];
}
