/*
 * Exercises the vector, map and list templates, with the stress on capacity growth, order and
 * element lifetime. Element types that own memory or count themselves show whether storage moves
 * and removals copy and destroy what they should. Tests that use the counter set it to zero, keep
 * the container in an inner block and check for zero again after the block, so the container's
 * destructor is covered as well.
 */
#include "kz/List.h"
#include "kz/Map.h"
#include "kz/Vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Counts live objects, so a test sees exactly which elements were destroyed.
struct Probe {
    // Every constructor adds one and the destructor takes one away. Assignment leaves the count
    // alone, because both objects already exist. A value of -1 marks an element that was made by
    // the default constructor.
    static int live;
    int value;
    Probe() : value(-1) { ++live; }
    Probe(int v) : value(v) { ++live; }
    Probe(const Probe& o) : value(o.value) { ++live; }
    Probe& operator=(const Probe& o) = default;
    ~Probe() { --live; }
};
int Probe::live = 0;

template <class T>
std::string contents(const Tolvane::vector<T>& v)
{
    std::string s;
    for (unsigned i = 0; i < v.size(); ++i)
        s += std::to_string(v[i]) + " ";
    return s;
}

} // namespace

TEST(Vector, GrowsByDoublingFromItsStartingCapacity)
{
    Tolvane::vector<int> v;
    EXPECT_EQ(32u, v.capacity());
    for (int i = 0; i < 32; ++i)
        v.push_back(i);
    EXPECT_EQ(32u, v.capacity());
    // The 33rd element is the first that does not fit, so the capacity goes from 32 to 64.
    v.push_back(32);
    EXPECT_EQ(64u, v.capacity());
    ASSERT_EQ(33u, v.size());
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(i, v[i]);

    Tolvane::vector<int> five(5);
    for (int i = 0; i < 5; ++i)
        five.push_back(i);
    EXPECT_EQ(5u, five.capacity());
    five.push_back(5);
    EXPECT_EQ(10u, five.capacity());
    EXPECT_EQ("0 1 2 3 4 5 ", contents(five));
}

TEST(Vector, CopyTakesExactlyTheSourceSize)
{
    Tolvane::vector<int> empty;
    Tolvane::vector<int> copy(empty);
    EXPECT_EQ(0u, copy.capacity());
    copy.push_back(7);
    // Doubling a capacity of 0 would stay at 0, so growth from an empty copy starts at the default
    // 32.
    EXPECT_EQ(32u, copy.capacity());

    Tolvane::vector<int> three;
    for (int i = 0; i < 3; ++i)
        three.push_back(i);
    Tolvane::vector<int> small(1);
    small = three;   // too small: grows to exactly the source's size
    EXPECT_EQ(3u, small.capacity());
    EXPECT_EQ("0 1 2 ", contents(small));
    Tolvane::vector<int>& alias = small;
    // If the assignment destroyed its own elements before copying, the source would be gone with
    // them.
    small = alias;   // assigning itself keeps the elements
    EXPECT_EQ("0 1 2 ", contents(small));
}

TEST(Vector, PushBackOfItsOwnElementSurvivesGrowth)
{
    Tolvane::vector<std::string> v(1);
    v.push_back("a long enough string to live on the heap");
    // The capacity of 1 is used up, so this push has to grow. The argument must be copied before
    // the old storage is destroyed, or v[1] would be made from a dead string.
    v.push_back(v[0]);   // the argument lives in the storage that moves
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(v[0], v[1]);
}

TEST(Vector, ResizeDestroysOrValueInitialisesExactlyTheChangedTail)
{
    Probe::live = 0;
    {
        Tolvane::vector<Probe> v(4);
        for (int i = 0; i < 4; ++i)
            v.push_back(Probe(i));
        // The temporaries passed to push_back are gone by now, so the count covers the stored
        // elements alone.
        EXPECT_EQ(4, Probe::live);
        v.resize(2);
        EXPECT_EQ(2, Probe::live);
        EXPECT_EQ(1, v[1].value);
        v.resize(3);   // within twice the capacity: doubles
        EXPECT_EQ(4u, v.capacity());
        EXPECT_EQ(-1, v[2].value);
        EXPECT_EQ(0, v[0].value);
        // Twice the capacity of 4 is 8, and 20 lies beyond it, so the capacity becomes 20 and not
        // a doubled value.
        v.resize(20);  // beyond twice the capacity: exactly what is asked
        EXPECT_EQ(20u, v.capacity());
        EXPECT_EQ(20, Probe::live);

        Tolvane::vector<int> ints(2);
        ints.push_back(5);
        ints.resize(3);
        EXPECT_EQ("5 0 0 ", contents(ints));
    }
    EXPECT_EQ(0, Probe::live);
}

