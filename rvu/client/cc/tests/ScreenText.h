#pragma once

// What the caption memories put on the screen, read back as text: the rows
// of the renderer's grid that hold a drawable character in a shown buffer,
// top to bottom. For the decoder's tests and for ccplay's events.

#include "CCRenderer.h"
#include "RowBuffer.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

namespace cc_test {

struct ScreenLine {
    int32_t row;      // on the grid
    int32_t column;   // of the first character
    // From the first to the last character other than a blank, UTF-8; an
    // empty cell between them reads as a blank. With italics marked, each italic run
    // is put in <i> and </i>, a blank belonging to a run when the
    // characters on both sides of it are italic.
    std::string text;
};

inline void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | ((c >> 18) & 0x07));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// With hidden buffers too, what a decoder keeps off the screen reads as if
// shown.
inline std::vector<ScreenLine> screenLines(pavo_cc::CCRenderer& renderer, bool markItalics = true,
                                           bool hiddenToo = false)
{
    // Later buffers over earlier ones, as a redraw lays them.
    std::map<int32_t, std::map<int32_t, pavo_cc::StyledChar>> grid;
    {
        Tolvane::AutoLock hold(renderer.getLock());
        for (uint8_t i = 0; i < pavo_cc::CCRenderer::kBufferCount; ++i) {
            const pavo_cc::RowBuffer& buffer = renderer.rowBuffer(i);
            if (!(hiddenToo ? buffer.hasCells() : buffer.isVisible()))
                continue;
            for (uint32_t y = 0; y < buffer.rowCount(); ++y)
                for (uint32_t x = 0; x < buffer.colCount(); ++x) {
                    const pavo_cc::StyledChar& cell = buffer.get(int32_t(x), int32_t(y));
                    if (!cell.isEmpty())
                        grid[buffer.mOffset.y + int32_t(y)][buffer.mOffset.x + int32_t(x)] = cell;
                }
        }
    }
    std::vector<ScreenLine> lines;
    for (const auto& row : grid) {
        // Blanks at either end show nothing; a row of blanks is no row.
        int32_t first = INT32_MAX, last = INT32_MIN;
        for (const auto& cell : row.second)
            if (cell.second.character != ' ') {
                first = std::min(first, cell.first);
                last = std::max(last, cell.first);
            }
        if (first > last)
            continue;
        std::vector<uint32_t> characters;
        std::vector<bool> italic;
        for (int32_t x = first; x <= last; ++x) {
            const auto cell = row.second.find(x);
            const bool blank = cell == row.second.end() || cell->second.character == ' ';
            characters.push_back(blank ? ' ' : cell->second.character);
            italic.push_back(!blank && cell->second.italics);
        }
        // A blank takes the slant of the text around it.
        for (size_t i = 0; i < characters.size(); ++i) {
            if (characters[i] != ' ')
                continue;
            size_t left = i, right = i;
            while (left > 0 && characters[left] == ' ')
                --left;
            while (right + 1 < characters.size() && characters[right] == ' ')
                ++right;
            italic[i] = italic[left] && italic[right];
        }
        ScreenLine line{row.first, first, ""};
        bool inItalics = false;
        for (size_t i = 0; i < characters.size(); ++i) {
            if (markItalics && italic[i] != inItalics) {
                line.text += italic[i] ? "<i>" : "</i>";
                inItalics = italic[i];
            }
            appendUtf8(line.text, characters[i]);
        }
        if (inItalics)
            line.text += "</i>";
        lines.push_back(line);
    }
    return lines;
}

// The texts alone, top to bottom.
inline std::vector<std::string> screenRows(pavo_cc::CCRenderer& renderer, bool markItalics = true)
{
    std::vector<std::string> rows;
    for (const ScreenLine& line : screenLines(renderer, markItalics))
        rows.push_back(line.text);
    return rows;
}

} // namespace cc_test
