#pragma once

#include <json/json.h>

#include <string>

// Reading the JSON documents an RVU server sends in action arguments
// (bookmarks, ad playlists). The texts come from the network, so every
// access is checked first: nothing here throws, whatever the text holds.
//
// Threads: any; no shared state.

namespace pavo_rvu_upnp {

// False for anything that is not one JSON text; never throws.
bool parseJsonText(const std::string& text, Json::Value& out);

// True when the object has the member and it is not empty (null, an empty
// array or an empty object count as missing). A value that is not an object
// has no members. Unless optional, a missing member is logged as an error.
bool verifyJsonExists(const Json::Value& value, const char* key, bool optional);
// verifyJsonExists, then the member's type: a 32-bit signed integer, a
// 32-bit unsigned integer, a string. Unless optional, a member of another
// type (or out of range) is logged as an error.
bool verifyJsonInteger(const Json::Value& value, const char* key, bool optional);
bool verifyJsonUnsignedInteger(const Json::Value& value, const char* key, bool optional);
bool verifyJsonString(const Json::Value& value, const char* key, bool optional);

// The member when the value is an object that has it, else a null value.
const Json::Value& jsonMember(const Json::Value& value, const char* key);

} // namespace pavo_rvu_upnp
