#pragma once

#include <cstddef>

// What travels between the broker and every process that posts or asks for
// statuses and settings: ports, the bare words and the JSON member names.
// Both ends compile these, so a typo cannot split the box in two.

namespace pavo_status {
namespace wire {

// The broker listens on the loopback address only: statuses, settings and
// the clock are nobody's business outside the box.
inline constexpr char kStatusRequestBind[] = "tcp://127.0.0.1:5555";
inline constexpr char kPostBind[] = "tcp://127.0.0.1:5556";
inline constexpr char kNotifyBind[] = "tcp://127.0.0.1:5557";
inline constexpr char kSettingRequestBind[] = "tcp://127.0.0.1:5558";

inline constexpr char kStatusRequestConnect[] = "tcp://localhost:5555";
inline constexpr char kPostConnect[] = "tcp://localhost:5556";
inline constexpr char kNotifyConnect[] = "tcp://localhost:5557";
inline constexpr char kSettingRequestConnect[] = "tcp://localhost:5558";

// A message is cut into frames of this many bytes; the last carries the rest.
inline constexpr std::size_t kFrameSize = 512;

// A reply that the transport cannot take within this time is dropped.
inline constexpr int kReplySendTimeoutMs = 1000;

// Bare words.
inline constexpr char kSync[] = "Sync";
inline constexpr char kSyncAck[] = "SyncAck";
inline constexpr char kSave[] = "Save";
inline constexpr char kReset[] = "Reset";
inline constexpr char kSuccess[] = "Success";
inline constexpr char kError[] = "Error";

// Posts (never answered).
inline constexpr char kPostStatus[] = "postStatus";
inline constexpr char kResetStatus[] = "resetStatus";
inline constexpr char kPostEvent[] = "postEvent";
inline constexpr char kUpdateSystemTime[] = "updateSystemTime";
inline constexpr char kStartTimer[] = "startTimer";
inline constexpr char kStopTimer[] = "stopTimer";
inline constexpr char kResetTimer[] = "resetTimer";
inline constexpr char kRestartTimer[] = "restartTimer";
inline constexpr char kSetCounterValue[] = "setCounterValue";

// Status requests.
inline constexpr char kGetClientInfo[] = "getClientInfo";
inline constexpr char kGetClientInfoValue[] = "getClientInfoValue";
inline constexpr char kGetClientInfoValues[] = "getClientInfoValues";
inline constexpr char kGetTimerElapsed[] = "getTimerElapsed";
inline constexpr char kGetTimerLastStarted[] = "getTimerLastStarted";
inline constexpr char kIncrementCounter[] = "incrementCounter";
inline constexpr char kGetCounterValue[] = "getCounterValue";

// Notifications and replies.
inline constexpr char kStatusUpdate[] = "statusUpdate";
inline constexpr char kEventUpdate[] = "eventUpdate";
inline constexpr char kStatusValue[] = "statusValue";

// Setting requests and their reply member.
inline constexpr char kGet[] = "Get";
inline constexpr char kSet[] = "Set";
inline constexpr char kSettingValue[] = "settingValue";

} // namespace wire
} // namespace pavo_status
