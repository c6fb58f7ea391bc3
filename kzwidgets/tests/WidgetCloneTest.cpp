// Clones of every widget class take nothing of their source's tree: the
// clone and every widget under it belong to the clone alone, with parents
// and focus inside the clone, and the clone is in no tree until it is added
// to one. Whatever order the source's tree, the source, the clone and the
// clone's own tree are let go in, the clone stays usable (where it is, a
// draw, its focus) while it lives, and the sanitizers see nothing freed.

#include "TestWidgets.h"
#include "WidgetBox.h"

#include "ActivationIcon.h"
#include "Button.h"
#include "ClipContainer.h"
#include "DynamicGridContainer.h"
#include "FillWidget.h"
#include "GridContainer.h"
#include "Icon.h"
#include "ImageBackgroundPanel.h"
#include "MultiImageIcon.h"
#include "OffsetIcon.h"
#include "PairButton.h"
#include "ScrollArea.h"
#include "ScrollBar.h"
#include "SelectionPair.h"
#include "SolidFillPanel.h"
#include "TextBox.h"
#include "TextBoxScrollBar.h"
#include "TextBoxScrollable.h"
#include "TextGrid.h"
#include "TextMenu.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

using Made = Tolvane::SmartPtr<Widget>;

const RectSizeI kSize{200, 100};
const PointI kAt{20, 30};

// Two children, the second focused, so that a clone's focus can be told
// from its source's.
Made withChildren(Container* c)
{
    Made made(c);
    Tolvane::SmartPtr<FillWidget> a(new FillWidget(RectSizeI{50, 40}, PointI{5, 6})),
        b(new FillWidget(RectSizeI{60, 30}, PointI{70, 8}));
    a->setName("a");
    b->setName("b");
    c->addWidget(a);
    c->addWidget(b);
    c->setFocus(b);
    return made;
}

template <class Grid>
Made grid()
{
    Tolvane::SmartPtr<Grid> g(new Grid(RectSizeI{0, 0}, kAt));
    Tolvane::SmartPtr<FillWidget> cell(new FillWidget(RectSizeI{40, 20}));
    cell->setName("cell");
    g->initGrid(2, 2, cell, 5, 5, false);
    g->selectAndGetNextWidget(GridContainer::kDown, true, false);
    return Made(g.get());
}

template <class Grid>
Tolvane::SmartPtr<Grid> textGrid()
{
    Tolvane::SmartPtr<Grid> g(new Grid(RectSizeI{0, 0}, kAt));
    g->setTextTableSize(4, 1);
    return g;
}

struct Kind {
    const char* name;
    std::function<Made()> make;
};

const Kind kKinds[] = {
    {"Widget", [] { return Made(new Widget(kSize, kAt)); }},
    {"FillWidget", [] { return Made(new FillWidget(kSize, kAt)); }},
    {"Icon", [] { return Made(new Icon(kSize, kAt)); }},
    {"MultiImageIcon", [] { return Made(new MultiImageIcon(kSize, kAt)); }},
    {"ActivationIcon", [] { return Made(new ActivationIcon(kSize, kAt)); }},
    {"OffsetIcon", [] { return Made(new OffsetIcon(kSize, kAt)); }},
    {"Button", [] { return Made(new Button(kSize, kAt)); }},
    {"TextBox",
     [] {
         Tolvane::SmartPtr<TextBox> box(new TextBox(kSize, kAt));
         box->setText("text");
         return Made(box.get());
     }},
    {"TextBoxScrollable", [] { return Made(new TextBoxScrollable(kSize, kAt)); }},
    {"Container", [] { return withChildren(new Container(kSize, kAt)); }},
    {"ClipContainer", [] { return withChildren(new ClipContainer(kSize, kAt)); }},
    {"SolidFillPanel", [] { return withChildren(new SolidFillPanel(kSize, kAt)); }},
    {"ImageBackgroundPanel", [] { return withChildren(new ImageBackgroundPanel(kSize, kAt)); }},
    {"ScrollArea", [] { return Made(new ScrollArea(kSize, kAt)); }},
    {"ScrollBar", [] { return Made(new ScrollBar(RectSizeI{20, 100}, kAt)); }},
    {"TextBoxScrollBar", [] { return Made(new TextBoxScrollBar(kSize, kAt)); }},
    {"SelectionPair",
     [] {
         Tolvane::SmartPtr<SelectionPair> pair(new SelectionPair(kSize, kAt));
         pair->setForeground(new FillWidget(kSize));
         pair->setBackground(new Icon(kSize));
         return Made(pair.get());
     }},
    {"PairButton",
     [] {
         Tolvane::SmartPtr<PairButton> pair(new PairButton(kSize, kAt));
         pair->setForeground(new FillWidget(kSize));
         pair->setBackground(new Icon(kSize));
         pair->setText("text");
         return Made(pair.get());
     }},
    {"GridContainer", grid<GridContainer>},
    {"DynamicGridContainer", grid<DynamicGridContainer>},
    {"TextGrid",
     [] {
         Tolvane::SmartPtr<TextGrid> g = textGrid<TextGrid>();
         for (uint32_t r = 0; r < 4; ++r)
             g->setTextValue(r, 0, std::to_string(r), false, "", "");
         g->initGrid(2, 1, new Button(RectSizeI{100, 30}), 0, 0, false);
         return Made(g.get());
     }},
    {"TextMenu",
     [] {
         Tolvane::SmartPtr<TextMenu> m = textGrid<TextMenu>();
         for (uint32_t r = 0; r < 4; ++r)
             for (uint32_t v = 0; v < 3; ++v)
                 m->addTextValue(r, 0, std::to_string(r) + ":" + std::to_string(v), false, "", "", Color{0, 0, 0, 0},
                                 TextRenderer::kDefaultFont);
         m->initGrid(2, 1, new Button(RectSizeI{100, 30}), 0, 0, false);
         return Made(m.get());
     }},
};

