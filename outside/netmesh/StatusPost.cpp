/*
 * Packs statuses into one compact JSON object under "postStatus" and sends it through a ZeroMQ
 * socket the caller owns, split into frames.
 */
#include "StatusPost.h"

#include "kz/Log.h"

#include <json/json.h>
#include <zmq.h>

#include <algorithm>

KZ_LOG_MODULE()

namespace pavo {
namespace net {

namespace {
constexpr size_t kFrameSize = 512;   // how the broker frames a post
}

bool postStatuses(void* socket, const std::map<std::string, std::string>& values, const char* who)
{
    Json::Value object(Json::objectValue);
    for (const auto& entry : values)
        object[entry.first] = entry.second;
    Json::Value root(Json::objectValue);
    root["postStatus"] = object;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, root);
    // Each frame but the last carries ZMQ_SNDMORE, so ZeroMQ delivers them as one message: 1100
    // bytes go as 512, 512 and 76, while 1024 go as two full frames with no empty one after.
    for (size_t offset = 0; offset < text.size();) {
        const size_t length = std::min(kFrameSize, text.size() - offset);
        const bool last = offset + length == text.size();
        if (zmq_send(socket, text.data() + offset, length, last ? 0 : ZMQ_SNDMORE) < 0) {
            KZ_LOG(0, "%s: post failed: %s", who, zmq_strerror(zmq_errno()));
            return false;
        }
        offset += length;
    }
    KZ_LOG(6, "%s: posted %s", who, text.c_str());
    return true;
}

} // namespace net
} // namespace pavo
