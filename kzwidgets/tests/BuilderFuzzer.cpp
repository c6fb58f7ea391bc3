// Fuzz entry for screen descriptions: the input is JSON text of the form
//   {"Presets": <UiPresets.json>, "Provider": <provider document>,
//    "Widget": <definition>, "Params": <definition>}
// with every member optional. A builder is made over the presets, the
// provider registered under its own name and every screen's trees and
// auxiliary widgets built; the widget is built and the params applied to
// it; the whole input is also tried as one definition. Each widget built
// is then clipped to the window and drawn through the software blitter
// into a small buffer, so the drawing paths see every size and place a
// description can give. Nothing may crash, throw or hang, and every widget
// comes back held by nobody but its caller.

#include "BlitterBase.h"
#include "KZWidgetBuilder.h"
#include "MemoryBuffer.h"
#include "Widget.h"

#include "kz/SmartPtr.h"

#include <json/json.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace {

const Json::Value& memberOf(const Json::Value& value, const char* key)
{
    static const Json::Value none;
    if (!value.isObject())
        return none;
    const Json::Value* found = value.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : none;
}

// A tenth of the design canvas: every coordinate is scaled on its way to
// pixels, and the blitter's loops stay short.
Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> window()
{
    static Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer(
        new pavo_rendering::testing::MemoryBuffer(192, 108, pavo_rendering::PixelFormatEnum::kPixelFormatARGB32));
    return buffer;
}

void draw(kz_widgets::Widget* widget)
{
    if (!widget)
        return;
    static Tolvane::SmartPtr<pavo_rendering::IBlitter> blitter(new pavo_rendering::BlitterBase());
    kz_widgets::Drawable::setBlitterInterface(blitter.get());
    widget->setBuffer(window().get());
    widget->updateClipRect(pavo_rendering::RectI{0, 0, 1920, 1080});
    widget->draw();
    widget->setBuffer(nullptr);
}

Tolvane::SmartPtr<kz_widgets::Widget> built(pavo_localui::KZWidgetBuilder& builder, const Json::Value& definition)
{
    Tolvane::SmartPtr<kz_widgets::Widget> widget(builder.parseWidget(definition));
    if (widget && widget->getRefCount() != 1)
        abort();   // the builder kept a reference, or handed out one it did not make
    draw(widget.get());
    return widget;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::CharReaderBuilder reader;
    reader["stackLimit"] = 256;
    std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    Json::Value input;
    std::string why;
    const char* text = reinterpret_cast<const char*>(data);
    try {
        if (!parser->parse(text, text + size, &input, &why))
            return 0;
    } catch (const std::exception&) {
        return 0;   // nested beyond the reader's limit: the reader throws
    }

    pavo_localui::KZWidgetBuilder builder(memberOf(input, "Presets"));
    const Json::Value& provider = memberOf(input, "Provider");
    const Json::Value& providerName = memberOf(provider, "ProviderName");
    const std::string name = providerName.isString() ? providerName.asString() : "Fuzz";
    if (builder.registerProvider(name, provider)) {
        const Json::Value& screens = memberOf(memberOf(provider, "ProviderDefinition"), "Screens");
        if (screens.isArray()) {
            for (const Json::Value& entry : screens) {
                const Json::Value& screenName = memberOf(entry, "ScreenName");
                if (!screenName.isString())
                    continue;
                const Json::Value screen = builder.getScreenDefinition(name, screenName.asString());
                built(builder, memberOf(screen, "Background"));
                built(builder, memberOf(screen, "Foreground"));
                const Json::Value& aux = memberOf(screen, "AuxWidgets");
                if (aux.isArray())
                    for (const Json::Value& definition : aux)
                        built(builder, definition);
            }
        }
        builder.getOsdDefinition(name, "Fuzz");
    }
    Tolvane::SmartPtr<kz_widgets::Widget> widget = built(builder, memberOf(input, "Widget"));
    builder.applyWidgetParams(widget, memberOf(input, "Params"));
    draw(widget.get());
    built(builder, input);
    return 0;
}
