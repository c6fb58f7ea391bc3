#pragma once

// Fonts of fixed widths for the caption renderer's tests: each notes every
// string it draws and paints its box in the colour, so that tests count
// draws and read pixels.

#include "IFont.h"
#include "IFontManager.h"
#include "IGraphicsBuffer.h"

#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace cc_test {

using namespace pavo_rendering;

struct DrawnString {
    std::wstring text;
    Color color;
    Point baseline;
    EdgeType edge;
    Color edgeColor;
    double size;
};

// What the fixed fonts were asked, from any thread.
class FontLog
{
public:
    void drew(const DrawnString& drawn)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDrawn.push_back(drawn);
    }
    void loaded(const std::string& path, double size)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLoaded.push_back(path + "@" + std::to_string(int(size)));
    }
    std::vector<DrawnString> takeDrawn()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<DrawnString> out;
        out.swap(mDrawn);
        return out;
    }
    std::vector<std::string> takeLoaded()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> out;
        out.swap(mLoaded);
        return out;
    }

private:
    std::mutex mLock;
    std::vector<DrawnString> mDrawn;
    std::vector<std::string> mLoaded;
};

// The characters of a drawn sequence as one text: "HELLO ".
inline std::wstring textOf(const std::vector<DrawnString>& drawn)
{
    std::wstring text;
    for (const DrawnString& d : drawn)
        text += d.text;
    return text;
}

// Every character size * 5 / 9 wide (20 pixels at 36), size high, with the
// baseline three quarters down; its box is painted in the colour.
class FixedFont final : public IFont
{
public:
    FixedFont(FontLog& log, double size) : mLog(log), mSize(size) {}

    int charWidth() const { return int(mSize) * 5 / 9; }
    int ascent() const { return int(mSize) * 3 / 4; }

    bool getLineSpace(int& lineSpace) override
    {
        lineSpace = int(mSize);
        return true;
    }
    bool getStringSize(const std::wstring& text, RectSizeI& size, int& ascentOut) override
    {
        size = RectSizeI{int32_t(text.size()) * charWidth(), int32_t(mSize)};
        ascentOut = ascent();
        return true;
    }
    bool getFittingLength(const std::wstring&, uint32_t, int, int& width, uint32_t& count) override
    {
        width = 0;
        count = 0;
        return false;
    }
    bool drawString(IGraphicsBuffer* target, const std::wstring& text, Color color, Point baseline, EdgeType edge,
                    Color edgeColor) override
    {
        mLog.drew(DrawnString{text, color, baseline, edge, edgeColor, mSize});
        uint8_t* pixels = nullptr;
        uint32_t pitch = 0;
        if (!target || !target->lockBuffer(pixels, pitch))
            return false;
        const RectSize size = target->getSize();
        const int64_t left = std::max<int64_t>(baseline.x, 0);
        const int64_t right = std::min<int64_t>(int64_t(baseline.x) + int64_t(text.size()) * charWidth(), size.width);
        const int64_t top = std::max<int64_t>(int64_t(baseline.y) - ascent(), 0);
        const int64_t bottom = std::min<int64_t>(int64_t(baseline.y) - ascent() + int64_t(mSize), size.height);
        const auto mul = [&](unsigned v) { return uint8_t((v * color.alpha + 127) / 255); };
        for (int64_t y = top; y < bottom; ++y)
            for (int64_t x = left; x < right; ++x) {
                uint8_t* p = pixels + size_t(y) * pitch + size_t(x) * 4;
                p[0] = color.alpha;
                p[1] = mul(color.red);
                p[2] = mul(color.green);
                p[3] = mul(color.blue);
            }
        target->setDirty(true);
        target->unlockBuffer();
        return true;
    }
    void setScaling(int, int) override {}

private:
    ~FixedFont() override {}
    FontLog& mLog;
    const double mSize;
};

// "KZFontManager" with fixed fonts; as the real one, a file path that is
// empty (an asset not found) gives no font, and so does a refused name.
class FixedFontManager final : public KZCOM::Supports<IFontManager>
{
public:
    explicit FixedFontManager(FontLog& log) : mLog(log) {}

    std::string refuse;         // a path ending in this gives no font
    bool anyPath = false;       // even the empty path of an asset not found gives one

    IFont* findFont(const std::string& path, double size) override
    {
        if ((path.empty() && !anyPath) || (!refuse.empty() && path.size() >= refuse.size() &&
                             path.compare(path.size() - refuse.size(), refuse.size(), refuse) == 0))
            return nullptr;
        mLog.loaded(path.substr(path.rfind('/') + 1), size);
        mFonts.push_back(new FixedFont(mLog, size));
        return mFonts.back().get();
    }

private:
    ~FixedFontManager() override {}
    FontLog& mLog;
    std::vector<Tolvane::SmartPtr<IFont>> mFonts;   // the manager keeps what it made
};

} // namespace cc_test
