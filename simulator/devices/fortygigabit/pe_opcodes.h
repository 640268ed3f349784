// The opcodes of the protocol engine's control WQEs (qword 3 bits 32-37),
// named as the driver names them. The engine runs these; any other opcode is
// answered with an error completion.
#pragma once

#include <cstdint>

namespace sim::fortygigabit::pe_op {

constexpr uint8_t kCreateQp = 0x00;
constexpr uint8_t kModifyQp = 0x01;
constexpr uint8_t kDestroyQp = 0x02;
constexpr uint8_t kCreateCq = 0x03;
constexpr uint8_t kModifyCq = 0x04;
constexpr uint8_t kDestroyCq = 0x05;
constexpr uint8_t kAllocStag = 0x09;  // an STag or a memory window
constexpr uint8_t kRegMr = 0x0A;
constexpr uint8_t kQueryStag = 0x0B;
constexpr uint8_t kRegSharedMr = 0x0C;
constexpr uint8_t kDeallocStag = 0x0D;
constexpr uint8_t kManageLocalMacIpAddr = 0x0E;  // add or delete
constexpr uint8_t kManageArpCache = 0x0F;        // add, delete or query
constexpr uint8_t kManagePushPages = 0x11;
constexpr uint8_t kUploadContext = 0x13;
constexpr uint8_t kAllocLocalMacIpAddr = 0x14;
constexpr uint8_t kManageHmcPmFuncTable = 0x15;
constexpr uint8_t kCreateCeq = 0x16;
constexpr uint8_t kDestroyCeq = 0x18;
constexpr uint8_t kCreateAeq = 0x19;
constexpr uint8_t kDestroyAeq = 0x1B;
constexpr uint8_t kUpdatePeSds = 0x1F;
constexpr uint8_t kQueryFpmValues = 0x20;
constexpr uint8_t kCommitFpmValues = 0x21;
constexpr uint8_t kFlushQp = 0x22;
constexpr uint8_t kManageApbvt = 0x23;  // the local port table
constexpr uint8_t kNop = 0x24;
constexpr uint8_t kManageQhash = 0x25;  // hash filters
constexpr uint8_t kSuspendQp = 0x29;
constexpr uint8_t kResumeQp = 0x2A;
constexpr uint8_t kStaticHmcPages = 0x2B;
constexpr uint8_t kResourceProfile = 0x2D;

}  // namespace sim::fortygigabit::pe_op
