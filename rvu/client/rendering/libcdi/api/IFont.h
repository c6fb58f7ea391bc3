#pragma once

#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/RefCount.h"

#include <cstdint>
#include <string>

namespace pavo_rendering {

// How the edges of a caption's characters are drawn.
enum EdgeType {
    kEdgeTypeNone = 0,
    kEdgeTypeRightDropShadow = 1,
    kEdgeTypeLeftDropShadow = 2,
    kEdgeTypeRaised = 3,
    kEdgeTypeDepressed = 4,
    kEdgeTypeUniform = 5,
};

// One font at one size, from the font module (IFontManager::findFont):
// measures wide text and draws it into a graphics buffer. Sizes and
// positions are in the target's pixels.
//
// Threads: one user at a time.
class IFont : public Tolvane::RefCount
{
public:
    virtual bool getLineSpace(int& lineSpace) = 0;
    // ascent: from the top of the text's box down to its baseline.
    virtual bool getStringSize(const std::wstring& text, RectSizeI& size, int& ascent) = 0;
    // How many characters from start fit into maxWidth, and how wide they are.
    virtual bool getFittingLength(const std::wstring& text, uint32_t start, int maxWidth,
                                  int& width, uint32_t& count) = 0;
    // baseline: the left end of the text's baseline.
    virtual bool drawString(IGraphicsBuffer* target, const std::wstring& text, Color color,
                            Point baseline, EdgeType edge, Color edgeColor) = 0;
    virtual void setScaling(int numerator, int denominator) = 0;
};

} // namespace pavo_rendering
