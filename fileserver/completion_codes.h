// Completion codes the file server answers with.
#ifndef NW_FILESERVER_COMPLETION_CODES_H
#define NW_FILESERVER_COMPLETION_CODES_H

#include <cstdint>

namespace fs::cc {

inline constexpr uint8_t OK = 0x00;
inline constexpr uint8_t INVALID_FILE_HANDLE = 0x88;
inline constexpr uint8_t QUEUE_ERROR = 0xD0;
inline constexpr uint8_t NO_SUCH_QUEUE = 0xD1;
inline constexpr uint8_t NO_QUEUE_RIGHTS = 0xD3;
inline constexpr uint8_t NO_QUEUE_JOB = 0xD5;
inline constexpr uint8_t NO_JOB_RIGHTS = 0xD6;
inline constexpr uint8_t STATION_NOT_SERVER = 0xD9;
inline constexpr uint8_t MEMBER_EXISTS = 0xE9;
inline constexpr uint8_t NO_SUCH_MEMBER = 0xEA;
inline constexpr uint8_t NOT_A_SET = 0xEB;
inline constexpr uint8_t ILLEGAL_NAME = 0xEF;
inline constexpr uint8_t WILDCARD_NOT_ALLOWED = 0xF0;
inline constexpr uint8_t NO_WRITE_PRIVILEGE = 0xF8;
inline constexpr uint8_t NO_SUCH_PROPERTY = 0xFB;
inline constexpr uint8_t UNKNOWN_REQUEST = 0xFB;
inline constexpr uint8_t NO_SUCH_OBJECT = 0xFC;
inline constexpr uint8_t BAD_STATION = 0xFD;
inline constexpr uint8_t FAILURE = 0xFF;

}  // namespace fs::cc

#endif
