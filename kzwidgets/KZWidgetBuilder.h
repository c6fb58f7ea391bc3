#pragma once

#include "Drawable.h"
#include "GridContainer.h"
#include "TextRenderer.h"

#include "IImageDecoder.h"

#include "kz/Map.h"
#include "kz/SmartPtr.h"

#include <json/json.h>

#include <map>
#include <string>

namespace kz_widgets {
class ActivationIcon;
class Button;
class Container;
class DynamicGridContainer;
class FillWidget;
class GridContainer;
class Icon;
class ImageBackgroundPanel;
class MultiImageIcon;
class OffsetIcon;
class PairButton;
class ScrollArea;
class ScrollBar;
class SelectionPair;
class SolidFillPanel;
class TextBox;
class TextBoxScrollBar;
class TextBoxScrollable;
class TextGrid;
class TextMenu;
class Widget;
} // namespace kz_widgets

namespace pavo_localui {

// Makes widget trees from the JSON screen descriptions installed as assets:
// "UiPresets.json" (font and colour presets and the templates other
// definitions name) and one document per local-UI provider holding its
// screens. A definition names its "Type" and gives property keys; a key
// missing from the definition is taken from its "Template", and a key found
// in neither leaves the widget's own default.
//
// Descriptions are files anyone with the storage folder can change, so the
// builder trusts none of them: every JSON value's type is checked before it
// is read, and a value of the wrong type skips that property with a log
// line; definitions nested deeper than kMaxNesting are not built. Nothing
// here throws: a bad description logs and builds what it can.
//
// Widgets come back with count 0 and no reference held by the builder: the
// caller (a container, a screen) takes them over.
//
// Threads: getInstance may be called first from several threads and makes
// one builder. The presets are fixed once it is made; registerProvider and
// the lookups are called on the local UI's thread only. The build calls
// read only the presets and what they are given, so tools and tests may
// build on any thread with a builder of their own.
class KZWidgetBuilder
{
public:
    // Deeper definitions are refused, so a hostile document cannot exhaust
    // the stack of the thread that builds it.
    static constexpr int kMaxNesting = 32;
    // Templates may hold children that name templates, so a short document
    // can ask for exponentially many widgets; one build makes at most this
    // many and leaves the rest out.
    static constexpr int kMaxWidgets = 65536;
    // And what those widgets copy from their definitions and templates
    // (values and the characters of their texts) is bounded alike.
    static constexpr uint64_t kMaxMaterial = 16 * 1024 * 1024;

    // The process's builder, made on first use from the installed
    // "UiPresets.json"; never destroyed.
    static KZWidgetBuilder* getInstance();

    // A builder of its own over a presets document already read (the form
    // of "UiPresets.json"; null for none), for tools and tests.
    explicit KZWidgetBuilder(const Json::Value& presets);
    virtual ~KZWidgetBuilder();

    KZWidgetBuilder(const KZWidgetBuilder&) = delete;
    KZWidgetBuilder& operator=(const KZWidgetBuilder&) = delete;

    // Stores the document's "ProviderDefinition" under name, replacing an
    // earlier one; false (logged) when the document names another provider
    // or has no definition object.
    bool registerProvider(const std::string& name, const Json::Value& document);
    // A copy of the provider's "Screens" entry of that "ScreenName" (or its
    // "OSDs" entry of that "Name"); null, logged, when there is none.
    Json::Value getScreenDefinition(const std::string& provider, const std::string& screen) const;
    Json::Value getOsdDefinition(const std::string& provider, const std::string& osd) const;

    // A new widget with its children, or null (logged) for a definition
    // without a known "Type".
    kz_widgets::Widget* parseWidget(const Json::Value& definition);
    // Builds each definition of the array into the container, leaving out
    // those that build nothing; false when the value is no array.
    bool parseWidgets(kz_widgets::Container* container, const Json::Value& definitions);
    // Applies the properties of a definition to a widget that exists,
    // after checking that the widget is of the definition's "Type".
    void applyWidgetParams(kz_widgets::Widget* widget, const Json::Value& definition);

    // Whole-document forms whose "Screens", "OSDs" and "WidgetParams"
    // entries sit in the document itself and are named by "Name".
    void generateScreen(kz_widgets::ImageBackgroundPanel* panel, const Json::Value& document,
                        const std::string& screen);
    kz_widgets::ImageBackgroundPanel* generateOsd(const Json::Value& document, const std::string& osd);
    Json::Value getWidgetParam(const Json::Value& document, const std::string& name) const;

