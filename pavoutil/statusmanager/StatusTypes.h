#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

// Status values by key, ordered by key; passed by value.
typedef std::map<std::string, std::string> StatusMap;
// Status keys, in the order given.
typedef std::deque<std::string> StatusKeys;
// Event names, in the order given.
typedef std::deque<std::string> EventKeys;
// A named counter and its value.
typedef std::pair<std::string, uint32_t> Counter;
