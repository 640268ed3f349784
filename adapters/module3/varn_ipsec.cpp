// The inline IPsec engine and the Wirelock (link-layer security) engine of
// the 10-gigabit adapters from the Q352 on: the SA tables behind their index
// registers, receive SAs added to and removed from the linked IP, SPI and key
// tables, the engine set-ups from the adapter's SA list and Wirelock record.
//
// Keys and salts never reach the debug log: while the set-ups log register
// writes, those registers are written past the logging wrapper and logged
// with their value masked.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "varn_offload.h"
#include "varn_txrx.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kRegisterWriteTrace = 0x4;
constexpr VEK_DEBUG_PRINT_MASK kSetupTrace = 0x18;
constexpr VEK_DEBUG_PRINT_MASK kTableTrace = 0x20;
constexpr VEK_DEBUG_PRINT_MASK kErrorTrace = 0x38;
constexpr VEK_DEBUG_PRINT_MASK kMacTrace = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK kDoneTrace = 0x900018;

constexpr uint32_t kTxIndex = 0x08900;
constexpr uint32_t kTxSalt = 0x08904;
constexpr uint32_t kTxKey = 0x08908;
constexpr uint32_t kRxIndex = 0x08E00;
constexpr uint32_t kRxAddress = 0x08E04;
constexpr uint32_t kRxSpi = 0x08E14;
constexpr uint32_t kRxIpIndex = 0x08E18;
constexpr uint32_t kRxKey = 0x08E1C;
constexpr uint32_t kRxSalt = 0x08E2C;
constexpr uint32_t kRxMode = 0x08E30;
constexpr uint32_t kSecTxControl = 0x08800;
constexpr uint32_t kSecTxBufferGap = 0x08808;
constexpr uint32_t kSecRxControl = 0x08D00;

constexpr uint32_t kIndexWrite = 1u << 31;
constexpr uint32_t kIndexRead = 1u << 30;
constexpr uint32_t kEngineEnable = 1u << 0;
constexpr uint32_t kIndexField = 0x3FFu << 3;
constexpr uint32_t kTableField = 0x6u;
constexpr uint32_t kPolls = 10000;

constexpr uint32_t kTableIp = 2;
constexpr uint32_t kTableSpi = 4;
constexpr uint32_t kTableKey = 6;
constexpr uint32_t kIpEntries = 128;
constexpr uint32_t kSpiEntries = 1024;
constexpr uint32_t kMaxSas = 1024;

constexpr uint32_t kModeValid = 1u << 0;
constexpr uint32_t kModeEsp = 1u << 2;
constexpr uint32_t kModeDecrypt = 1u << 3;
constexpr uint32_t kModeIpv6 = 1u << 4;

// The family's view of the library's 56-byte SA record.
struct SaRecord {
    uint32_t Key[4];
    uint32_t Salt;
    uint32_t Address[4];
    uint32_t Spi;
    uint32_t Protection;  // 0 AH, 1 ESP without encryption, 2 ESP with encryption
    uint32_t Unused[2];
    uint8_t Remove;
    uint8_t Ipv6;
    uint8_t Padding[2];
};
static_assert(sizeof(SaRecord) == sizeof(VEK_IPSEC_SA), "the SA record keeps the library's size");
static_assert(offsetof(SaRecord, Salt) == offsetof(VEK_IPSEC_SA, HardwareSpi), "salt after the key");
static_assert(offsetof(SaRecord, Address) + 12 == offsetof(VEK_IPSEC_SA, Ipv4Address), "IPv4 in the last word");
static_assert(offsetof(SaRecord, Spi) == offsetof(VEK_IPSEC_SA, FrameSpi), "SPI after the address");
static_assert(offsetof(SaRecord, Protection) == offsetof(VEK_IPSEC_SA, Protocol), "protection after the SPI");
static_assert(offsetof(SaRecord, Remove) == offsetof(VEK_IPSEC_SA, Delete), "remove flag");

SaRecord ReadSa(const VEK_IPSEC_SA& sa) {
    SaRecord record;
    std::memcpy(&record, &sa, sizeof(record));
    return record;
}

void WriteSa(VEK_IPSEC_SA& sa, const SaRecord& record) { std::memcpy(&sa, &record, sizeof(record)); }

uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }

bool Supported(VEK_ADAPTER_HANDLE handle) {
    return handle->MacType >= VEK_MAC_VARN_Q352 && handle->MacType != VEK_MAC_VARN_VF;
}

// Consecutive key or salt registers, each logged with its value as every
// register write is.
void WriteWords(VEK_ADAPTER_HANDLE handle, uint32_t first, const uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) VarnWrite(handle, first + 4 * i, words[i]);
}

// One table command: index (and table) into the index register with the
// command bit, then the command bit polled until the device clears it.
VEK_STATUS TableCommand(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t index, uint32_t table, uint32_t command,
                        const char* what, const char* function) {
    uint32_t value = VarnRead(handle, reg) & kEngineEnable;
    value |= (index << 3) & kIndexField;
    if (reg == kRxIndex) value |= table & kTableField;
    VarnWrite(handle, reg, value | command);
    for (uint32_t poll = 0; poll < kPolls; ++poll) {
        if ((VarnRead(handle, reg) & command) == 0) return VEK_SUCCESS;
        VekDelayMicroseconds(10);
    }
    VekMaskedDebugPrint(kTableTrace, "%s Incomplete in %s function", what, function);
    return VEK_TIMEOUT;
}

VEK_STATUS LoadRx(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t table) {
    return TableCommand(handle, kRxIndex, index, table, kIndexRead, "Read", "VekIpSecLoadRxSaTableEntry");
}
VEK_STATUS StoreRx(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t table) {
    return TableCommand(handle, kRxIndex, index, table, kIndexWrite, "Write", "VekIpSecStoreRxSaTableEntry");
}
VEK_STATUS StoreTx(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    return TableCommand(handle, kTxIndex, index, 0, kIndexWrite, "Write", "VekIpSecStoreTxSaTableEntry");
}

VEK_STATUS WriteSpiEntry(VEK_ADAPTER_HANDLE handle, uint32_t k, uint32_t spi) {
    VarnWrite(handle, kRxSpi, Swap(spi));
    return StoreRx(handle, k, kTableSpi);
}

VEK_STATUS WriteKeyEntry(VEK_ADAPTER_HANDLE handle, uint32_t k, const SaRecord& sa, bool clear) {
    static const uint32_t kZero[5] = {};
    if (clear) {
        WriteWords(handle, kRxKey, kZero, 5);
        VarnWrite(handle, kRxMode, 0);
    } else {
        WriteWords(handle, kRxKey, sa.Key, 4);
        VarnWrite(handle, kRxSalt, sa.Salt);
        // Each kind bit is set or cleared from this SA: the register still
        // holds the previous SA's mode, and an AH SA stored after an ESP one
        // must not keep its ESP bits.
        uint32_t mode = VarnRead(handle, kRxMode);
        mode = sa.Ipv6 != 0 ? mode | kModeIpv6 : mode & ~kModeIpv6;
        mode = sa.Protection != 0 ? mode | kModeEsp : mode & ~kModeEsp;
        mode = sa.Protection == 2 ? mode | kModeDecrypt : mode & ~kModeDecrypt;
        VarnWrite(handle, kRxMode, mode | kModeValid);
    }
    return StoreRx(handle, k, kTableKey);
}

// Looks the SA's address up in the first `entries` entries of the IP table:
// its index, or -1; a table command that never completes answers
// VEK_TIMEOUT.
VEK_STATUS FindAddress(VEK_ADAPTER_HANDLE handle, const SaRecord& sa, int32_t* found, uint32_t entries) {
    *found = -1;
    for (uint32_t i = 0; i < entries; ++i) {
        if (LoadRx(handle, i, kTableIp) != VEK_SUCCESS) return VEK_TIMEOUT;
        bool same = true;
        for (uint32_t w = 0; w < 4; ++w) same &= Swap(VarnRead(handle, kRxAddress + 4 * w)) == sa.Address[w];
        if (same) {
            *found = static_cast<int32_t>(i);
            return VEK_SUCCESS;
        }
    }
    return VEK_SUCCESS;
}

