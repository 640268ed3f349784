// What callers above the core (the diagnostics, the utility) may know of the
// families: the MAC codes the modules report, and the family facts that the
// utility reports besides the NVM. The families keep everything else private.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// Module 0's MAC codes (the gigabit family), derived from its shared code's
// MAC type. Code 0 is not a gigabit device. The module tests codes by value
// and by range: 50-58 the integrated-hub LAN parts, above 59, above 63, above 67.
enum VEK_HAPT_MAC_TYPE : uint32_t {
    VEK_MAC_HAPT_UNKNOWN = 0,
    VEK_MAC_HAPT_Q303 = 1,
    VEK_MAC_HAPT_Q304 = 3,
    VEK_MAC_HAPT_Q305 = 6,
    VEK_MAC_HAPT_Q301 = 7,
    VEK_MAC_HAPT_Q306 = 8,
    VEK_MAC_HAPT_Q302 = 11,
    VEK_MAC_HAPT_Q308 = 13,
    VEK_MAC_HAPT_Q311 = 20,
    VEK_MAC_HAPT_Q313 = 30,
    VEK_MAC_HAPT_Q314 = 31,
    VEK_MAC_HAPT_Q340LAN = 40,
    VEK_MAC_HAPT_SOV8 = 50,
    VEK_MAC_HAPT_SOV9 = 51,
    VEK_MAC_HAPT_SOV10 = 52,
    VEK_MAC_HAPT_HOB = 53,
    VEK_MAC_HAPT_HOB2 = 54,
    VEK_MAC_HAPT_HOB_HBX = 55,
    VEK_MAC_HAPT_HOB_HBY = 57,
    VEK_MAC_HAPT_HOB_GEN5 = 58,
    VEK_MAC_HAPT_HOB_GEN6 = 59,
    VEK_MAC_HAPT_Q315 = 60,
    VEK_MAC_HAPT_Q316 = 62,
    VEK_MAC_HAPT_Q316_VF = 63,
    VEK_MAC_HAPT_Q320 = 64,
    VEK_MAC_HAPT_Q410 = 65,
    VEK_MAC_HAPT_Q411 = 67,
    VEK_MAC_HAPT_Q401 = 68,
    VEK_MAC_HAPT_Q402 = 69,
    VEK_MAC_HAPT_Q406 = 70,
};

// The other modules' MAC codes: the module index in the upper half, the
// part below. Codes are compared by value within a module: the 10-gigabit
// codes above Q352 are the Q502 and the Q503 family, and each family's
// virtual-function code is above its physical functions'.
enum VEK_MAC_CODE : uint32_t {
    VEK_MAC_FESK = 0x10000u,        // plus the PCI revision of a stand-alone part
    VEK_MAC_FESK_NEWER = 0x10008u,  // revision 8: older parts answer some things differently
    VEK_MAC_FESK_SOV = 0x10011u,    // a part integrated in the I/O hub
    VEK_MAC_BREL = 0x20001u,
    VEK_MAC_VARN_Q351 = 0x30001u,
    VEK_MAC_VARN_Q352 = 0x30002u,
    VEK_MAC_VARN_Q502 = 0x30003u,
    VEK_MAC_VARN_Q503 = 0x30004u,
    VEK_MAC_VARN_Q503EM_X = 0x30005u,
    VEK_MAC_VARN_Q503EM_A = 0x30006u,
    VEK_MAC_VARN_VF = 0x30064u,
    VEK_MAC_QUIB = 0x40001u,
    VEK_MAC_TOSK_PF = 0x50001u,      // the first PF generation
    VEK_MAC_TOSK_SDM_PF = 0x50003u,  // the second PF generation
    VEK_MAC_TOSK_VF = 0x50064u,
    VEK_MAC_DRELL_PF = 0x60001u,
    VEK_MAC_DRELL_VF = 0x60002u,
    VEK_MAC_MERX_1 = 0x70001u,
    VEK_MAC_MERX_2 = 0x70002u,
    VEK_MAC_SOLK = 0x80001u,
    VEK_MAC_ZAFF = 0x90001u,
};

