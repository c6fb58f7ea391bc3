#pragma once

#include <cstddef>
#include <string>

namespace pavo_rcs {

// One result of a code-database query (a brand, a model or a code set).
// A code-set node can be handed back to RCS::programMode.
class MatchNode
{
public:
    virtual ~MatchNode() {}
    virtual std::string getText() const = 0;
};

// The results of one query, in the database's order. The caller that asked
// for the list owns it and deletes it through this destructor; its nodes
// live as long as the list.
class MatchList
{
public:
    virtual ~MatchList() {}
    virtual size_t size() const = 0;
    virtual MatchNode* at(size_t index) const = 0;   // null past the end
};

} // namespace pavo_rcs