void collectTree(Widget* w, std::set<const Widget*>& into)
{
    into.insert(w);
    if (Container* c = dynamic_cast<Container*>(w))
        for (uint32_t i = 0; Widget* child = c->getWidgetAtIndex(i); ++i)
            collectTree(child, into);
}

// Every widget under `w` is its container's own child, and no widget of the
// source's tree is among them; each container's focus is one of its own.
void expectOwnTree(Widget* w, Container* parent, const std::set<const Widget*>& source)
{
    SCOPED_TRACE(w->getName());
    EXPECT_EQ(parent, w->getParent());
    EXPECT_EQ(0u, source.count(w));
    Container* c = dynamic_cast<Container*>(w);
    if (!c)
        return;
    Widget* focus = c->getFocusedChild();
    EXPECT_TRUE(!focus || c->isImmediateChild(focus));
    for (uint32_t i = 0; Widget* child = c->getWidgetAtIndex(i); ++i)
        expectOwnTree(child, c, source);
}

std::string orderText(const std::vector<int>& order)
{
    static const char* const kNames[] = {"source root", "source", "clone", "clone root"};
    std::string text;
    for (int which : order)
        text += std::string(text.empty() ? "" : ", ") + kNames[which];
    return text;
}

} // namespace

class WidgetCloneTest : public WidgetBox, public testing::WithParamInterface<Kind>
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        if (HasFatalFailure())
            return;
        // Texts and images look for their files.
        installAssets();
        mWindow = newWindowBuffer();
    }

    void TearDown() override
    {
        mWindow = nullptr;
        WidgetBox::TearDown();
    }

    // What a screen asks of a widget: where it is, whether it has the
    // focus, its root, and a draw.
    static void use(Widget& clone, Container* root)
    {
        const int32_t x = clone.getX(), y = clone.getY();
        if (root) {
            EXPECT_EQ(root, clone.getTreeRoot());
            EXPECT_EQ(root->getX() + clone.getParentOrigin().x, x);
            EXPECT_EQ(root->getY() + clone.getParentOrigin().y, y);
        } else {
            EXPECT_EQ(nullptr, clone.getParent());
            EXPECT_FALSE(clone.isFocused());
            Container* own = clone.getTreeRoot();
            EXPECT_TRUE(own == nullptr || own == &clone);
            EXPECT_EQ(clone.getParentOrigin().x, x);
            EXPECT_EQ(clone.getParentOrigin().y, y);
        }
        clone.isFocused();
        clone.draw();
    }

    Tolvane::SmartPtr<IGraphicsBuffer> mWindow;
};

TEST_P(WidgetCloneTest, TheCloneOwnsNothingOfItsSourcesTreeInEveryReleaseOrder)
{
    int runs = 0;
    for (const bool placed : {false, true}) {
        std::vector<int> order = {0, 1, 2};
        if (placed)
            order.push_back(3);
        do {
            SCOPED_TRACE(std::string(placed ? "placed; " : "unplaced; ") + orderText(order));
            // The source two containers down, so that its place and its
            // draw walk more than one parent.
            Tolvane::SmartPtr<Container> root = container("root");
            Tolvane::SmartPtr<Container> holder = container("holder", RectSizeI{800, 600}, PointI{100, 50});
            Made source = GetParam().make();
            source->setName("source");
            root->addWidget(holder);
            holder->addWidget(source);
            holder->addWidget(new FillWidget(RectSizeI{10, 10}));
            holder->setFocus(source);
            root->setBuffer(mWindow);
            source->select();
            root->draw();

            Made clone(source->clone());
            ASSERT_TRUE(clone);
            EXPECT_EQ(1, clone->getRefCount());   // ours alone
            std::set<const Widget*> sourceTree;
            collectTree(root.get(), sourceTree);
            expectOwnTree(clone.get(), nullptr, sourceTree);
            holder = nullptr;

            Tolvane::SmartPtr<Container> cloneRoot;
            if (placed) {
                cloneRoot = container("clone root", RectSizeI{1920, 1080}, PointI{7, 9});
                cloneRoot->addWidget(clone);
                cloneRoot->setBuffer(mWindow);
                cloneRoot->draw();
            }
            for (int which : order) {
                if (which == 0)
                    root = nullptr;
                else if (which == 1)
                    source = nullptr;
                else if (which == 2)
                    clone = nullptr;
                else
                    cloneRoot = nullptr;
                if (clone) {
                    // Let go of its root, a placed clone is in no tree again.
                    use(*clone, cloneRoot ? cloneRoot.get() : nullptr);
                }
            }
            ++runs;
        } while (std::next_permutation(order.begin(), order.end()));
    }
    EXPECT_EQ(6 + 24, runs);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, WidgetCloneTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });
