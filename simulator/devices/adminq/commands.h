// The admin-queue command set as the 40- and 100-gigabit firmwares answer
// it: the opcodes they carry out, the return codes they answer with and the
// capability ids of their capability lists. Both firmwares speak the one
// command set, so the names live here once; a model adds only the commands
// it serves.
#pragma once

#include <cstdint>

namespace sim::adminq {

// Firmware return codes (the descriptor's retval).
constexpr uint16_t kRcNotPermitted = 1;   // the command needs the resource, or writes a read-only word
constexpr uint16_t kRcBadOpcode = 3;      // a command form the firmware refuses
constexpr uint16_t kRcNoMemory = 9;       // the reply buffer is too small: the needed size comes back
constexpr uint16_t kRcAccessDenied = 10;  // another function holds the resource
constexpr uint16_t kRcBusy = 12;          // held: the time left comes with the answer
constexpr uint16_t kRcInvalidArgument = 14;
constexpr uint16_t kRcUnknownCommand = 17;  // no handler for the opcode

// Opcodes.
namespace opcode {
constexpr uint16_t kGetVersion = 0x0001;
constexpr uint16_t kQueueShutdown = 0x0003;
constexpr uint16_t kSetPfContext = 0x0004;
constexpr uint16_t kRequestResource = 0x0008;
constexpr uint16_t kReleaseResource = 0x0009;
constexpr uint16_t kListFunctionCapabilities = 0x000A;
constexpr uint16_t kListDeviceCapabilities = 0x000B;
constexpr uint16_t kMacAddressRead = 0x0107;
constexpr uint16_t kMacAddressWrite = 0x0108;
constexpr uint16_t kGetSwitchConfig = 0x0200;
constexpr uint16_t kRxControlRegisterRead = 0x0206;
constexpr uint16_t kRxControlRegisterWrite = 0x0207;
constexpr uint16_t kGetVsiParameters = 0x0212;
constexpr uint16_t kSetMacConfig = 0x0603;
constexpr uint16_t kPhyQuery = 0x0626;
constexpr uint16_t kNvmRead = 0x0701;
constexpr uint16_t kNvmErase = 0x0702;
constexpr uint16_t kNvmUpdate = 0x0703;
constexpr uint16_t kNvmConfigRead = 0x0704;
constexpr uint16_t kNvmConfigWrite = 0x0705;
constexpr uint16_t kNvmChecksum = 0x0706;
constexpr uint16_t kNvmProgress = 0x0706;  // the 40-gigabit transition firmware's form
constexpr uint16_t kNvmWriteActivate = 0x0707;
constexpr uint16_t kNvmSaveFactorySettings = 0x0708;
constexpr uint16_t kAlternateRamRead = 0x0902;
constexpr uint16_t kDebugReadRegister = 0xFF03;
constexpr uint16_t kDebugWriteRegister = 0xFF04;
constexpr uint16_t kFirmwareLog = 0xFF11;
}  // namespace opcode

// Capability ids of the device and function capability lists.
namespace capability {
constexpr uint16_t kValidFunctions = 0x05;
constexpr uint16_t kRss = 0x40;
constexpr uint16_t kRxQueues = 0x41;
constexpr uint16_t kTxQueues = 0x42;
constexpr uint16_t kLogicalPorts = 0x72;
}  // namespace capability

// The capability-list record: 32 bytes, id, revision, number, logical and
// physical id at these byte offsets.
constexpr unsigned kCapabilityRecordSize = 32;
constexpr unsigned kCapabilityId = 0;
constexpr unsigned kCapabilityMajorRevision = 2;
constexpr unsigned kCapabilityNumber = 4;
constexpr unsigned kCapabilityLogicalId = 8;
constexpr unsigned kCapabilityPhysicalId = 12;

// Descriptor parameter offsets (bytes): two parameter dwords, then the
// indirect buffer's address.
constexpr unsigned kParam0 = 16;
constexpr unsigned kParam1 = 20;
constexpr unsigned kAddressHigh = 24;
constexpr unsigned kAddressLow = 28;

}  // namespace sim::adminq
