// The widget tree: child and draw order, focus and what setFocus answers,
// navigation, find, hidden containers, hooks, label damage, clones, focus
// through sub-containers, and children that outlive the container that let
// them go.

#include "TestWidgets.h"
#include "WidgetBox.h"

#include <functional>
#include <sstream>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

// Names of the children in children order, "-" for none.
std::string childrenOf(Container& c)
{
    std::string names;
    // The loop keeps no count of its own. It ends at the first index for which getWidgetAtIndex()
    // answers null, so it relies on getting null for the index just past the last child.
    for (uint32_t i = 0; Widget* w = c.getWidgetAtIndex(i); ++i)
        names += (names.empty() ? "" : " ") + w->getName();
    return names.empty() ? "-" : names;
}

std::string nameOf(Widget* w)
{
    // Null becomes a word of its own, so the tables can expect "null" where no widget is the
    // answer, and an unexpected null fails a comparison instead of crashing the test.
    return w ? w->getName() : "null";
}

// "a:draw b:draw " as "a b".
std::string drawnIn(const std::string& log)
{
    // Entries are split at whitespace, so this works only for widget names without spaces.
    std::istringstream in(log);
    std::string entry, names;
    while (in >> entry) {
        // Every entry must hold a colon. Without one, colon would be npos, and compare() throws
        // std::out_of_range for a start beyond the end of the string.
        const size_t colon = entry.find(':');
        // The whole rest of the entry has to equal ":draw", so a "b:hide" or "a:gone" in the same
        // log adds no name.
        if (entry.compare(colon, std::string::npos, ":draw") == 0)
            names += (names.empty() ? "" : " ") + entry.substr(0, colon);
    }
    // Nothing drawn gives the empty string, unlike childrenOf(), which writes "-" for no children.
    return names;
}

} // namespace

class ContainerTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        mWindow = newWindowBuffer();
    }

    void TearDown() override
    {
        // Released by hand, because members are destroyed only after TearDown() has run. Without
        // this line the fixture would still hold the buffer while the base class takes down its
        // part.
        mWindow = nullptr;
        WidgetBox::TearDown();
    }

    // What drawing the tree paints, bottom first.
    std::string drawOrder(Container& root)
    {
        root.setBuffer(mWindow);
        // Whatever the log held before is thrown away, so the second take() gives the events of
        // this drawing alone. A test that wants the earlier events has to take them before it
        // calls drawOrder().
        mLog.take();
        root.draw();
        return drawnIn(mLog.take());
    }

    // Probes get its address and log even their own end, so it has to outlive them. It does: the
    // smart pointers local to a test go when its body returns, the members of the fixture only
    // later.
    EventLog mLog;
    Tolvane::SmartPtr<IGraphicsBuffer> mWindow;
};

