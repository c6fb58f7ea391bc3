#pragma once

#include "kz/Vector.h"

namespace Tolvane {

// Equality as the key type defines it: strings by length and bytes, smart
// pointers by their raw pointers, numbers and enumerations by value.
template <class T>
bool standardCompare(const T& a, const T& b)
{
    return a == b;
}

// An unsorted associative array: keys and values in two parallel vectors,
// in insertion order, searched linearly with a compare function. Nothing
// keeps keys unique; every lookup finds the first match.
//
// No locking: the owner serialises every call.
template <class K, class V>
class map
{
public:
    typedef bool (*Compare)(const K&, const K&);

    explicit map(Compare compare = &standardCompare<K>) : mKeys(5), mValues(5), mCompare(compare) {}
    map(const map& other) : mKeys(other.mKeys), mValues(other.mValues), mCompare(other.mCompare) {}
    map& operator=(const map& other)
    {
        mKeys = other.mKeys;
        mValues = other.mValues;
        mCompare = other.mCompare;
        return *this;
    }

    // Appends even when an equal key is present.
    void add(const K& key, const V& value)
    {
        mKeys.push_back(key);
        mValues.push_back(value);
    }

    bool hasKey(const K& key) const { return find(key) >= 0; }

    V* getValue(const K& key)
    {
        const int i = find(key);
        return i < 0 ? nullptr : &mValues[i];
    }
    const V* getValue(const K& key) const
    {
        const int i = find(key);
        return i < 0 ? nullptr : &mValues[i];
    }

    V* get(unsigned index) { return index < mValues.size() ? &mValues[index] : nullptr; }
    const V* get(unsigned index) const { return index < mValues.size() ? &mValues[index] : nullptr; }
    const K* getKey(unsigned index) const { return index < mKeys.size() ? &mKeys[index] : nullptr; }

    // Removes the first matching pair only.
    void remove(const K& key)
    {
        const int i = find(key);
        if (i < 0)
            return;
        mKeys.erase(i);
        mValues.erase(i);
    }

    void clear()
    {
        mKeys.clear();
        mValues.clear();
    }

    unsigned size() const { return mKeys.size(); }

private:
    int find(const K& key) const
    {
        // The stored key goes first: a caller's compare may rely on the order.
        for (unsigned i = 0; i < mKeys.size(); ++i)
            if (mCompare(mKeys[i], key))
                return static_cast<int>(i);
        return -1;
    }

    vector<K> mKeys;
    vector<V> mValues;
    Compare mCompare;
};

} // namespace Tolvane
