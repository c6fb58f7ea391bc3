#pragma once

#include "kz/RefCount.h"

namespace pavo_rui {

// Base of the two kinds of remote-UI message. Messages are parsed on the
// session's socket thread, handled on the dispatch thread and written on the
// output thread, so they travel between threads by smart pointer.
class RUIMessageType : public Tolvane::RefCount
{
public:
    ~RUIMessageType() override {}
};

} // namespace pavo_rui