// The steps run in order on one root, and each expects the tree as the step before left it.
// Adding, moving or dropping a step changes what the later ones must expect.
TEST_F(ContainerTest, ChildAndDrawOrderFollowEveryChange)
{
    Tolvane::SmartPtr<Container> root = container("root");
    // Of these probes only b is given an origin, (7, 9), so that the end of the test can tell that
    // d took it over when it replaced b.
    Tolvane::SmartPtr<Probe> a = probe("a", &mLog), b = probe("b", &mLog, RectSizeI{100, 50}, PointI{7, 9}),
                             c = probe("c", &mLog), d = probe("d", &mLog), e = probe("e", &mLog);
    IGraphicsBuffer* window = mWindow;
    struct Step {
        const char* what;
        std::function<bool(Container&)> change;
        // What change returns. Steps built on calls that answer nothing return true themselves, so
        // for them this column only fills the table.
        bool answer;
        const char* children;
        const char* drawn;   // bottom first
        // In every row this is the last name in drawn: the focused child is the one on top of the
        // draw list, even when, like e, it is in that list without being a child.
        const char* focus;
    };
    const Step steps[] = {
        {"add a, b, c: each new child goes to the bottom",
         [&](Container& r) {
             // The draw list grows at its bottom: "a", then "b a", then "c b a". The first child
             // added thus stays on top and keeps the focus, while the children list simply grows
             // at its end.
             r.addWidget(a);
             r.addWidget(b);
             r.addWidget(c);
             return true;
         },
         true, "a b c", "c b a", "a"},
        {"focus c", [&](Container& r) { return r.setFocus(c); }, true, "a b c", "b a c", "c"},
        {"focus c again: a root has no one to tell", [&](Container& r) { return r.setFocus(c); }, false, "a b c",
         "b a c", "c"},
        {"b to the top", [&](Container& r) { r.setTopWidget(b); return true; }, true, "a b c", "a c b", "b"},
        {"remove a", [&](Container& r) { return r.removeWidget(a); }, true, "b c", "c b", "b"},
        {"remove a again", [&](Container& r) { return r.removeWidget(a); }, false, "b c", "c b", "b"},
        {"d in place of b", [&](Container& r) { return r.replaceWidgetAtIndex(0, d); }, true, "d c", "c d", "d"},
        {"past the end", [&](Container& r) { return r.replaceWidgetAtIndex(2, e); }, false, "d c", "c d", "d"},
        {"no widget", [&](Container& r) { return r.replaceWidgetAtIndex(0, nullptr); }, false, "d c", "c d", "d"},
        {"e drawn on top without being a child",
         [&](Container& r) {
             // e does not become a child of the root, so the test gives it the window buffer
             // itself.
             e->setBuffer(window);
             r.addWidgetToDrawList(e);
             return true;
         },
         true, "d c", "c d e", "e"},
        {"e out of the draw list", [&](Container& r) { return r.removeWidgetFromDrawList(e); }, true, "d c", "c d",
         "d"},
        {"e in c's place in the draw list only", [&](Container& r) { return r.replaceWidgetInDrawlist(c, e); }, true,
         "d c", "e d", "d"},
        {"nothing in the draw list to replace", [&](Container& r) { return r.replaceWidgetInDrawlist(a, c); }, false,
         "d c", "e d", "d"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The step itself happens inside this check; the ones after it read its outcome, so it has
        // to stay first.
        EXPECT_EQ(step.answer, step.change(*root));
        EXPECT_EQ(step.children, childrenOf(*root));
        EXPECT_EQ(step.drawn, drawOrder(*root));
        EXPECT_EQ(step.focus, nameOf(root->getFocusedChild()));
    }
    // The replacement took the old child's place in its parent's space.
    EXPECT_EQ(7, d->getParentOrigin().x);
    EXPECT_EQ(9, d->getParentOrigin().y);
    EXPECT_EQ(root.get(), d->getParent());
    EXPECT_EQ(nullptr, b->getParent());
    EXPECT_EQ(nullptr, a->getParent());
    EXPECT_EQ("d", nameOf(root->getFirstWidget()));
    // c is still the last child although e took its place in the draw list: first and last go by
    // the children order, not by what is drawn.
    EXPECT_EQ("c", nameOf(root->getLastWidget()));
    // A start value that no right answer equals, so the check for 1 also shows that
    // getWidgetIndex() wrote to index.
    uint32_t index = 99;
    EXPECT_TRUE(root->getWidgetIndex(c, index));
    EXPECT_EQ(1u, index);
    EXPECT_FALSE(root->getWidgetIndex(a, index));
}

TEST_F(ContainerTest, AChildHeldByOneContainerHasTwoReferences)
{
    Tolvane::SmartPtr<Container> root = container("root");
    // A raw pointer on purpose: a smart pointer here would add a reference of its own and spoil
    // the counts below.
    Probe* a = new Probe("a", RectSizeI{10, 10}, PointI{0, 0}, &mLog);
    EXPECT_EQ(0, a->getRefCount());
    root->addWidget(a);
    // One reference each for the children list and the draw list. removeWidget() has to drop both,
    // and as the test holds none, the probe is then destroyed. From there on a dangles, which is
    // why only the log is read.
    EXPECT_EQ(2, a->getRefCount());
    // The last holder letting go ends it.
    EXPECT_TRUE(root->removeWidget(a));
    EXPECT_EQ("a:gone ", mLog.take());
}

TEST_F(ContainerTest, SetFocusAnswersWhatTheRootSays)
{
    Tolvane::SmartPtr<Container> root = container("root");
    Tolvane::SmartPtr<Container> other = container("other"), mid = container("mid");
    Tolvane::SmartPtr<Probe> o1 = probe("o1"), w1 = probe("w1"), w2 = probe("w2"), stranger = probe("stranger");
    // The tree is root over other and mid, other over o1, mid over w1 and w2. The first child
    // added has the focus, so the root starts out focusing other, and mid starts out focusing w1.
    other->addWidget(o1);
    mid->addWidget(w1);
    mid->addWidget(w2);
    root->addWidget(other);
    root->addWidget(mid);
    ASSERT_EQ("other", nameOf(root->getFocusedChild()));
    ASSERT_EQ("w1", nameOf(mid->getFocusedChild()));

    struct Case {
        const char* what;
        Container* asked;
        Widget* target;
        // True in just those rows where the root's own focused child changes. A change further
        // down does not count: mid moving from w2 to w1 answers false, because the root was
        // focusing mid already.
        bool answer;
        const char* rootFocus;
        const char* midFocus;
    };
    // The rows build on each other. The fourth, for example, can answer true only because the rows
    // before it left the root focusing mid, so that reaching o1 moves the root over to other.
    const Case cases[] = {
        {"the root focuses w2 through mid", root, w2, true, "mid", "w2"},
        {"again: every container already has it, and the root tells no one", root, w2, false, "mid", "w2"},
        {"mid focuses w1 itself; the root already focuses mid", mid, w1, false, "mid", "w1"},
        {"the root focuses o1, already other's focus, through other", root, o1, true, "other", "w1"},
        {"the root focuses its own child", root, mid, true, "mid", "w1"},
        {"no widget", root, nullptr, false, "mid", "w1"},
        {"a widget of no container", root, stranger, false, "mid", "w1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer, c.asked->setFocus(c.target));
        EXPECT_EQ(c.rootFocus, nameOf(root->getFocusedChild()));
        EXPECT_EQ(c.midFocus, nameOf(mid->getFocusedChild()));
    }

    // select() focuses through the parent as well; selection stays apart.
    w2->select();
    EXPECT_EQ("w2", nameOf(mid->getFocusedChild()));
    EXPECT_TRUE(w2->isSelected());
    w1->select();
    EXPECT_TRUE(w2->isSelected());   // moving the focus deselects nothing
    // w2 is still selected from before, so what changes here is the focus, which select() on w1
    // had taken away.
    mid->selectAndFocusWidget(w2);
    EXPECT_EQ("w2", nameOf(mid->getCurrentFocus()));
}

TEST_F(ContainerTest, NavigationWithAndWithoutWrap)
{
    Tolvane::SmartPtr<Container> row = container("row");
    Tolvane::SmartPtr<Probe> a = probe("a", &mLog), b = probe("b", &mLog), c = probe("c", &mLog),
                             stranger = probe("stranger");
    row->addWidget(a);
    row->addWidget(b);
    row->addWidget(c);
    struct Case {
        bool wrap;
        Widget* from;
        const char* next;
        const char* prev;
    };
    // At the ends, wrap leads round to the other end, while without it the end widget is its own
    // neighbour: the one before a is a. A widget that is not in the row, or no widget, gives null
    // in both directions.
    const Case cases[] = {
        {true, a, "b", "c"},  {true, b, "c", "a"},  {true, c, "a", "b"},
        {false, a, "b", "a"}, {false, c, "c", "b"}, {false, stranger, "null", "null"},
        {true, nullptr, "null", "null"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(nameOf(k.from) + (k.wrap ? " with wrap" : " without wrap"));
        row->setAutoWrap(k.wrap);
        EXPECT_EQ(k.next, nameOf(row->getNextWidget(k.from)));
        EXPECT_EQ(k.prev, nameOf(row->getPrevWidget(k.from)));
    }

    // Moving the selection from the focus, a's at first.
    struct Move {
        const char* what;
        std::function<Widget*()> move;
        const char* result;
        const char* events;
        const char* focus;
    };
    // The first move logs no "a:deselect" although it asks for deselecting: a had the focus but
    // was not selected, and the deselect hook runs only when a selected widget loses its
    // selection.
    const Move moves[] = {
        {"next, deselecting", [&] { return row->selectAndGetNextWidget(true); }, "b", "b:select ", "b"},
        {"next again", [&] { return row->selectAndGetNextWidget(true); }, "c", "b:deselect c:select ", "c"},
        {"at the end without wrap nothing changes", [&] { return row->selectAndGetNextWidget(true); }, "c", "", "c"},
        {"with wrap, keeping c selected",
         [&] {
             // Wrap stays on after this move, and the next one needs it to get from a, the first
             // child, back to c.
             row->setAutoWrap(true);
             return row->selectAndGetNextWidget(false);
         },
         "a", "a:select ", "a"},
        {"back to c, which is still selected", [&] { return row->selectAndGetPrevWidget(true); }, "c",
         "a:deselect ", "c"},
    };
    // The last row of the table above left wrap on, and the third move must find it off to stay at
    // c.
    row->setAutoWrap(false);
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(m.result, nameOf(m.move()));
        EXPECT_EQ(m.events, mLog.take());
        EXPECT_EQ(m.focus, nameOf(row->getCurrentFocus()));
    }
    // With no child to start from, moving and asking alike have to answer null.
    Tolvane::SmartPtr<Container> empty = container("empty");
    EXPECT_EQ(nullptr, empty->selectAndGetNextWidget(true));
    EXPECT_EQ(nullptr, empty->selectAndGetPrevWidget(true));
    EXPECT_EQ(nullptr, empty->getFocusedChild());
    EXPECT_EQ(nullptr, empty->getFirstWidget());
    EXPECT_EQ(nullptr, empty->getLastWidget());
}

TEST_F(ContainerTest, FindGoesDepthFirstInChildrenOrder)
{
    Tolvane::SmartPtr<Container> root = container("root"), c1 = container("c1"), named = container("x");
    Tolvane::SmartPtr<Probe> y = probe("y"), x1 = probe("x"), x2 = probe("x"), inNamed = probe("x");
    c1->addWidget(y);
    c1->addWidget(x1);
    root->addWidget(c1);
    root->addWidget(x2);
    named->addWidget(inNamed);

    struct Case {
        Container* where;
        const char* name;
        Widget* found;
    };
    // The root finds x1 before x2 although x2 lies higher in the tree, because all of c1 is
    // searched before the next child. A container also matches its own name before it looks
    // inside, so named answers itself and not inNamed.
    const Case cases[] = {
        {root, "x", x1},   {root, "y", y},   {root, "root", root},
        {root, "z", nullptr}, {named, "x", named},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where->getName() + " finds " + c.name);
        EXPECT_EQ(c.found, c.where->findWidget(c.name));
    }

    Tolvane::SmartPtr<Container> a = container("a"), b = container("b");
    b->addWidget(probe("c"));
    a->addWidget(b);
    Tolvane::SmartPtr<Container> top = container("top");
    top->addWidget(a);
    const Tolvane::vector<std::string> names = top->getChildrenNames();
    // One entry for each widget below top, parents before their children; top itself is not
    // listed. Each level wraps the entry of the one beneath it, so c, two containers down, reads
    // "(a)->[(b)->[c]]".
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("a", names[0]);
    EXPECT_EQ("(a)->[b]", names[1]);
    EXPECT_EQ("(a)->[(b)->[c]]", names[2]);
    EXPECT_EQ(top.get(), b->getTreeRoot());
    EXPECT_EQ(nullptr, probe("alone")->getTreeRoot());
}

TEST_F(ContainerTest, AHiddenContainerDrawsNeitherItselfNorAnyChild)
{
    Tolvane::SmartPtr<Container> root = container("root"), h = container("h");
    Tolvane::SmartPtr<Probe> a = probe("a", &mLog), b = probe("b", &mLog), out = probe("out", &mLog);
    h->addWidget(a);
    h->addWidget(b);
    root->addWidget(h);
    root->addWidget(out);
    // h was added before out and so lies above it; inside h, a lies above b for the same reason.
    // The containers are made without a log and do not show up by name.
    EXPECT_EQ("out b a", drawOrder(*root));

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* events;
        const char* drawn;
    };
    // h passes hiding and exposing on to its children, but a hook runs only for a child whose
    // state changes. As a was exposed by itself in the third step, exposing h logs b alone.
    const Step steps[] = {
        {"hiding the container hides every child", [&] { h->hide(); }, "a:hide b:hide ", "out"},
        {"hiding it again changes nothing", [&] { h->setHidden(true); }, "", "out"},
        {"an exposed child of a hidden container stays undrawn", [&] { a->expose(); }, "a:expose ", "out"},
        {"exposing the container exposes the others", [&] { h->setHidden(false); }, "b:expose ", "out b a"},
        {"a hidden child alone is left out", [&] { b->hide(); }, "b:hide ", "out a"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        // Has to come before drawOrder(), which empties the log.
        EXPECT_EQ(s.events, mLog.take());
        EXPECT_EQ(s.drawn, drawOrder(*root));
    }
    EXPECT_TRUE(a->isExposed());
}

TEST_F(ContainerTest, HooksRunOncePerTransition)
{
    Tolvane::SmartPtr<Probe> w = probe("w", &mLog);
    struct Step {
        std::function<void()> change;
        const char* events;
    };
    // One probe goes through all the rows, starting out unselected, exposed and enabled. An empty
    // string marks a call that asks for the state the probe is already in, so a row's meaning
    // depends on those above it.
    const Step steps[] = {
        {[&] { w->select(); }, "w:select "},
        {[&] { w->setSelected(true); }, ""},
        {[&] { w->toggleSelect(); }, "w:deselect "},
        {[&] { w->deselect(); }, ""},
        {[&] { w->toggleSelect(); }, "w:select "},
        {[&] { w->setSelected(false); }, "w:deselect "},
        {[&] { w->expose(); }, ""},
        {[&] { w->setHidden(true); }, "w:hide "},
        {[&] { w->hide(); }, ""},
        {[&] { w->setHidden(false); }, "w:expose "},
        {[&] { w->enableWidget(); }, ""},
        {[&] { w->setWidgetDisabled(true); }, "w:disable "},
        {[&] { w->disableWidget(); }, ""},
        {[&] { w->setWidgetDisabled(false); }, "w:enable "},
    };
    int n = 0;
    for (const Step& s : steps) {
        // These steps carry no text, so a failure names its row by number, counted from 1.
        SCOPED_TRACE(++n);
        s.change();
        EXPECT_EQ(s.events, mLog.take());
    }
}

TEST_F(ContainerTest, LabelDamageReachesEveryWidgetOfTheTree)
{
    Tolvane::SmartPtr<Container> root = container("root"), mid = container("mid"), inner = container("inner");
    inner->addWidget(probe("c", &mLog));
    mid->addWidget(probe("b", &mLog));
    mid->addWidget(inner);
    root->addWidget(probe("a", &mLog));
    root->addWidget(mid);
    root->damageLabels();
    // One call on the root, and each probe logs once, depth first in children order: a, then b in
    // mid, then c in inner.
    EXPECT_EQ("a:labels b:labels c:labels ", mLog.take());
}

TEST_F(ContainerTest, ClonesAreDeepCopiesWithTheFirstChildFocused)
{
    Tolvane::SmartPtr<Container> root = container("root");
    Tolvane::SmartPtr<ClipContainer> source(new ClipContainer(RectSizeI{400, 300}, PointI{20, 30}));
    source->setName("source");
    source->setAutoWrap(false);
    source->setSubContainer(true);
    source->setVisibleRect(RectI{10, 10, 200, 100});
    Tolvane::SmartPtr<Probe> a = probe("a", &mLog, RectSizeI{50, 40}, PointI{5, 6}), b = probe("b", &mLog);
    source->addWidget(a);
    source->addWidget(b);
    root->addWidget(source);
    source->setBuffer(mWindow);
    a->select();
    b->disableWidget();
    // Must come after a->select(), which moves the focus to a. Only with b focused does the source
    // differ from its copy, which is expected to focus its first child.
    source->setFocus(b);
    mLog.take();

    Tolvane::SmartPtr<Container> copy(source->clone());
    // A further reference left behind by clone() would keep the copy alive when copy is set to
    // null below, and the "gone" events expected there would not come.
    EXPECT_EQ(1, copy->getRefCount());   // ours alone
    EXPECT_EQ(nullptr, dynamic_cast<ClipContainer*>(copy.get()));   // a ClipContainer clones as a Container
    EXPECT_EQ("source", copy->getName());
    EXPECT_FALSE(copy->getAutoWrap());
    EXPECT_TRUE(copy->isSubContainer());
    EXPECT_TRUE(copy->isClipEnabled());
    EXPECT_EQ(RectI({10, 10, 200, 100}), copy->getVisibleRect());
    EXPECT_EQ(20, copy->getParentOrigin().x);
    EXPECT_EQ(nullptr, copy->getParent());   // in no tree until it is added to one
    EXPECT_EQ(mWindow.get(), copy->getAssignedBuffer());

    EXPECT_EQ("a b", childrenOf(*copy));
    Widget* copyA = copy->getWidgetAtIndex(0);
    Widget* copyB = copy->getWidgetAtIndex(1);
    EXPECT_NE(a.get(), copyA);
    EXPECT_NE(b.get(), copyB);
    EXPECT_EQ(copy.get(), copyA->getParent());
    EXPECT_EQ(copyA, copy->getFocusedChild());   // the source's focus was b
    EXPECT_TRUE(copyA->isSelected());
    EXPECT_FALSE(copyB->isEnabled());
    EXPECT_EQ(5, copyA->getParentOrigin().x);
    EXPECT_EQ(50, copyA->getWidth());
    // The children keep their class when cloned, unlike the ClipContainer around them.
    EXPECT_NE(nullptr, dynamic_cast<Probe*>(copyA));

    // Changing the copy leaves the source alone.
    copyA->deselect();
    EXPECT_TRUE(a->isSelected());
    copy = nullptr;
    // These are the copied probes, which write to the same log; the source still holds a and b.
    // The log was last emptied before clone(), so this also shows that copying a selected and a
    // disabled child runs no hook.
    EXPECT_EQ("a:deselect b:gone a:gone ", mLog.take());   // the draw list lets go last
    EXPECT_EQ("a b", childrenOf(*source));
}

TEST_F(ContainerTest, IsFocusedCountsSubContainersOnlyWhileTheyAreFocused)
{
    // A grid of two rows, each a sub-container, beside another widget.
    Tolvane::SmartPtr<Container> screen = container("screen"), grid = container("grid"), r0 = container("r0"),
                                 r1 = container("r1");
    Tolvane::SmartPtr<Probe> c00 = probe("c00"), c01 = probe("c01"), c10 = probe("c10"), c11 = probe("c11"),
                             other = probe("other");
    r0->addWidget(c00);
    r0->addWidget(c01);
    r1->addWidget(c10);
    r1->addWidget(c11);
    // A widget counts as focused when its parent focuses it and, if that parent is a
    // sub-container, the parent is focused as well. The question moves up until it meets a
    // container that is no sub-container.
    r0->setSubContainer(true);
    r1->setSubContainer(true);
    grid->addWidget(r0);
    grid->addWidget(r1);
    screen->addWidget(grid);
    screen->addWidget(other);

    struct Case {
        const char* what;
        std::function<void()> change;
        bool c00, c01, c10, c11, other;
    };
    // In the third row c11 stays focused although the screen has moved on to other, because the
    // question ends at grid. Once grid is a sub-container, it needs the screen's focus too, and
    // c11 loses out without any focus having moved.
    const Case cases[] = {
        {"as built: first cells, first row", [] {}, true, false, false, false, false},
        {"a cell of the second row", [&] { screen->setFocus(c11); }, false, false, false, true, false},
        {"the grid loses the screen's focus; it is no sub-container",
         [&] { screen->setFocus(other); }, false, false, false, true, true},
        {"as a sub-container the grid counts", [&] { grid->setSubContainer(true); }, false, false, false, false,
         true},
        {"back into the first row", [&] { screen->setFocus(c01); }, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(c.c00, c00->isFocused());
        EXPECT_EQ(c.c01, c01->isFocused());
        EXPECT_EQ(c.c10, c10->isFocused());
        EXPECT_EQ(c.c11, c11->isFocused());
        EXPECT_EQ(c.other, other->isFocused());
    }
    EXPECT_FALSE(screen->isFocused());   // no parent
}

// A screen may keep a widget after its container is gone; the widget must
// not walk the freed container (the sanitizer build reports it if it does).
TEST_F(ContainerTest, AWidgetOutlivesTheContainerThatLetItGo)
{
    struct Way {
        const char* what;
        std::function<void(Container&, Widget*)> letGo;
    };
    // Each way gets the parent and its child w. The empty one leaves the letting go to the loop,
    // which drops parent and root after every way.
    const Way ways[] = {
        {"removeWidget", [](Container& c, Widget* w) { EXPECT_TRUE(c.removeWidget(w)); }},
        {"removeAllWidgets", [](Container& c, Widget*) { c.removeAllWidgets(); }},
        {"replaceWidgetAtIndex", [](Container& c, Widget*) { EXPECT_TRUE(c.replaceWidgetAtIndex(0, probe("new"))); }},
        {"the container's end", [](Container&, Widget*) {}},
        {"the end of the container's container",
         [](Container& c, Widget* w) {
             // w moves one level down, into a container only c holds.
             Tolvane::SmartPtr<Widget> hold(w);
             c.removeWidget(w);
             // Only c holds inner once this function returns, so inner ends together with c, and w
             // has to be told by a container the test itself no longer holds.
             Tolvane::SmartPtr<Container> inner = container("inner", RectSizeI{100, 100}, PointI{5, 5});
             inner->addWidget(w);
             c.addWidget(inner);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        Tolvane::SmartPtr<Container> root = container("root", RectSizeI{1920, 1080}, PointI{100, 200});
        Tolvane::SmartPtr<Container> parent = container("parent", RectSizeI{500, 500}, PointI{10, 20});
        Tolvane::SmartPtr<Probe> w = probe("w", &mLog, RectSizeI{50, 50}, PointI{1, 2});
        parent->addWidget(w);
        root->addWidget(parent);
        root->setBuffer(mWindow);
        // 100 of the root, 10 of the parent and 1 of its own. Once the containers are gone, only
        // the 1 may be left.
        ASSERT_EQ(111, w->getX());
        way.letGo(*parent, w);
        // The root may still hold the parent here, so the parent's end comes only with the root's
        // on the next line.
        parent = nullptr;
        root = nullptr;
        EXPECT_EQ(1, w->getRefCount());
        EXPECT_EQ(nullptr, w->getParent());
        EXPECT_EQ(1, w->getX());
        EXPECT_EQ(2, w->getY());
        EXPECT_FALSE(w->isFocused());
        EXPECT_EQ(nullptr, w->getTreeRoot());
        // These calls can ask for the parent or the buffer, so they run after the containers have
        // been freed. What they log is of no interest and is thrown away.
        w->updateClipRect(RectI{0, 0, 1920, 1080});
        w->select();
        w->draw();
        mLog.take();
    }

    // A widget that moved on to another container keeps that one.
    Tolvane::SmartPtr<Container> first = container("first"), second = container("second", RectSizeI{10, 10},
                                                                                 PointI{40, 0});
    Tolvane::SmartPtr<Probe> w = probe("w");
    first->addWidget(w);
    // w is not taken out of first, so for a moment both containers hold it while its parent is
    // already second. When first ends, it may clear the parent only of widgets that still name it
    // as theirs.
    second->addWidget(w);
    first = nullptr;
    EXPECT_EQ(second.get(), w->getParent());
    EXPECT_EQ(40, w->getX());
}
