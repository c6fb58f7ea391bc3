#pragma once

#include "RenderingTypes.h"
#include "TextRenderer.h"

#include <string>
#include <utility>

namespace kz_widgets {

// One cell of a text table: a literal text, or a label's string id with the
// texts around it, and what the cell's widget draws it with. A colour of all
// zero bytes and an empty font mean "the widget's own".
struct TextInfoStruct {
    TextInfoStruct() = default;
    TextInfoStruct(std::string value_, bool useLabel_, std::string preLabel_, std::string postLabel_,
                   pavo_rendering::Color fontColor_, std::string font_)
        : value(std::move(value_)),
          useLabel(useLabel_),
          preLabel(std::move(preLabel_)),
          postLabel(std::move(postLabel_)),
          fontColor(fontColor_),
          font(std::move(font_))
    {
    }

    bool hasFontColor() const
    {
        return fontColor.alpha || fontColor.red || fontColor.green || fontColor.blue;
    }

    std::string value;
    bool useLabel = false;
    std::string preLabel;
    std::string postLabel;
    pavo_rendering::Color fontColor{0, 0, 0, 0};
    std::string font = TextRenderer::kDefaultFont;
};

} // namespace kz_widgets
