#pragma once

#include "MultiImageIcon.h"

namespace kz_widgets {

// A two-state mark (a check box, a radio mark) that shows one of four
// secondary images by its state: 1 neither selected nor active, 2 active,
// 3 selected, 4 selected and active. While disabled it keeps the image it
// had. The normal image shows only until the first change of state.
//
// Glow rescale doubles the mark's geometry for a glow image twice the
// nominal size; while it is on, the geometry setters take the nominal
// geometry and store the doubled one.
//
// Threads: the local UI's event thread, like the whole tree.
class ActivationIcon : public MultiImageIcon
{
public:
    ActivationIcon(RectSizeI size, PointI origin, RectSizeI canvas);
    ActivationIcon(RectSizeI size, PointI origin);
    explicit ActivationIcon(RectSizeI size);
    ~ActivationIcon() override;

    void setParentOrigin(const PointI& origin) override;
    void setX(int32_t x) override;
    void setY(int32_t y) override;
    void setWidth(int32_t width) override;
    void setHeight(int32_t height) override;
    void shiftVert(int32_t dy) override;
    void shiftHorz(int32_t dx) override;
    void setVisibleRect(const RectI& rect) override;
    ActivationIcon* clone() override;
    void onSelect() override;
    void onDeselect() override;
    void onEnable() override;
    void onDisable() override;

    bool isActive() const { return mActive; }
    void setActive(bool active);
    void toggle() { setActive(!mActive); }
    void activate() { setActive(true); }
    void deactivate() { setActive(false); }
    void refreshIconState();
    // Setting the value it has changes nothing.
    void setGlowRescale(bool glow);
    bool isGlowRescaled() const { return mGlowRescale; }

protected:
    ActivationIcon(const ActivationIcon& other) = default;

private:
    bool mActive;
    bool mGlowRescale;
};

} // namespace kz_widgets