// The admin-queue API version a 40-gigabit (module 5) adapter's firmware
// reported when its admin queue came up; FALSE when the handle is not such an
// adapter or no version is known.
extern "C" BOOLEAN _VekToskGetAqApiVersion(VEK_ADAPTER_HANDLE handle, uint16_t* major, uint16_t* minor);

// What the gigabit diagnostics read of a module-0 adapter beyond what the
// core reports: the shared code's MAC type, PHY type and FPGA flag, whether
// an SFP module was recognised (codes 60 and above), whether the NVM is a
// flash-based EEPROM (codes 30 and 31), and the module's 84 running
// statistics counters (the block VekGetAdapterStatistics copies out).
struct VEK_HAPT_DIAGNOSTIC_FACTS {
    uint32_t SharedMacType;
    uint32_t PhyType;
    BOOLEAN FpgaDevice;
    BOOLEAN SfpModulePresent;
    BOOLEAN FlashBasedEeprom;
    const uint64_t* Statistics;
    BOOLEAN TransmitControlPresent;  // the queues' transmit records exist (an opening with rings)
};

// FALSE, the record untouched, when the handle is not an adapter module 0
// opened (another family's private block is never read as the module's).
// With `init_phy` the shared code's PHY parameters are set up first unless
// the PHY is known already.
extern "C" BOOLEAN _VekHaptGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, BOOLEAN init_phy,
                                              VEK_HAPT_DIAGNOSTIC_FACTS* facts);

// Splits a module-0 adapter's packet buffer for a test: 1 the least receive
// room, 2 the most, other values the family's default split.
extern "C" VEK_STATUS _VekHaptSetPacketBufferAllocation(VEK_ADAPTER_HANDLE handle, uint32_t mode);

// One message through the shared code's mailbox of a module-0 adapter: a
// write sends `words` words to mailbox `mailbox`, a read takes them; the
// shared code's non-zero answer comes back as 0xC86A0004.
extern "C" VEK_STATUS _VekHaptMailboxMessage(VEK_ADAPTER_HANDLE handle, BOOLEAN write, uint32_t* message,
                                             uint16_t words, uint16_t mailbox);

// ---- 10- and 40-gigabit diagnostics facts
// What the 10-gigabit diagnostics read of a module-3 adapter beyond what the
// core reports: the shared code's PHY type (0 while not identified), whether
// the PHY is out of the function's direct reach (a virtual function), and the
// module's 200 running statistics counters.
struct VEK_VARN_DIAGNOSTIC_FACTS {
    uint32_t PhyType;
    BOOLEAN NoDirectPhyAccess;
    const uint64_t* Statistics;
};

// FALSE, the record untouched, when the handle is not an adapter module 3
// opened (physical or virtual function).
extern "C" BOOLEAN _VekVarnGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_VARN_DIAGNOSTIC_FACTS* facts);
// Identifies the PHY, then asks the shared code for the link capabilities:
// the speed mask and whether the link auto-negotiates. Non-zero when either
// step failed (the outputs then keep what the shared code left).
extern "C" VEK_STATUS _VekVarnGetDiagnosticLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* speeds, BOOLEAN* autoneg);

// What the 40-gigabit diagnostics read of a module-5 adapter: the device
// capabilities' partitioning (NPAR) value and second partitioning (Flex10)
// flag, and the module's 102 statistics counters as last read.
struct VEK_TOSK_DIAGNOSTIC_FACTS {
    uint32_t NparEnable;
    BOOLEAN Flex10Enable;
    const uint64_t* Statistics;
};

// FALSE, the record untouched, when the handle is not an adapter module 5
// opened.
extern "C" BOOLEAN _VekToskGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_TOSK_DIAGNOSTIC_FACTS* facts);
// ---- end of the 10- and 40-gigabit diagnostics facts
// ---- 10-gigabit cable and alarm tests
// The shared code's PHY reset on a module-3 physical function (non-zero when
// the handle is not one or the reset failed), and its copper PHY's
// over-temperature check (TRUE: overheated; FALSE also for any other handle).
extern "C" VEK_STATUS _VekVarnDiagnosticResetPhy(VEK_ADAPTER_HANDLE handle);
extern "C" BOOLEAN _VekVarnDiagnosticOvertemp(VEK_ADAPTER_HANDLE handle);
// ---- end of the 10-gigabit cable and alarm tests

// ---- 10-gigabit self-test hooks
// What the 10-gigabit self-tests ask of module 3 and its shared code.
extern "C" {
// The EEPROM checksum as the module judges it.
BOOLEAN _VekVarnIsEepromValid(VEK_ADAPTER_HANDLE handle);
// The hooks below refuse a handle module 3 did not open (0xC86A2001, or
// offset 0).
// The shared code's MAC reset; 0xC86A8002 when it failed.
VEK_STATUS _VekVarnDiagnosticResetMac(VEK_ADAPTER_HANDLE handle);
// An entry of the MAC type's register-offset table (0 EEC, 7 FWSM).
uint32_t _VekVarnDiagnosticRegisterOffset(VEK_ADAPTER_HANDLE handle, uint32_t entry);
// Waits for a shadow-RAM commit still running (EEC bit 26); 0xC86A8002 when
// it never ends.
VEK_STATUS _VekVarnDiagnosticPollCommitDone(VEK_ADAPTER_HANDLE handle);
// Commits the shadow RAM to the flash: through EEC up to the Q502, through
// the firmware after it. 0xC86A8002 when the commit failed.
VEK_STATUS _VekVarnDiagnosticCommitShadowRam(VEK_ADAPTER_HANDLE handle);
}
// ---- end of the 10-gigabit self-test hooks

// ---- 100-gigabit diagnostics facts
// What the 100-gigabit diagnostics read of a module-7 adapter: the shared
// code's hardware structure (the firmware's NVM checksum check runs on it)
// and the module's 101 statistics counters as last read (the 808-byte record
// VekGetAdapterStatistics copies out).
struct merx_hw;
struct VEK_MERX_DIAGNOSTIC_FACTS {
    merx_hw* SharedHw;
    const uint64_t* Statistics;
};

extern "C" {
// FALSE, the record untouched, when the handle is not an adapter module 7
// opened (the reduced and programmable variants are not).
BOOLEAN _VekMerxGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_MERX_DIAGNOSTIC_FACTS* facts);
// Module 7's own register access (offsets from 0x800000 refused with
// 0xC86A2006), its reference-counted Tools queue, its shared-code status
// texts and the firmware's NVM checksum verification (0 or a negative
// shared-code status), as the diagnostics call them.
VEK_STATUS _VekMerxReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekMerxWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekMerxAcquireToolsAq(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxReleaseToolsAq(VEK_ADAPTER_HANDLE handle);
const char* _VekMerxGetStatusString(int32_t status);
int32_t merx_nvm_validate_checksum(merx_hw* hw);
}
// ---- end of the 100-gigabit diagnostics facts

// ---- Gigabit self tests
// What the gigabit family's feature and manageability tests reach in module 0
// beyond the core's calls: the host-interface command, the NVM kind, the
// link capabilities, the hub-safe register path and the shared code's
// software/firmware semaphore.
extern "C" {
VEK_STATUS _VekHaptHostInterfaceCommand(VEK_ADAPTER_STRUCTURE* adapter, uint8_t command);
BOOLEAN _VekHaptIsFlashBasedEeprom(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
VEK_STATUS _VekHaptWriteMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptReadMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
// Takes (`take` TRUE) or releases the semaphore: VEK_INVALID_PARAMETER when
// module 0 did not open the adapter (no shared-code record),
// VEK_RESOURCE_UNAVAILABLE when the take fails.
VEK_STATUS _VekHaptHwSemaphore(VEK_ADAPTER_HANDLE handle, BOOLEAN take);
}
// The SOV parts' flash configuration check: the hub flash controller's
// 16-bit register at `offset` and the flash chip's ID (VEK_FLASH_DOES_NOT_EXIST
// on a part without the hub's flash controller).
extern "C" {
VEK_STATUS _VekHaptReadFlashRegister16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekHaptReadSovFlashId(VEK_ADAPTER_HANDLE handle, uint16_t* id);
}
// ---- fast-ethernet diagnostics
// The module-1 operations the fast-ethernet diagnostics call directly (the
// family's own start, stop and interrupt handling, its configure byte map
// and its command unit). Each takes only an adapter module 1 opened.
struct FESK_CB_RECORD;
typedef VEK_STATUS (*FESK_CB_SETUP)(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD* record, uint8_t* image,
                                    const void* parameter, uint32_t length);
extern "C" {
BOOLEAN _VekFeskIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location);
VEK_STATUS _VekFeskStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _VekFeskIsInterruptPending(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address);
VEK_STATUS _VekFeskResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result);
VEK_STATUS _VekFeskSetLoopbackMode(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);
VEK_STATUS _VekFeskGetConfigurationByteMap(VEK_ADAPTER_HANDLE handle, void* byte_map, uint32_t* size);
VEK_STATUS _VekFeskSetConfigurationByteMap(VEK_ADAPTER_HANDLE handle, void* byte_map, uint32_t* size);
void _VekFeskSetDefaultConfigurationByteMap(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskSetControlByteBit2(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFeskExecuteCb(VEK_ADAPTER_HANDLE handle, const void* parameter, uint32_t length, FESK_CB_SETUP setup);
}
// ---- end of the fast-ethernet diagnostics
// ---- the switch host-interface family's diagnostics facts (module 6)
extern "C" {
// Whether this port was given the switch-management window (BAR4).
BOOLEAN _VekDrellIsBar4Enabled(VEK_ADAPTER_HANDLE handle);
// Transmit mode of the queues: 1 push, 0 pull.
VEK_STATUS _VekDrellSetTxMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekDrellGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
}
// ---- end of the switch host-interface diagnostics facts
// ---- the queue-pair family's diagnostics facts (module 4)
// What the queue-pair diagnostics read of a module-4 adapter: its port (0 or
// 1: NIC queue pair 16 or 18), the PHY type the NVM names (0-10), whether
// that PHY is a 10-gigabit one (types 4, 8 and above), and the module's
// running counters of received bytes, transmitted packets and transmitted
// bytes.
struct VEK_QUIB_DIAGNOSTIC_FACTS {
    uint32_t Port;
    uint32_t NicQueuePair;
    uint32_t PhyType;
    BOOLEAN TenGigabitPhy;
    uint64_t ReceivedBytes;
    uint64_t TransmittedPackets;
    uint64_t TransmittedBytes;
};
extern "C" {
// FALSE, the record untouched, when the handle is not an adapter module 4
// opened.
BOOLEAN _VekQuibGetDiagnosticFacts(VEK_ADAPTER_HANDLE handle, VEK_QUIB_DIAGNOSTIC_FACTS* facts);
// The NVM checks (0 when the checksum word or the section's signature
// matches) and the wait for a send completion of NIC queue pair `id`.
VEK_STATUS _VekQuibVerifyEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQuibVerifyEepromSignature(VEK_ADAPTER_HANDLE handle, uint32_t section);
VEK_STATUS _VekQuibCheckNicCompletion(VEK_ADAPTER_HANDLE handle, uint32_t id, BOOLEAN use_ceq);
}
// ---- end of the queue-pair diagnostics facts
