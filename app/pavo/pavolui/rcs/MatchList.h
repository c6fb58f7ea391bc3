#pragma once

#include "kz/List.h"

#include <cstddef>
#include <string>

namespace pavo_rcs {

// One result of a code-database query: a device type, a brand, a model or a
// code set. index is the position in the database's latest result, -1 for
// nothing selected. A code-set node can be handed back to RCS::programMode.
class MatchNode
{
public:
    MatchNode() : index(-1), flag(false) {}
    MatchNode(const std::string& name_, int index_, bool flag_ = false) : name(name_), index(index_), flag(flag_) {}
    virtual ~MatchNode() {}

    std::string getText() const { return name; }

    std::string name;
    int index;
    bool flag;
};

// The results of one query, in the database's order. The caller that asked
// for the list owns it; the list owns its nodes and deletes them with itself.
class MatchList
{
public:
    MatchList() : mSize(0) {}
    virtual ~MatchList()
    {
        for (MatchNode* node : mNodes)
            delete node;
    }
    MatchList(const MatchList&) = delete;
    MatchList& operator=(const MatchList&) = delete;

    void append(MatchNode* node)   // takes it
    {
        mNodes.push_back(node);
        ++mSize;
    }
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    // Null past the end; a walk from the front, as the list keeps no index.
    MatchNode* at(size_t index) const
    {
        for (MatchNode* node : mNodes)
            if (index-- == 0)
                return node;
        return nullptr;
    }
    Tolvane::list<MatchNode*>::iterator begin() const { return mNodes.begin(); }
    Tolvane::list<MatchNode*>::iterator end() const { return mNodes.end(); }

private:
    Tolvane::list<MatchNode*> mNodes;
    size_t mSize;
};

} // namespace pavo_rcs
