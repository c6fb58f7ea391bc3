#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace cdisim {

// libavcodec complains on stderr about every broken picture; the decoder
// models meet broken streams on purpose and say what matters themselves.
inline void quietLibav()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

} // namespace cdisim
