// The security offloads: the Q316's IPsec security-association tables and
// the link-layer security (Wirelock) registers of the parts that have it,
// each set up from the configuration record the adapter structure keeps.
//
// Key material never reaches a trace: the key registers are written and read
// straight through the register slots, past the wrappers that trace every
// register value, while the rest of each set-up runs with register-write
// tracing on.
#include <cstring>

#include "hapt_i.h"
#include "hapt_offload.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

using hapt::kRegisterWriteTrace;
// These bits gate both the set-up messages and the push in WriteTracing, so register-write tracing
// is added only when set-up tracing is on.
constexpr VEK_DEBUG_PRINT_MASK kSetupTrace = 0x18;
using hapt::kFeatureTrace;

using hapt::CTRL_EXT;

// IPsec.
constexpr uint32_t IPSRXIDX = 0xB400;
constexpr uint32_t IPSRXSALT = 0xB404;
constexpr uint32_t IPSRXCTL = 0xB408;
constexpr uint32_t IPSRXSPI = 0xB40C;
// The key and address registers are the first of four consecutive words: the receive key fills
// 0xB410 to 0xB41C, the address 0xB420 to 0xB42C and the transmit key 0xB460 to 0xB46C.
constexpr uint32_t IPSRXKEY = 0xB410;
constexpr uint32_t IPSRXIPADDR = 0xB420;
constexpr uint32_t IPSCTL = 0xB430;
constexpr uint32_t IPSTXIDX = 0xB450;
constexpr uint32_t IPSTXSALT = 0xB454;
constexpr uint32_t IPSTXKEY = 0xB460;

// Bit 31 has two meanings by register: written to IPSRXIDX it asks for an entry to be read, while
// in IPSRXCTL it is the busy flag that WaitWhileBusy polls.
constexpr uint32_t kReadCommand = 1u << 31;
constexpr uint32_t kBusy = 1u << 31;
constexpr uint32_t kEntryValid = 1u << 30;
constexpr uint32_t kAddressFamily = 1u << 4;
constexpr uint32_t kModeEsp = 1u << 2;
constexpr uint32_t kModeEncrypt = 1u << 3;
constexpr uint32_t kControlReceive = 1u << 0;
constexpr uint32_t kControlTransmit = 1u << 1;
constexpr uint32_t kControlOption = 1u << 2;
// Entry numbers run from 0 to 255, so each one fits the 8-bit index field that ProgramSa replaces
// in IPSTXIDX.
constexpr uint32_t kMaximumSas = 256;
// The hardware clears the busy bit; a part that never does is given 1000
// polls 100 microseconds apart.
constexpr uint32_t kBusyPolls = 1000;
// With 1000 polls the wait comes to about 100 milliseconds. The same delay gives a requested
// receive entry time to appear before DeleteReceiveSa reads it.
constexpr uint32_t kBusyPollMicroseconds = 100;

// Wirelock.
constexpr uint32_t WLTXCTL = 0xB004;
constexpr uint32_t WLTXSCL = 0xB008;
constexpr uint32_t WLTXSCH = 0xB00C;
constexpr uint32_t WLTXSA = 0xB010;
constexpr uint32_t WLTXPN0 = 0xB018;
constexpr uint32_t WLTXPN1 = 0xB01C;
constexpr uint32_t WLTXKEY = 0xB020;
constexpr uint32_t WLRXCTL = 0xB304;
constexpr uint32_t WLRXSA = 0xB310;
constexpr uint32_t WLRXSA0 = 0xB314;
constexpr uint32_t WLRXPN0 = 0xB330;
constexpr uint32_t WLRXKEY = 0xB350;
constexpr uint32_t WLRXSCL = 0xB3D0;
constexpr uint32_t WLRXSCH = 0xB3E0;

