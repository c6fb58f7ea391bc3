#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cdisim {

// The key words a key-input node's driver holds while no process of the box
// has the node open. The board has one driver per node for the whole box;
// each process here has a simulator of its own, so what one process's node
// still held when it let the node go, and what the control tool pressed
// while no process had it open, waits in a file of the box root until the
// next process opens the node ("<root>/run/cdisim/held/<node>", one
// "word remote-id" line per key). A lock on the file keeps a taking and an
// adding whole.
//
// Shared by the simulator and the control tool, which holds a key itself
// when no process of the box runs.
namespace held_keys {

struct Key {
    uint32_t word;       // as the node queues it: code, and bit 16 for a press
    uint32_t remoteId;   // 0: any remote
};

// The file of a node ("/dev/vaz/userinputremote0" or "userinputremote0")
// under the box root; empty without a root, where nothing is held.
std::string path(const std::string& root, const std::string& node);
// Appends to what is held; false when the file cannot be written.
bool add(const std::string& root, const std::string& node, const std::vector<Key>& keys);
// Takes everything held, oldest first, and leaves nothing.
std::vector<Key> take(const std::string& root, const std::string& node);

} // namespace held_keys

} // namespace cdisim