// One SPI-table entry as loaded: its SPI and the IP entry it belongs to.
VEK_STATUS LoadSpi(VEK_ADAPTER_HANDLE handle, uint32_t k, uint32_t* spi, uint32_t* ip) {
    if (LoadRx(handle, k, kTableSpi) != VEK_SUCCESS) return VEK_TIMEOUT;
    *spi = Swap(VarnRead(handle, kRxSpi));
    *ip = VarnRead(handle, kRxIpIndex);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnStoreTxSa(VEK_ADAPTER_HANDLE handle, uint32_t i) {
    VEK_IPSEC_SA& entry = handle->IpsecConfiguration.SaTable[i];
    SaRecord sa = ReadSa(entry);
    if (sa.Remove == 1) {
        std::memset(sa.Key, 0, sizeof(sa.Key));
        sa.Salt = 0;
        WriteSa(entry, sa);
    }
    WriteWords(handle, kTxKey, sa.Key, 4);
    VarnWrite(handle, kTxSalt, sa.Salt);
    return StoreTx(handle, i);
}

VEK_STATUS _VekVarnAddRxSa(VEK_ADAPTER_HANDLE handle, uint32_t* used, const SaRecord& sa) {
    int32_t found = -1;
    if (FindAddress(handle, sa, &found, kIpEntries) != VEK_SUCCESS) return VEK_TIMEOUT;
    const bool present = found >= 0;
    uint32_t ip = present ? static_cast<uint32_t>(found) : 0;
    if (!present) {
        if (*used >= kIpEntries) {
            // Linking the SA to entry 0 would give it another address's
            // entry: nothing is stored.
            VekMaskedDebugPrint(kErrorTrace, "Ipaddress table is full. No more IP addresses will be added.\n");
            return VEK_NOT_ENOUGH_SPACE;
        } else {
            for (uint32_t w = 0; w < 4; ++w) VarnWrite(handle, kRxAddress + 4 * w, Swap(sa.Address[w]));
            VarnWrite(handle, kRxIpIndex, *used);
            if (StoreRx(handle, *used, kTableIp) != VEK_SUCCESS) return VEK_TIMEOUT;
            ip = (*used)++;
        }
    }
    for (uint32_t k = 0; k < kSpiEntries; ++k) {
        uint32_t spi = 0;
        uint32_t owner = 0;
        if (LoadSpi(handle, k, &spi, &owner) != VEK_SUCCESS) return VEK_TIMEOUT;
        if (owner != ip) continue;
        if (spi != sa.Spi) {
            if (present) continue;
            if (WriteSpiEntry(handle, k, sa.Spi) != VEK_SUCCESS) return VEK_TIMEOUT;
        }
        return WriteKeyEntry(handle, k, sa, false) != VEK_SUCCESS ? VEK_TIMEOUT : VEK_SUCCESS;
    }
    for (uint32_t k = 0; k < kSpiEntries; ++k) {
        uint32_t spi = 0;
        uint32_t owner = 0;
        if (LoadSpi(handle, k, &spi, &owner) != VEK_SUCCESS) return VEK_TIMEOUT;
        if (spi != 0) continue;
        VarnWrite(handle, kRxIpIndex, ip);
        if (WriteSpiEntry(handle, k, sa.Spi) != VEK_SUCCESS) return VEK_TIMEOUT;
        if (WriteKeyEntry(handle, k, sa, false) != VEK_SUCCESS) return VEK_TIMEOUT;
        return VEK_SUCCESS;
    }
    return VEK_NOT_ENOUGH_SPACE;
}

VEK_STATUS _VekVarnRemoveRxSa(VEK_ADAPTER_HANDLE handle, uint32_t* used, VEK_IPSEC_SA& entry) {
    const SaRecord sa = ReadSa(entry);
    int32_t found = -1;
    // The removal walks every index the index field can name.
    if (FindAddress(handle, sa, &found, kSpiEntries) != VEK_SUCCESS) return VEK_TIMEOUT;
    if (found < 0) return VEK_SUCCESS;
    const uint32_t ip = static_cast<uint32_t>(found);
    uint32_t owners = 0;
    for (uint32_t k = 0; k < kSpiEntries && owners < 2; ++k) {
        uint32_t spi = 0;
        uint32_t owner = 0;
        if (LoadSpi(handle, k, &spi, &owner) != VEK_SUCCESS) return VEK_TIMEOUT;
        if (owner == ip && spi != 0) ++owners;
    }
    if (owners == 1) {
        for (uint32_t w = 0; w < 4; ++w) VarnWrite(handle, kRxAddress + 4 * w, 0);
        if (StoreRx(handle, ip, kTableIp) != VEK_SUCCESS) return VEK_TIMEOUT;
        if (*used > 0) --*used;
    }
    for (uint32_t k = 0; k < kSpiEntries; ++k) {
        uint32_t spi = 0;
        uint32_t owner = 0;
        if (LoadSpi(handle, k, &spi, &owner) != VEK_SUCCESS) return VEK_TIMEOUT;
        if (owner != ip || spi != sa.Spi) continue;
        std::memset(&entry, 0, sizeof(entry));
        if (WriteSpiEntry(handle, k, 0) != VEK_SUCCESS) return VEK_TIMEOUT;
        if (WriteKeyEntry(handle, k, sa, true) != VEK_SUCCESS) return VEK_TIMEOUT;
    }
    return VEK_SUCCESS;
}

void _VekVarnEnableIpSecEngines(VEK_ADAPTER_HANDLE handle, bool transmit, bool receive) {
    for (uint32_t reg : {kTxIndex, kRxIndex}) {
        const bool on = reg == kTxIndex ? transmit : receive;
        const uint32_t value = VarnRead(handle, reg);
        VarnWrite(handle, reg, on ? value | kEngineEnable : value & ~kEngineEnable);
    }
}

// The default Wirelock keys are fixed test values, the same on every adapter
// and in every run, so that two ports (or a peer running the same test) set
// up with defaults understand each other. Both channels get the same value:
// the frames a receive channel checks are the ones a transmit channel with
// the defaults protected. They protect nothing; real keys come through the
// Wirelock configuration.
constexpr uint8_t kWirelockTestKey[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                          0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

void KeyWords(const uint8_t* bytes, uint32_t* words) { std::memcpy(words, bytes, 16); }

}  // namespace

extern "C" {

// ---- Table access -------------------------------------------------------------------------

void VekIpSecLoadRxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t table) {
    (void)LoadRx(handle, index, table);
}

void VekIpSecStoreRxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t table) {
    (void)StoreRx(handle, index, table);
}

void VekIpSecStoreTxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index) { (void)StoreTx(handle, index); }

void VekIpSecLoadTxSaTableEntry(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    (void)TableCommand(handle, kTxIndex, index, 0, kIndexRead, "Read", "VekIpSecLoadTxSaTableEntry");
}

uint32_t _VekVarnGetIpSecMaxSaCount(VEK_ADAPTER_HANDLE handle) {
    return handle->MacType >= VEK_MAC_VARN_Q352 ? kMaxSas : 0u;
}

// The number of SAs before the first empty entry, so that a test choosing
// SA (n mod count) never picks the empty terminator.
uint32_t _VekVarnGetUsedSaCount(VEK_ADAPTER_HANDLE handle) {
    const VEK_IPSEC_SA* table = handle->IpsecConfiguration.SaTable;
    if (table == nullptr) return 0;
    const uint32_t limit = VekGetIpSecMaxSaCount(handle);
    uint32_t count = 0;
    while (count < limit) {
        const SaRecord sa = ReadSa(table[count]);
        if ((sa.Key[0] | sa.Key[1] | sa.Key[2] | sa.Key[3] | sa.Salt) == 0) break;
        ++count;
    }
    return count;
}

// ---- Wirelock ----------------------------------------------------------------------------

VEK_STATUS _VekVarnSetDefaultWirelockConfiguration(VEK_ADAPTER_HANDLE handle) {
    VEK_MACSEC_CONFIGURATION& c = handle->MacsecConfiguration;
    std::memset(&c, 0, sizeof(c));
    std::memcpy(c.TransmitKey, kWirelockTestKey, sizeof(c.TransmitKey));
    std::memcpy(c.ReceiveKey, kWirelockTestKey, sizeof(c.ReceiveKey));
    c.TransmitPacketNumber = 1;
    c.SecondTransmitPacketNumber = 1;
    c.TransmitSaOption = 1;
    c.ReceiveSaFlag = 1;
    c.TransmitControlUpper = 0xFFFFFF;
    c.ReceiveValidationMode = 2;
    c.TransmitMode = 2;
    c.TransmitFlag = 1;
    c.ReceiveFlagB = 1;
    uint8_t mac[6] = {};
    (void)VekReadAdapterMacAddress(handle, mac);
    VekMaskedDebugPrint(kMacTrace, "Permanent mac %x %x %x %x %x %x\n", mac[0], mac[1], mac[2], mac[3], mac[4],
                        mac[5]);
    c.ReceiveChannelLow = static_cast<uint32_t>(mac[0]) | mac[1] << 8 | mac[2] << 16 | static_cast<uint32_t>(mac[3]) << 24;
    c.ReceiveChannelHigh = static_cast<uint32_t>(mac[4]) | mac[5] << 8;
    return VEK_SUCCESS;
}

