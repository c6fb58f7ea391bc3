/*
 * Registers three device paths, each with a factory that makes a fresh PlainNode, and adds no
 * request handling here.
 */
#include "cdisim/PlainNode.h"

#include "cdi/cdi_ioctl.h"

namespace cdisim {

namespace {

const NodeRegistration kNodes{
    {CDI_NODE_ROOT "/contiguousmemory0", [] { return std::make_shared<PlainNode>(); }},
    {CDI_NODE_ROOT "/rf4ce/zrcinput", [] { return std::make_shared<PlainNode>(); }},
    {CDI_NODE_ROOT "/rf4ce/control", [] { return std::make_shared<PlainNode>(); }},
};

} // namespace

} // namespace cdisim
