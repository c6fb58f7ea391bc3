#pragma once

#include "kz/Alloc.h"

#include <new>

namespace Tolvane {

// A doubly linked list between two sentinel nodes. There is no element
// count; an empty list's head sentinel points straight at its tail sentinel.
//
// No locking: the owner serialises every call.
template <class T>
class list
{
    struct Node {
        // Raw room for the value: sentinels never construct one, so T needs
        // no default constructor.
        alignas(T) unsigned char value[sizeof(T)];
        Node* next;
        Node* prev;

        T& get() { return *reinterpret_cast<T*>(value); }
    };

public:
    class iterator
    {
    public:
        iterator() : mNode(nullptr) {}
        explicit iterator(Node* node) : mNode(node) {}

        T& operator*() const { return mNode->get(); }
        T* operator->() const { return &mNode->get(); }
        iterator& operator++()
        {
            mNode = mNode->next;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before(*this);
            mNode = mNode->next;
            return before;
        }
        iterator& operator--()
        {
            mNode = mNode->prev;
            return *this;
        }
        bool operator==(const iterator& other) const { return mNode == other.mNode; }
        bool operator!=(const iterator& other) const { return mNode != other.mNode; }

        // Unlinks and deletes the element and returns the position after it;
        // this iterator is left empty. A sentinel (end()) or an empty
        // iterator erases nothing and is returned as it is.
        iterator erase()
        {
            if (!mNode || !mNode->next || !mNode->prev)
                return *this;
            Node* next = mNode->next;
            mNode->prev->next = next;
            next->prev = mNode->prev;
            mNode->get().~T();
            ::operator delete(mNode);
            mNode = nullptr;
            return iterator(next);
        }

    private:
        friend class list;
        Node* mNode;
    };

    list() : mHead(newSentinel()), mTail(newSentinel())
    {
        mHead->next = mTail;
        mTail->prev = mHead;
    }
    list(const list& other) : list()
    {
        for (Node* n = other.mHead->next; n != other.mTail; n = n->next)
            push_back(n->get());
    }
    list& operator=(const list& other)
    {
        if (this != &other) {
            clear();
            for (Node* n = other.mHead->next; n != other.mTail; n = n->next)
                push_back(n->get());
        }
        return *this;
    }
    ~list()
    {
        clear();
        ::operator delete(mHead);
        ::operator delete(mTail);
    }

    void push_back(const T& value) { linkBefore(mTail, value); }
    void push_front(const T& value) { linkBefore(mHead->next, value); }
    // Before the position; end() and an empty iterator append.
    void insert(const iterator& position, const T& value)
    {
        Node* at = position.mNode ? position.mNode : mTail;
        if (!at->prev)   // nothing goes before the head sentinel
            at = at->next;
        linkBefore(at, value);
    }

    iterator begin() const { return iterator(mHead->next); }
    iterator end() const { return iterator(mTail); }
    bool empty() const { return mHead->next == mTail; }

    void clear()
    {
        iterator it = begin();
        while (it != end())
            it = it.erase();
    }

private:
    static Node* newSentinel()
    {
        Node* n = static_cast<Node*>(::operator new(sizeof(Node), __FILE__, __LINE__));
        n->next = nullptr;
        n->prev = nullptr;
        return n;
    }

    void linkBefore(Node* at, const T& value)
    {
        Node* n = static_cast<Node*>(::operator new(sizeof(Node), __FILE__, __LINE__));
        try {
            new (n->value) T(value);
        } catch (...) {
            ::operator delete(n);
            throw;
        }
        n->next = at;
        n->prev = at->prev;
        at->prev->next = n;
        at->prev = n;
    }

    Node* mHead;
    Node* mTail;
};

} // namespace Tolvane
