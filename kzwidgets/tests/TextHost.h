#pragma once

// What the text tests draw with: a widget showing its text as text widgets
// do (render when damaged, then blend the cache), and a font of fixed
// advances that notes what it is asked to draw.

#include "TextRenderer.h"
#include "Widget.h"

#include "IFont.h"

#include <string>
#include <vector>

namespace kz_widgets_test {

class TextLabel : public kz_widgets::Widget, public kz_widgets::TextRenderer
{
public:
    TextLabel(const std::string& name, pavo_rendering::RectSizeI size, pavo_rendering::PointI origin)
        : Widget(size, origin)
    {
        setName(name);
    }

    pavo_rendering::RectSizeI getTextOutputSize() const override { return getOutputSize(); }
    pavo_rendering::RectSizeI getTextDisplaySize() const override { return getDisplaySize(); }
    pavo_rendering::IBlitter* getBlitter() override { return getBlitterInterface(); }

protected:
    void onDraw() override
    {
        renderText(this);
        if (pavo_rendering::IGraphicsBuffer* cache = getRenderCache()) {
            const pavo_rendering::RectI clip = getClipRect();
            blendRect(pavo_rendering::PointI{clip.x, clip.y}, cache, getClipDisplayRect(),
                      pavo_rendering::kBlitSourceOver);
        }
    }
};

// Every character is `advance` pixels wide; a line is `lineSpace` high with
// the baseline `ascent` below its top. Nothing is drawn: each drawString is
// noted as "text@x,y".
class FixedFont final : public pavo_rendering::IFont
{
public:
    int advance = 10;
    int lineSpace = 16;
    int ascent = 12;
    int height = 16;
    std::vector<std::string> drawn;

    bool getLineSpace(int& space) override
    {
        space = lineSpace;
        return true;
    }
    bool getStringSize(const std::wstring& text, pavo_rendering::RectSizeI& size, int& asc) override
    {
        size = pavo_rendering::RectSizeI{int32_t(text.size()) * advance, height};
        asc = ascent;
        return true;
    }
    bool getFittingLength(const std::wstring& text, uint32_t start, int maxWidth, int& width,
                          uint32_t& count) override
    {
        const uint32_t left = start < text.size() ? uint32_t(text.size()) - start : 0;
        count = maxWidth > 0 ? std::min<uint32_t>(left, uint32_t(maxWidth / advance)) : 0;
        width = int(count) * advance;
        return true;
    }
    bool drawString(pavo_rendering::IGraphicsBuffer*, const std::wstring& text, pavo_rendering::Color,
                    pavo_rendering::Point baseline, pavo_rendering::EdgeType, pavo_rendering::Color) override
    {
        drawn.push_back(std::string(text.begin(), text.end()) + "@" + std::to_string(baseline.x) + "," +
                        std::to_string(baseline.y));
        return true;
    }
    void setScaling(int, int) override {}
};

} // namespace kz_widgets_test
