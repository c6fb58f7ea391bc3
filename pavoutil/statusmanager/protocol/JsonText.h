#pragma once

#include <json/json.h>

#include <string>

// JSON as it travels between the broker and its clients: one compact text,
// no blanks or line breaks, no final line feed, members in ascending name
// order (byte-wise), strings passed byte for byte.
//
// Threads: any; each thread keeps its own reader and writer.

namespace pavo_status {
namespace wire {

// False for anything that is not one complete JSON text (trailing bytes
// included). Never throws, whatever the input: the text comes from other
// processes. `out` is unspecified after a failure.
bool parseJson(const std::string& text, Json::Value& out);

// The compact text of a value.
std::string writeJson(const Json::Value& value);

// Appends the string as writeJson writes it, quotes and escapes included:
// for texts built on a hot path without a JSON value in between.
void appendJsonString(std::string& out, const char* data, size_t length);

// The value of a member when `object` is an object that has it, else null.
const Json::Value* findMember(const Json::Value& object, const char* name);

} // namespace wire
} // namespace pavo_status
