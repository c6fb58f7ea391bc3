// Fuzz entry for the text path of screen descriptions and string tables:
// the input's first byte is a line width, the rest a text. The text goes to
// UTF-16 and back, then the raw bytes taken as UTF-16 code units (stray
// surrogates and all) are laid out with a font of fixed advances, wrapped
// and not. Nothing crashes or hangs; wrapped, no character other than a
// blank or line feed is lost or reordered, and every line fits its width or
// holds a single character.

#include "TextHost.h"
#include "WideString.h"

#include <cstdlib>

namespace {

std::wstring inked(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (c != L' ' && c != L'\t' && c != L'\n')
            out += c;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int width = data[0];
    const std::string utf8(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::wstring wide = kz_widgets::toWideString(utf8);
    const std::string back = kz_widgets::fromWideString(wide);
    if (wide != L"N/A" && back != utf8)
        abort();

    std::wstring unitsBuilt;
    for (size_t i = 1; i + 1 < size; i += 2)
        unitsBuilt += wchar_t(data[i] | (data[i + 1] << 8));
    const std::wstring& units = unitsBuilt;
    static Tolvane::SmartPtr<kz_widgets_test::FixedFont> font(new kz_widgets_test::FixedFont());
    for (const std::wstring* text : {&wide, &units}) {
        for (bool wrap : {true, false}) {
            Tolvane::SmartPtr<kz_widgets_test::TextLabel> label(
                new kz_widgets_test::TextLabel("fuzz", pavo_rendering::RectSizeI{100, 100}, pavo_rendering::PointI{0, 0}));
            label->setWordWrap(wrap);
            label->setWText(*text);
            Tolvane::vector<std::wstring> lines;
            label->getTextLines(font, width, lines);
            if (lines.empty())
                abort();
            if (!wrap)
                continue;
            std::wstring joined;
            for (const std::wstring& line : lines) {
                if (line.find(L'\n') != std::wstring::npos)
                    abort();
                if (int(line.size()) * font->advance > width && line.size() > 2)
                    abort();
                joined += line;
            }
            if (inked(joined) != inked(*text))
                abort();
        }
    }
    return 0;
}
