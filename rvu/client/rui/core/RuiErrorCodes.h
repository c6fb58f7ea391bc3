#pragma once

namespace pavo_rui {

// The texts of the "errCode" attribute of every "Response", sent and read
// alike; there is no numeric form on the wire.
constexpr const char kSuccess_ErrCode[] = "ERR_SUCCESS";
constexpr const char kFail_ErrCode[] = "ERR_FAIL";
constexpr const char kInternal_ErrCode[] = "ERR_INTERNAL";
constexpr const char kMissingParam_ErrCode[] = "ERR_MISSING_PARAM";
constexpr const char kInvalidParam_ErrCode[] = "ERR_INVALID_PARAM";
constexpr const char kInvalidParameter_ErrCode[] = "ERR_INVALID_PARAMETER";   // graphics buffer allocation's form
constexpr const char kBadId_ErrCode[] = "ERR_BAD_ID";
constexpr const char kBadConfig_ErrCode[] = "ERR_BAD_CONFIG";
constexpr const char kBounding_ErrCode[] = "ERR_BOUNDING";
constexpr const char kOverlap_ErrCode[] = "ERR_OVERLAP";
constexpr const char kMismatch_ErrCode[] = "ERR_MISMATCH";
constexpr const char kCanceled_ErrCode[] = "ERR_CANCELED";
constexpr const char kInvalidState_ErrCode[] = "ERR_INVALID_STATE";
constexpr const char kNoSession_ErrCode[] = "ERR_NO_SESSION";
constexpr const char kCommandNotImplemented_ErrCode[] = "ERR_COMMAND_NOT_IMPLEMENTED";
constexpr const char kTimeoutData_ErrCode[] = "ERR_TIMEOUT_DATA";
constexpr const char kTimeoutChannel_ErrCode[] = "ERR_TIMEOUT_CHANNEL";
constexpr const char kKeyFailed_ErrCode[] = "ERR_KEY_FAILED";   // only read, in answers to key events

// The name of the attribute that carries them.
constexpr const char kErrCode_Attribute[] = "errCode";

} // namespace pavo_rui