TEST(Vector, EraseMovesLaterElementsUpAndKeepsTheCapacity)
{
    Probe::live = 0;
    {
        Tolvane::vector<Probe> v;
        for (int i = 1; i <= 3; ++i)
            v.push_back(Probe(i));
        // The 3 moves into slot 1 and the vacated last slot is destroyed, leaving two live
        // objects.
        v.erase(1);
        ASSERT_EQ(2u, v.size());
        EXPECT_EQ(1, v[0].value);
        EXPECT_EQ(3, v[1].value);
        EXPECT_EQ(32u, v.capacity());
        EXPECT_EQ(2, Probe::live);
        // Two elements are left, so the valid indexes are 0 and 1, and an index equal to the size
        // is already out of range.
        v.erase(2);   // out of range: nothing happens
        EXPECT_EQ(2u, v.size());
        v.clear();
        EXPECT_EQ(0, Probe::live);
        EXPECT_EQ(32u, v.capacity());
    }
    EXPECT_EQ(0, Probe::live);
}

namespace {

// A map's compare function answers whether two keys are equal, not which comes first, hence the
// test for 0.
bool nocase(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string gFirstArgs;
bool recordingCompare(const std::string& stored, const std::string& given)
{
    gFirstArgs += stored + "/" + given + " ";
    return stored == given;
}

} // namespace

TEST(Map, KeepsDuplicatesAndAlwaysFindsTheFirst)
{
    Tolvane::map<std::string, int> m;
    m.add("a", 1);
    m.add("b", 2);
    m.add("a", 3);
    EXPECT_EQ(3u, m.size());
    ASSERT_NE(nullptr, m.getValue("a"));
    EXPECT_EQ(1, *m.getValue("a"));

    // Removes only the first match. The pairs left keep their order, b then the second a, so b
    // moves to index 0.
    m.remove("a");
    EXPECT_EQ(2u, m.size());
    EXPECT_EQ(3, *m.getValue("a"));   // the second pair is now the first
    EXPECT_EQ("b", *m.getKey(0));

    EXPECT_EQ(nullptr, m.getValue("zz"));
    EXPECT_EQ(nullptr, m.get(2));
    EXPECT_EQ(nullptr, m.getKey(2));
    m.remove("zz");   // no match: nothing happens
    EXPECT_EQ(2u, m.size());

    *m.getValue("b") = 20;   // values are changed in place
    EXPECT_EQ(20, *m.get(0));
}

TEST(Map, ComparesWithTheGivenFunctionStoredKeyFirst)
{
    Tolvane::map<std::string, std::string> fields(&nocase);
    fields.add("Content-Length", "10");
    EXPECT_TRUE(fields.hasKey("content-length"));

    Tolvane::map<std::string, int> m(&recordingCompare);
    m.add("stored", 1);
    // Cleared after add, so the record holds only the compares made by hasKey: one stored pair,
    // one call.
    gFirstArgs.clear();
    EXPECT_FALSE(m.hasKey("given"));
    EXPECT_EQ("stored/given ", gFirstArgs);

    Tolvane::map<std::string, std::string> copy(fields);
    EXPECT_TRUE(copy.hasKey("CONTENT-LENGTH"));   // the compare travels with the copy
}

TEST(List, IteratesInsertsAndErases)
{
    Tolvane::list<int> l;
    EXPECT_TRUE(l.begin() == l.end());
    l.push_back(2);
    l.push_front(1);
    l.push_back(4);
    Tolvane::list<int>::iterator it = l.begin();
    ++it;
    ++it;
    // Two steps from the start put the iterator on the third element, 4, so the list becomes 1 2 3
    // 4.
    l.insert(it, 3);   // before 4

    std::string seen;
    for (Tolvane::list<int>::iterator i = l.begin(); i != l.end(); ++i)
        seen += std::to_string(*i);
    EXPECT_EQ("1234", seen);

    Tolvane::list<int>::iterator end = l.end();
    Tolvane::list<int>::iterator same = end.erase();
    EXPECT_TRUE(same == l.end());   // the sentinel is never erased

    Tolvane::list<int>::iterator second = ++l.begin();
    // Erasing goes through the iterator itself. It returns the position after the removed element
    // and resets the iterator used, so a loop must carry on with the returned one.
    Tolvane::list<int>::iterator next = second.erase();
    EXPECT_EQ(3, *next);
    EXPECT_TRUE(second == Tolvane::list<int>::iterator());   // emptied

    Tolvane::list<int> copy(l);
    seen.clear();
    for (Tolvane::list<int>::iterator i = copy.begin(); i != copy.end(); ++i)
        seen += std::to_string(*i);
    EXPECT_EQ("134", seen);

    // The copy has elements of its own, so clearing the source leaves it filled.
    l.clear();
    EXPECT_TRUE(l.empty());
    EXPECT_FALSE(copy.empty());
}

TEST(List, DestroysEveryElement)
{
    Probe::live = 0;
    {
        Tolvane::list<Probe> l;
        for (int i = 0; i < 5; ++i)
            l.push_back(Probe(i));
        EXPECT_EQ(5, Probe::live);
        // Destroys one element at once; the other four are left to the list's destructor.
        l.begin().erase();
        EXPECT_EQ(4, Probe::live);
    }
    EXPECT_EQ(0, Probe::live);
}
