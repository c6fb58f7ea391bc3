#pragma once

// The widget box for pictures with texts and images: the application's
// assets, the real font module, the real image module and a text renderer
// helper, with the icons' image cache emptied at both ends so that no
// picture shows another test's images.

#include "WidgetBox.h"

#include "Icon.h"
#include "TextRenderer.h"
#include "TextRendererHelper.h"

#include "kz/ComponentManagerUtils.h"

#include <gtest/gtest.h>

namespace kz_widgets_test {

class TextPictureBox : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        if (HasFatalFailure())
            return;
        installAssets();
        loadFontModule();
        // Loaded for good: the module registers its class only when first
        // loaded, so handing it back at the end of a test would leave the
        // next test in the process without images.
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary(KZIMAGE_MODULE));
        kz_widgets::Icon::clearAllCachedImages();
        kz_widgets::TextRenderer::setTextRendererHelper(&mHelper);
    }

    void TearDown() override
    {
        kz_widgets::TextRenderer::setTextRendererHelper(nullptr);
        kz_widgets::Icon::clearAllCachedImages();
        WidgetBox::TearDown();
    }

    kz_widgets::TextRendererHelper mHelper;
};

} // namespace kz_widgets_test