    // Value forms, for screens that read their own descriptions.
    // A preset name, a palette name, "", an ARGB number as text, or an
    // object of components; false (logged) for anything else, which leaves
    // the colour alone. An unknown name is transparent black, logged.
    bool parseColor(const Json::Value& value, pavo_rendering::Color& color) const;
    // A font preset's file, else the string itself; "" (logged) for a value
    // that is no string.
    std::string parseFontFile(const Json::Value& value) const;
    static pavo_rendering::Color mapStringToColor(const std::string& name);
    static kz_widgets::TextRenderer::VAlignType stringToVAlign(const std::string& name);
    static kz_widgets::TextRenderer::HAlignType stringToHAlign(const std::string& name);
    // "Up", "Down", "Left", "Right", "Top", "Bottom"; Up (warned) for others.
    static kz_widgets::GridContainer::GridDirection stringToGridDirection(const std::string& name);

    // The property of that key: the definition's member, else the
    // template's; null when absent or given as null. Only objects have
    // members.
    static const Json::Value* fetchValue(const char* key, const Json::Value& definition,
                                         const Json::Value& templ);
    // "X", "Y", "Width" and "Height" through fetchValue, 0 when absent.
    static pavo_rendering::RectI fetchRect(const Json::Value& definition, const Json::Value& templ);
    // The template the definition names, or null.
    const Json::Value& getTemplateParams(const Json::Value& definition) const;

protected:
    // The generate family: a new widget of the type, its key groups applied.
    kz_widgets::Widget* generateWidget(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateFillWidget(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateIcon(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateMultiImageIcon(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateActivationIcon(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateOffsetIcon(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateContainer(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateClipContainer(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateSolidFillPanel(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateImageBackgroundPanel(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateSelectionPair(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateTextBox(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateTextBoxScrollable(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateTextBoxScrollBar(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateScrollBar(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateScrollArea(const Json::Value& definition, const Json::Value& templ);
    // The text table is sized first, then the keys applied.
    kz_widgets::Widget* generateTextGrid(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateTextMenu(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateButton(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generatePairButton(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateGridContainer(const Json::Value& definition, const Json::Value& templ);
    kz_widgets::Widget* generateDynamicGridContainer(const Json::Value& definition, const Json::Value& templ);

    // The parseProperties family: each applies the groups its type builds
    // on, then its own keys. A null widget is logged and left.
    void parsePropertiesWidget(kz_widgets::Widget* widget, const Json::Value& definition, const Json::Value& templ);
    void parsePropertiesFillWidget(kz_widgets::FillWidget* widget, const Json::Value& definition,
                                   const Json::Value& templ);
    void parsePropertiesTextRenderer(kz_widgets::TextRenderer* text, const Json::Value& definition,
                                     const Json::Value& templ);
    void parsePropertiesContainer(kz_widgets::Container* container, const Json::Value& definition,
                                  const Json::Value& templ);
    void parsePropertiesIcon(kz_widgets::Icon* icon, const Json::Value& definition, const Json::Value& templ);
    void parsePropertiesMultiImageIcon(kz_widgets::MultiImageIcon* icon, const Json::Value& definition,
                                       const Json::Value& templ);
    void parsePropertiesActivationIcon(kz_widgets::ActivationIcon* icon, const Json::Value& definition,
                                       const Json::Value& templ);
    void parsePropertiesOffsetIcon(kz_widgets::OffsetIcon* icon, const Json::Value& definition,
                                   const Json::Value& templ);
    void parsePropertiesSolidFillPanel(kz_widgets::SolidFillPanel* panel, const Json::Value& definition,
                                       const Json::Value& templ);
    void parsePropertiesImageBackgroundPanel(kz_widgets::ImageBackgroundPanel* panel,
                                             const Json::Value& definition, const Json::Value& templ);
    void parsePropertiesSelectionPair(kz_widgets::SelectionPair* pair, const Json::Value& definition,
                                      const Json::Value& templ);
    void parsePropertiesTextBox(kz_widgets::TextBox* box, const Json::Value& definition, const Json::Value& templ);
    void parsePropertiesTextBoxScrollable(kz_widgets::TextBoxScrollable* box, const Json::Value& definition,
                                          const Json::Value& templ);
    // The composite's Container keys, then the owned text box's keys, then
    // the bar's own.
    void parsePropertiesTextBoxScrollBar(kz_widgets::TextBoxScrollBar* composite, const Json::Value& definition,
                                         const Json::Value& templ);
    void parsePropertiesScrollBar(kz_widgets::ScrollBar* bar, const Json::Value& definition, const Json::Value& templ);
    // Children of "Widgets" and of "GridLayout" go into the scrolled contents.
    void parsePropertiesScrollArea(kz_widgets::ScrollArea* area, const Json::Value& definition,
                                   const Json::Value& templ);
    void parsePropertiesTextGrid(kz_widgets::TextGrid* grid, const Json::Value& definition, const Json::Value& templ);
    void parsePropertiesTextMenu(kz_widgets::TextMenu* menu, const Json::Value& definition, const Json::Value& templ);
    void parsePropertiesButton(kz_widgets::Button* button, const Json::Value& definition, const Json::Value& templ);
    void parsePropertiesPairButton(kz_widgets::PairButton* button, const Json::Value& definition,
                                   const Json::Value& templ);
    void parsePropertiesGridContainer(kz_widgets::GridContainer* grid, const Json::Value& definition,
                                      const Json::Value& templ);
    void parsePropertiesDynamicGridContainer(kz_widgets::DynamicGridContainer* grid, const Json::Value& definition,
                                             const Json::Value& templ);

private:
    KZWidgetBuilder();   // getInstance's: reads "UiPresets.json"

    struct TypeEntry;
    static const TypeEntry kTypes[];

    void loadAssets();
    void loadPresets(const Json::Value& root);

    // Typed property reads: true with the value when the property is
    // present and of the right type; a present value of another type is
    // logged and counts as absent.
    bool readBool(const char* key, const Json::Value& definition, const Json::Value& templ, bool& out) const;
    bool readInt(const char* key, const Json::Value& definition, const Json::Value& templ, int32_t& out) const;
    bool readUInt(const char* key, const Json::Value& definition, const Json::Value& templ, uint32_t& out) const;
    bool readFloat(const char* key, const Json::Value& definition, const Json::Value& templ, float& out) const;
    bool readString(const char* key, const Json::Value& definition, const Json::Value& templ,
                    std::string& out) const;
    bool readColor(const char* key, const Json::Value& definition, const Json::Value& templ,
                   pavo_rendering::Color& out) const;
    bool readRect(const char* key, const Json::Value& definition, const Json::Value& templ,
                  pavo_rendering::RectI& out) const;
    // A format and a file name: true with both when the image is to be
    // loaded.
    bool readImagePair(const char* formatKey, const char* imageKey, const Json::Value& definition,
                       const Json::Value& templ, std::string& image,
                       pavo_rendering::IImageDecoder::ImageType& type) const;
    // The two icons of an arrow, expand or gradient pair; false when both
    // keys are absent. "" is no icon, a missing half an empty Icon.
    bool readIconPair(const char* firstKey, const char* secondKey, const Json::Value& definition,
                      const Json::Value& templ, Tolvane::SmartPtr<kz_widgets::Icon>& first,
                      Tolvane::SmartPtr<kz_widgets::Icon>& second);
    Tolvane::SmartPtr<kz_widgets::Icon> buildIconDefinition(const char* key, const Json::Value* value);
    // One entry of a provider's array by its name member; null, logged,
    // when there is none.
    Json::Value findEntry(const Json::Value& entries, const char* entryKey, const std::string& provider,
                          const std::string& wanted, const char* kind, const char* missingName) const;
    // The entry of a whole document's array, or null (logged).
    const Json::Value* findDocumentEntry(const Json::Value& document, const char* arrayKey, const char* kind,
                                         const std::string& wanted) const;

    Tolvane::map<std::string, std::string> mFontPresets;   // preset name -> font file
    Tolvane::map<std::string, Json::Value> mColorPresets;  // preset name -> colour value
    std::map<std::string, Json::Value> mProviderDefinitions;
    Json::Value mPredefinedWidgets;                        // template name -> definition

    static KZWidgetBuilder* mInstance;
};

} // namespace pavo_localui