// For this device ID the Wirelock set-up also clears bit 12 of CTRL_EXT and puts the fixed test
// address into receive address entry 0.
constexpr uint16_t kWirelockTestDevice = 0xF0FC;
constexpr uint8_t kWirelockTestAddress[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

// The default keys are fixed test vectors, the same on every adapter, so
// that two ports set up with defaults understand each other in a loopback
// test. They protect nothing: callers with a real link supply their own keys
// through the Wirelock configuration.
constexpr uint8_t kWirelockTestTransmitKey[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                  0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
constexpr uint8_t kWirelockTestReceiveKey[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

using hapt::Read;
using hapt::Write;

// Reverses the byte order of a register value: 0x12345678 becomes 0x78563412.
uint32_t Swap32(uint32_t value) { return __builtin_bswap32(value); }

// Copies four bytes in memory order, whatever their alignment. On a little-endian host the first
// byte lands in the low bits: 10 11 12 13 (hex) gives 0x13121110.
uint32_t Word(const uint8_t* bytes) {
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Four key words, past the tracing wrappers.
void WriteKey(VEK_ADAPTER_HANDLE handle, uint32_t first, const uint8_t* key) {
    for (uint32_t i = 0; i < 4; ++i) handle->Functions.WriteMacRegister32(handle, first + 4 * i, Word(key + 4 * i));
}
void ReadKey(VEK_ADAPTER_HANDLE handle, uint32_t first, uint8_t* key) {
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t value = 0;
        handle->Functions.ReadMacRegister32(handle, first + 4 * i, &value);
        std::memcpy(key + 4 * i, &value, sizeof(value));
    }
}

// The SA table has no count of its own; an entry with an all-zero key ends it, and this test finds
// that entry.
bool ZeroKey(const uint8_t* key) {
    for (uint32_t i = 0; i < 16; ++i) {
        if (key[i] != 0) return false;
    }
    return true;
}

VEK_STATUS WaitWhileBusy(VEK_ADAPTER_HANDLE handle) {
    for (uint32_t poll = 0; poll < kBusyPolls; ++poll) {
        if ((Read(handle, IPSRXCTL) & kBusy) == 0) return VEK_SUCCESS;
        VekDelayMicroseconds(kBusyPollMicroseconds);
    }
    // One more read follows the last delay, so an operation that finishes during that final
    // interval still counts as a success.
    return (Read(handle, IPSRXCTL) & kBusy) == 0 ? VEK_SUCCESS : VEK_TIMEOUT;
}

// Register-write tracing for the duration of a set-up.
class WriteTracing {
public:
    // The push fills level_ only when it takes effect. Otherwise level_ keeps 0xFFFFFFFF and the
    // destructor has nothing to pop.
    WriteTracing() { VekPushDebugPrintMask(kSetupTrace, kRegisterWriteTrace, &level_, TRUE); }
    ~WriteTracing() {
        if (level_ != 0xFFFFFFFFu) VekPopDebugPrintMask(kSetupTrace, level_);
    }
    // A copy would pop the same trace level a second time, so copying is ruled out.
    WriteTracing(const WriteTracing&) = delete;
    WriteTracing& operator=(const WriteTracing&) = delete;

private:
    uint32_t level_ = 0xFFFFFFFFu;
};

// The SA's fields as the family reads the shared record: the 32-bit
// parameter goes to both tables, the address (the further data and the IPv4
// word) and the SPI to the receive table.
struct SaFields {
    uint32_t parameter;
    uint32_t address[4];
    uint32_t spi;
    // 0 sets neither mode bit, 1 selects ESP alone, and 2 selects ESP with encryption.
    uint32_t mode;
    uint8_t address_family;
};

SaFields FieldsOf(const VEK_IPSEC_SA& sa) {
    SaFields fields = {};
    fields.parameter = sa.HardwareSpi;
    // FamilyData must fit in the 16 bytes of address. The IPv4 word is stored after the copy, so
    // it decides the fourth word whatever the copy put there.
    std::memcpy(fields.address, sa.FamilyData, sizeof(sa.FamilyData));
    fields.address[3] = sa.Ipv4Address;
    fields.spi = sa.FrameSpi;
    fields.mode = sa.Protocol;
    fields.address_family = sa.Further;
    return fields;
}

// Finds the receive entry that holds the transmit side's parameter and key
// and invalidates it.
VEK_STATUS DeleteReceiveSa(VEK_ADAPTER_HANDLE handle, uint32_t parameter, const uint8_t* key) {
    // Bits 8 to 16 hold the number of entries in use: a control value of 0x40000300 gives 3.
    const uint32_t in_use = (Read(handle, IPSRXCTL) >> 8) & 0x1FF;
    for (uint32_t j = 0; j < in_use; ++j) {
        Write(handle, IPSRXIDX, Read(handle, IPSRXIDX) | kReadCommand | j);
        VekDelayMicroseconds(kBusyPollMicroseconds);
        // The parameter is compared first, so the four key words are read only for an entry that
        // already agrees on it.
        if (Read(handle, IPSRXSALT) != parameter) continue;
        uint8_t stored[16] = {};
        ReadKey(handle, IPSRXKEY, stored);
        if (std::memcmp(stored, key, sizeof(stored)) != 0) continue;
        VekMaskedDebugPrint(kFeatureTrace, "Found a match to delete from Rx SA entry\n");
        Write(handle, IPSRXCTL, Read(handle, IPSRXCTL) & ~kEntryValid);
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kFeatureTrace, "Error Found no match in Rx table\n");
    // A missing match is an error to the caller: it ends the table loop in _VekHaptSetupIpSec with
    // this status.
    return 1;
}

// Loads a receive entry once the hardware is idle. Key, parameter, SPI and address go in first,
// and the control write that carries the valid bit comes last, so the entry is not marked valid
// while half filled.
VEK_STATUS AddReceiveSa(VEK_ADAPTER_HANDLE handle, const VEK_IPSEC_SA& sa) {
    const SaFields fields = FieldsOf(sa);
    if (WaitWhileBusy(handle) != VEK_SUCCESS) return VEK_TIMEOUT;
    WriteKey(handle, IPSRXKEY, sa.Key);
    Write(handle, IPSRXSALT, fields.parameter);
    Write(handle, IPSRXSPI, Swap32(fields.spi));
    for (uint32_t i = 0; i < 4; ++i) Write(handle, IPSRXIPADDR + 4 * i, Swap32(fields.address[i]));
    // The three mode bits are cleared first so that nothing is inherited from the previous entry.
    // Mode 2 with a nonzero address family then gives 0x1C, and mode 1 without one gives 0x04.
    uint32_t control = Read(handle, IPSRXCTL) & ~(kAddressFamily | kModeEsp | kModeEncrypt);
    if (fields.address_family != 0) control |= kAddressFamily;
    if (fields.mode != 0) control |= kModeEsp;
    if (fields.mode == 2) control |= kModeEncrypt;
    Write(handle, IPSRXCTL, control | kEntryValid);
    return VEK_SUCCESS;
}

// Programs one transmit entry and brings the receive table into line: a normal record is added
// there, while a record marked Delete has its receive counterpart invalidated. Deleting also
// zeroes the key and parameter in the caller's own record, because sa refers to the configuration
// table.
VEK_STATUS ProgramSa(VEK_ADAPTER_HANDLE handle, uint32_t index, VEK_IPSEC_SA& sa) {
    Write(handle, IPSTXIDX, (Read(handle, IPSTXIDX) & ~0xFFu) | index);
    // The old key has to be read before it is overwritten, since a delete recognises the receive
    // entry by the old key and parameter.
    uint8_t transmit_key[16] = {};
    ReadKey(handle, IPSTXKEY, transmit_key);
    const bool remove = sa.Delete == 1;
    if (remove) std::memset(sa.Key, 0, sizeof(sa.Key));
    WriteKey(handle, IPSTXKEY, sa.Key);
    if (remove) sa.HardwareSpi = 0;
    // Like the key, the old parameter is saved before the next write replaces it.
    const uint32_t transmit_parameter = Read(handle, IPSTXSALT);
    Write(handle, IPSTXSALT, sa.HardwareSpi);
    const VEK_STATUS status =
        remove ? DeleteReceiveSa(handle, transmit_parameter, transmit_key) : AddReceiveSa(handle, sa);
    std::memset(transmit_key, 0, sizeof(transmit_key));
    if (status != VEK_SUCCESS) return status;
    return WaitWhileBusy(handle);
}

// Transmit control: the low byte from the mode and flags, bits 8-31 from
// the configuration's 24-bit upper value.
uint32_t WirelockTransmitControl(VEK_ADAPTER_HANDLE handle, const VEK_MACSEC_CONFIGURATION& configuration) {
    // With the default mode 2, flag 1 and upper value 0xFFFFFF the result is 0xFFFFFF22, or
    // 0xFFFFFFA2 on the SOV10, where bit 7 is added.
    uint32_t value = (configuration.TransmitMode & 3) | (configuration.TransmitFlag ? 1u << 5 : 0);
    if (handle->MacType == VEK_MAC_HAPT_SOV10) {
        value |= 1u << 7;
        VekMaskedDebugPrint(kRegisterWriteTrace, "Regvalue %x\n", value);
    }
    return value | (configuration.TransmitControlUpper & 0xFFFFFF) << 8;
}

}  // namespace

extern "C" {

uint32_t _VekHaptGetUsedSaCount(VEK_ADAPTER_HANDLE handle) { return (Read(handle, IPSRXCTL) >> 8) & 0x1FF; }

// Only the exact value 1 switches a direction on; any other value leaves it off. The remaining
// IPSCTL bits are kept.
VEK_STATUS _VekHaptSetIpSecControl(VEK_ADAPTER_HANDLE handle, BOOLEAN receive, BOOLEAN transmit) {
    uint32_t control = Read(handle, IPSCTL) & ~(kControlReceive | kControlTransmit);
    if (receive == 1) control |= kControlReceive;
    if (transmit == 1) control |= kControlTransmit;
    Write(handle, IPSCTL, control);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetupIpSec(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable) {
    // On parts other than the Q316 a request to disable succeeds with nothing to do, and only
    // enabling is refused.
    if (handle->MacType != VEK_MAC_HAPT_Q316) return enable ? VEK_FEATURE_NOT_SUPPORTED : VEK_SUCCESS;
    if (defaults == 1) VekSetDefaultIpSecConfiguration(handle);
    VEK_IPSEC_CONFIGURATION& configuration = handle->IpsecConfiguration;
    // The defaults above are stored even when the set-up itself is not asked for or is already
    // marked done.
    if (enable != 1 || configuration.SetupDone != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kSetupTrace, "Initializing IpSec configuration settings:\n");
    VEK_STATUS status = VEK_SUCCESS;
    {
        WriteTracing tracing;
        _VekHaptSetIpSecControl(handle, configuration.ReceiveEnable, configuration.TransmitEnable);
        if (configuration.Option == 1) Write(handle, IPSCTL, Read(handle, IPSCTL) | kControlOption);
        VEK_IPSEC_SA* table = configuration.SaTable;
        // The loop stops at a missing table, at 256 entries or at the first zero key. Records
        // behind a zero key are therefore not programmed.
        for (uint32_t i = 0; table != nullptr && i < kMaximumSas && !ZeroKey(table[i].Key); ++i) {
            status = ProgramSa(handle, i, table[i]);
            // Leaving early still ends the register-write tracing, through the destructor of
            // tracing. Entries programmed before the failure stay in the hardware.
            if (status != VEK_SUCCESS) return status;
        }
    }
    VekMaskedDebugPrint(kSetupTrace, "IPSec initialization complete.\n");
    return status;
}

VEK_STATUS _VekHaptSetWirelockDefaults(VEK_ADAPTER_HANDLE handle) {
    VEK_MACSEC_CONFIGURATION& configuration = handle->MacsecConfiguration;
    // Clearing the whole record also clears SetupSkip, so a set-up that asks for defaults is not
    // skipped because of an earlier setting.
    std::memset(&configuration, 0, sizeof(configuration));
    std::memcpy(configuration.TransmitKey, kWirelockTestTransmitKey, sizeof(configuration.TransmitKey));
    std::memcpy(configuration.ReceiveKey, kWirelockTestReceiveKey, sizeof(configuration.ReceiveKey));
    configuration.TransmitPacketNumber = 1;
    configuration.SecondTransmitPacketNumber = 1;
    configuration.TransmitSaOption = 1;
    configuration.ReceiveSaFlag = 1;
    configuration.TransmitControlUpper = 0xFFFFFF;
    configuration.ReceiveValidationMode = 2;
    configuration.TransmitMode = 2;
    configuration.TransmitFlag = 1;
    configuration.ReceiveFlagB = 1;
    uint8_t station[6] = {};
    VekReadAdapterMacAddress(handle, station);
    // The receive channel defaults to the adapter's own station address. On a little-endian host
    // 00:01:02:03:04:05 gives 0x03020100 as the low part and 0x0504 as the high part.
    configuration.ReceiveChannelLow = Word(station);
    configuration.ReceiveChannelHigh = static_cast<uint32_t>(station[4]) | static_cast<uint32_t>(station[5]) << 8;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetupWirelock(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable) {
    if (defaults == 1) _VekHaptSetWirelockDefaults(handle);
    if (enable == 0) {
        // Disabling clears just the two mode fields, bits 0 and 1 for transmit and bits 2 and 3
        // for receive. Keys, packet numbers and channel registers keep their contents.
        Write(handle, WLTXCTL, Read(handle, WLTXCTL) & ~3u);
        Write(handle, WLRXCTL, Read(handle, WLRXCTL) & ~(3u << 2));
        return VEK_SUCCESS;
    }
    const VEK_MACSEC_CONFIGURATION& configuration = handle->MacsecConfiguration;
    if (enable != 1 || configuration.SetupSkip != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kSetupTrace, "Initializing Wirelock configuration settings:\n");
    {
        WriteTracing tracing;
        const uint32_t code = handle->MacType;
        // The jumbo-frame workaround of these hub parts stands in the way of
        // the security engine.
        if (code >= VEK_MAC_HAPT_HOB2 && code <= VEK_MAC_HAPT_HOB_GEN5) VekConfigureJumboFrames(handle, FALSE);
        const bool test_device = handle->DeviceId == kWirelockTestDevice;
        if (test_device) Write(handle, CTRL_EXT, Read(handle, CTRL_EXT) & ~(1u << 12));
        Write(handle, WLTXCTL, WirelockTransmitControl(handle, configuration));
        if (test_device) {
            uint8_t address[6];
            std::memcpy(address, kWirelockTestAddress, sizeof(address));
            _VekHaptSetRarEntry(handle, address, 0);
        }
        // The station address is read after the test address has been set, and it becomes the
        // transmit channel identifier: four bytes in the low register, two in the high one.
        uint8_t station[6] = {};
        VekReadAdapterMacAddress(handle, station);
        Write(handle, WLTXSCL, Word(station));
        Write(handle, WLTXSCH, static_cast<uint32_t>(station[4]) | static_cast<uint32_t>(station[5]) << 8);
        uint32_t sa = Read(handle, WLTXSA) | (1u << 3);
        sa = configuration.TransmitSaOption == 2 ? sa | (1u << 4) : sa & ~(1u << 4);
        Write(handle, WLTXSA, sa);
        // Packet numbers are byte-swapped for the registers, so the default 1 is written as
        // 0x01000000, the same value WLRXPN0 receives below.
        Write(handle, WLTXPN0, Swap32(configuration.TransmitPacketNumber));
        Write(handle, WLTXPN1, Swap32(configuration.SecondTransmitPacketNumber));
        WriteKey(handle, WLTXKEY, configuration.TransmitKey);
        // Bits outside 2 to 7 are preserved. With the defaults (flag A off, validation mode 2,
        // flag B on) the field becomes 0xB8.
        uint32_t receive = Read(handle, WLRXCTL) | (3u << 4);
        receive = configuration.ReceiveFlagA ? receive | (1u << 6) : receive & ~(1u << 6);
        receive = (receive & ~(3u << 2)) | (configuration.ReceiveValidationMode & 3) << 2;
        receive = configuration.ReceiveFlagB ? receive | (1u << 7) : receive & ~(1u << 7);
        Write(handle, WLRXCTL, receive);
        Write(handle, WLRXSCL, configuration.ReceiveChannelLow);
        // The port takes the upper half of the word and the last two address bytes the lower half;
        // the mask keeps stray high bits out of the port.
        Write(handle, WLRXSCH, configuration.ReceiveChannelPort << 16 | (configuration.ReceiveChannelHigh & 0xFFFF));
        Read(handle, WLRXSA);
        // The SA number fills bits 0 and 1 and the flag adds bit 2, so the defaults, number 0 with
        // the flag set, write 4.
        Write(handle, WLRXSA, (configuration.ReceiveSaNumber & 3) + (configuration.ReceiveSaFlag == 1 ? 4 : 0));
        Write(handle, WLRXSA0, 1);
        Write(handle, WLRXPN0, 0x01000000);
        WriteKey(handle, WLRXKEY, configuration.ReceiveKey);
    }
    VekMaskedDebugPrint(kSetupTrace, "Wirelock initialization complete.\n");
    return VEK_SUCCESS;
}

}  // extern "C"
