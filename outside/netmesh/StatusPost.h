#pragma once

#include <map>
#include <string>

namespace pavo {
namespace net {

// Sends statuses to the broker's post socket as one "postStatus" message,
// framed as the broker reads posts. Returns false, logged with `who`, when
// a frame could not be sent.
bool postStatuses(void* socket, const std::map<std::string, std::string>& values, const char* who);

} // namespace net
} // namespace pavo
