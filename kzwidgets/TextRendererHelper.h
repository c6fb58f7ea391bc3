#pragma once

#include "IBlitter.h"
#include "IFont.h"
#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/SmartPtr.h"

#include <map>
#include <string>

namespace kz_widgets {

// An image that stands in for a marked piece of text, scaled to the text's
// height times `scale`.
struct TextReplacerIcon {
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> image;
    float scale = 1.0f;
};

struct TextReplacement {
    bool isIcon = false;
    bool isText = false;
    bool isUndefined = true;
    TextReplacerIcon icon;
    std::wstring text;
};

// Draws lines of text for every text renderer, replacing marked pieces
// ("[OK]", say) by another text or by an icon (the remote's key) as it
// goes. The screen manager makes the one helper and registers it with
// TextRenderer::setTextRendererHelper.
//
// Threads: the text renderers serialise every call under their helper
// lock; adding replacements happens while nothing draws.
class TextRendererHelper
{
public:
    TextRendererHelper();
    ~TextRendererHelper();

    // Overwrite an earlier replacement of the same match text.
    void addTextReplacement(const std::wstring& match, const std::wstring& replacement);
    void addTextReplacement(const std::wstring& match, const TextReplacerIcon& icon);

    // Draws line with its baseline starting at position. Where several
    // match texts occur, the earliest wins, then the longest.
    void drawLine(pavo_rendering::IGraphicsBuffer* target, const std::wstring& line, pavo_rendering::Color color,
                  pavo_rendering::Point position, pavo_rendering::IFont* font, pavo_rendering::IBlitter* blitter);

private:
    TextRendererHelper(const TextRendererHelper&) = delete;
    TextRendererHelper& operator=(const TextRendererHelper&) = delete;

    std::map<std::wstring, TextReplacement> mReplacements;
};

} // namespace kz_widgets
