#pragma once

// Widgets for the toolkit's own tests: they note what happens to them
// (hooks, draws, label damage) in a log the test reads, and paint what
// the test gives them.

#include "ClipContainer.h"
#include "Container.h"
#include "TextRenderer.h"
#include "Widget.h"

#include <functional>
#include <ostream>
#include <string>

namespace pavo_rendering {

// Readable failures for the geometry and colours compared.
inline void PrintTo(const RectI& r, std::ostream* out)
{
    *out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

inline void PrintTo(const Color& c, std::ostream* out)
{
    *out << "argb(" << unsigned(c.alpha) << ", " << unsigned(c.red) << ", " << unsigned(c.green) << ", "
         << unsigned(c.blue) << ")";
}

} // namespace pavo_rendering

namespace kz_widgets_test {

using pavo_rendering::PointI;
using pavo_rendering::RectI;
using pavo_rendering::RectSizeI;

// "name:event " per event, in order.
class EventLog
{
public:
    void note(const std::string& name, const char* event) { mText += name + ":" + event + " "; }
    std::string take()
    {
        std::string text = mText;
        mText.clear();
        return text;
    }

private:
    std::string mText;
};

class Probe : public kz_widgets::Widget
{
public:
    typedef std::function<void(Probe&)> Paint;

    Probe(const std::string& name, RectSizeI size, PointI origin, EventLog* log, Paint paint = Paint())
        : Widget(size, origin), mLog(log), mPaint(std::move(paint))
    {
        setName(name);
    }

    ~Probe() override { note("gone"); }

    Probe* clone() override { return new Probe(*this); }
    void damageLabels() override { note("labels"); }
    void onSelect() override { note("select"); }
    void onDeselect() override { note("deselect"); }
    void onExpose() override { note("expose"); }
    void onHide() override { note("hide"); }
    void onEnable() override { note("enable"); }
    void onDisable() override { note("disable"); }

    RectI clipAtDraw{-1, -1, -1, -1};   // the clip rect of the last draw

protected:
    Probe(const Probe& other) = default;

    void onDraw() override
    {
        note("draw");
        clipAtDraw = getClipRect();
        if (mPaint)
            mPaint(*this);
    }

private:
    void note(const char* event)
    {
        if (mLog)
            mLog->note(getName(), event);
    }

    EventLog* mLog;
    Paint mPaint;
};

inline Tolvane::SmartPtr<Probe> probe(const std::string& name, EventLog* log = nullptr,
                                      RectSizeI size = RectSizeI{100, 50}, PointI origin = PointI{0, 0},
                                      Probe::Paint paint = Probe::Paint())
{
    return Tolvane::SmartPtr<Probe>(new Probe(name, size, origin, log, std::move(paint)));
}

inline Tolvane::SmartPtr<kz_widgets::Container> container(const std::string& name,
                                                          RectSizeI size = RectSizeI{1920, 1080},
                                                          PointI origin = PointI{0, 0})
{
    Tolvane::SmartPtr<kz_widgets::Container> made(new kz_widgets::Container(size, origin));
    made->setName(name);
    return made;
}

// Paints its whole clip rect, as most widgets do.
inline Probe::Paint fillWith(pavo_rendering::Color color)
{
    return [color](Probe& self) { self.drawFilledRect(self.getClipRect(), color); };
}

inline Probe::Paint shadeWith(pavo_rendering::Color color)
{
    return [color](Probe& self) { self.shadeRect(self.getClipRect(), color, pavo_rendering::kBlitSourceOver); };
}

// What a text cell shows: its text, or "L:" and its label's parts; "?" for
// a widget without text.
inline std::string shown(kz_widgets::Widget* cell)
{
    kz_widgets::TextRenderer* text = dynamic_cast<kz_widgets::TextRenderer*>(cell);
    if (!text)
        return "?";
    std::string label, pre, post;
    text->getLabelAttributes(label, pre, post);
    if (!label.empty())
        return "L:" + pre + label + post;
    std::wstring wide;
    text->getText(wide);
    return std::string(wide.begin(), wide.end());
}

} // namespace kz_widgets_test