// The record keeps the threshold as given: each set-up programs the same
// value.
VEK_STATUS _VekVarnConfigureWirelock(VEK_ADAPTER_HANDLE handle, uint8_t defaults, uint8_t on) {
    if (handle->MacType < VEK_MAC_VARN_Q352) return on == 1 ? VEK_FEATURE_NOT_SUPPORTED : VEK_SUCCESS;
    if (defaults == 1) (void)_VekVarnSetDefaultWirelockConfiguration(handle);
    if (on != 1) return VEK_SUCCESS;
    VarnWrite(handle, kSecTxControl, 0);
    VarnWrite(handle, kSecRxControl, 0);
    const VEK_MACSEC_CONFIGURATION& c = handle->MacsecConfiguration;
    if (c.SetupSkip != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kSetupTrace, "Initializing Wirelock configuration settings:\n");
    uint32_t level = 0;
    VekPushDebugPrintMask(kSetupTrace, kRegisterWriteTrace, &level, TRUE);
    VarnWrite(handle, 0x08A04,
              (c.TransmitMode & 3u) | (c.TransmitFlag != 0 ? 1u << 5 : 0u) | (c.TransmitControlUpper >> 8) << 8);
    uint8_t mac[6] = {};
    (void)VekReadAdapterMacAddress(handle, mac);
    VarnWrite(handle, 0x08A08,
              static_cast<uint32_t>(mac[0]) | mac[1] << 8 | mac[2] << 16 | static_cast<uint32_t>(mac[3]) << 24);
    VarnWrite(handle, 0x08A0C, static_cast<uint32_t>(mac[4]) | mac[5] << 8);
    uint32_t sa = VarnRead(handle, 0x08A10) | 1u << 3;
    sa = c.TransmitSaOption == 2 ? sa | 1u << 4 : sa & ~(1u << 4);
    VarnWrite(handle, 0x08A10, sa);
    VarnWrite(handle, 0x08A14, Swap(c.TransmitPacketNumber));
    uint32_t words[4];
    KeyWords(c.TransmitKey, words);
    WriteWords(handle, 0x08A1C, words, 4);
    uint32_t control = VarnRead(handle, 0x08F04) & ~0x3Cu;
    if (c.ReceiveFlagA != 0) control |= 1u << 6;
    control |= (c.ReceiveValidationMode & 3u) << 2;
    control = c.ReceiveFlagB != 0 ? control | 1u << 7 : control & ~(1u << 7);
    VarnWrite(handle, 0x08F04, control);
    VarnWrite(handle, 0x08F08, c.ReceiveChannelLow);
    VarnWrite(handle, 0x08F0C, c.ReceiveChannelPort << 16 | (c.ReceiveChannelHigh & 0xFFFF));
    VarnWrite(handle, 0x08F10, (c.ReceiveSaNumber & 3u) + (c.ReceiveSaFlag == 1 ? 4u : 0u));
    VarnWrite(handle, 0x08F14, 1);
    VarnWrite(handle, 0x08F18, 0x01000000u);
    KeyWords(c.ReceiveKey, words);
    WriteWords(handle, 0x08F20, words, 4);
    VekPopDebugPrintMask(kSetupTrace, level);
    VekMaskedDebugPrint(kDoneTrace, "Wirelock initialization complete.\n");
    return VEK_SUCCESS;
}

