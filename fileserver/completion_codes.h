// Completion codes the file server answers with.
#ifndef NW_FILESERVER_COMPLETION_CODES_H
#define NW_FILESERVER_COMPLETION_CODES_H

#include <cstdint>

namespace fileserver::cc {

inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kInvalidFileHandle = 0x88;
inline constexpr uint8_t kQueueError = 0xD0;
inline constexpr uint8_t kNoSuchQueue = 0xD1;
inline constexpr uint8_t kNoQueueRights = 0xD3;
inline constexpr uint8_t kNoQueueJob = 0xD5;
inline constexpr uint8_t kNoJobRights = 0xD6;
inline constexpr uint8_t kStationNotServer = 0xD9;
inline constexpr uint8_t kMemberExists = 0xE9;
// Answers deleting an ID the set lacks; kMemberExists answers adding one it already holds.
inline constexpr uint8_t kNoSuchMember = 0xEA;
// The property exists but is not a set, as with Q_DIRECTORY.
inline constexpr uint8_t kNotASet = 0xEB;
inline constexpr uint8_t kIllegalName = 0xEF;
inline constexpr uint8_t kWildcardNotAllowed = 0xF0;
inline constexpr uint8_t kNoWritePrivilege = 0xF8;
inline constexpr uint8_t kNoSuchProperty = 0xFB;
// The same byte as kNoSuchProperty: only the request that was sent tells them apart, and one
// switch cannot have both as cases.
inline constexpr uint8_t kUnknownRequest = 0xFB;
inline constexpr uint8_t kNoSuchObject = 0xFC;
inline constexpr uint8_t kBadStation = 0xFD;
// The bindery requests give this when the reader is not done after the last field.
inline constexpr uint8_t kFailure = 0xFF;

}  // namespace fileserver::cc

#endif