// ---- IPsec -------------------------------------------------------------------------------

VEK_STATUS _VekVarnClearIpSecTables(VEK_ADAPTER_HANDLE handle) {
    static const uint32_t kZero[5] = {};
    VarnInterface(handle)->IpSecAddressCount = 0;
    for (uint32_t i = 0; i < kIpEntries; ++i) {
        for (uint32_t w = 0; w < 4; ++w) VarnWrite(handle, kRxAddress + 4 * w, 0);
        if (StoreRx(handle, i, kTableIp) != VEK_SUCCESS) return VEK_TIMEOUT;
    }
    const uint32_t count = VekGetIpSecMaxSaCount(handle);
    // Each SPI entry is stored with SPI 0, which no frame carries; its IP
    // index is whatever the register holds.
    for (uint32_t i = 0; i < count; ++i) {
        VarnWrite(handle, kRxSpi, 0);
        if (StoreRx(handle, i, kTableSpi) != VEK_SUCCESS) return VEK_TIMEOUT;
        VarnClearBits(handle, kRxMode, kModeValid);
        WriteWords(handle, kRxKey, kZero, 5);
        if (StoreRx(handle, i, kTableKey) != VEK_SUCCESS) return VEK_TIMEOUT;
        WriteWords(handle, kTxKey, kZero, 4);
        VarnWrite(handle, kTxSalt, 0);
        if (StoreTx(handle, i) != VEK_SUCCESS) return VEK_TIMEOUT;
    }
    return VEK_SUCCESS;
}

// The answer is the first receive-SA operation that failed, so a failure
// early in the list is not hidden by later successes.
VEK_STATUS _VekVarnConfigureIpSec(VEK_ADAPTER_HANDLE handle, uint8_t defaults, uint8_t on) {
    if (!Supported(handle)) return on == 1 ? VEK_FEATURE_NOT_SUPPORTED : VEK_SUCCESS;
    if (defaults == 1) (void)VekSetDefaultIpSecConfiguration(handle);
    VEK_IPSEC_CONFIGURATION& configuration = handle->IpsecConfiguration;
    if (on != 1) {
        _VekVarnEnableIpSecEngines(handle, false, false);
        return VEK_SUCCESS;
    }
    VarnWrite(handle, kSecTxControl, 4);
    VarnWrite(handle, kSecTxBufferGap, 0x15);
    VarnWrite(handle, kSecRxControl, 0);
    if (configuration.SetupDone != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kSetupTrace, "Initializing IpSec configuration settings:\n");
    uint32_t level = 0;
    VekPushDebugPrintMask(kSetupTrace, kRegisterWriteTrace, &level, TRUE);
    _VekVarnEnableIpSecEngines(handle, configuration.TransmitEnable == 1, configuration.ReceiveEnable == 1);
    VEK_STATUS result = VEK_SUCCESS;
    if (configuration.Option != 0) result = _VekVarnClearIpSecTables(handle);
    uint32_t& used = VarnInterface(handle)->IpSecAddressCount;
    const uint32_t limit = VekGetIpSecMaxSaCount(handle);
    for (uint32_t i = 0; result != VEK_TIMEOUT && configuration.SaTable != nullptr && i < limit; ++i) {
        VEK_IPSEC_SA& entry = configuration.SaTable[i];
        const SaRecord sa = ReadSa(entry);
        if ((sa.Key[0] | sa.Key[1] | sa.Key[2] | sa.Key[3]) == 0) break;
        VEK_STATUS status = _VekVarnStoreTxSa(handle, i);
        if (status == VEK_SUCCESS) status = sa.Remove == 1 ? _VekVarnRemoveRxSa(handle, &used, entry) : _VekVarnAddRxSa(handle, &used, sa);
        if (status == 1) VekMaskedDebugPrint(kErrorTrace, "Invalid parameter at index = %d\n", static_cast<int>(i));
        if (status != VEK_SUCCESS && (result == VEK_SUCCESS || status == VEK_TIMEOUT)) result = status;
    }
    VekPopDebugPrintMask(kSetupTrace, level);
    VekMaskedDebugPrint(kSetupTrace, "IpSec initialization complete.\n");
    return result;
}

}  // extern "C"
