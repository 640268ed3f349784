// Receive address (RAR) entries, classification of received frames into
// pools by their destination address, and the register side of an offload
// mode change: only the features whose bits changed are switched, those
// switched on first.
#include <cstring>

#include "hapt_i.h"
#include "hapt_offload.h"
#include "hapt_txrx.h"
#include "shared/pelk_mac.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_type.h"
#include "vek_private.h"

namespace {

using hapt::kFeatureTrace;
using hapt::TCTL;
using hapt::MRQC;
constexpr uint32_t VMD_CONTROL = 0x581C;
using hapt::RAH_VALID;
constexpr uint32_t kPoolShift = 18;
constexpr uint32_t TCTL_PAD_SHORT_PACKETS = 1u << 3;

using hapt::Read;
using hapt::Write;

// Entries 0-15 in the first bank, the rest in the second; the oldest part
// keeps its table low in the map.
uint32_t RarLow(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    const uint32_t offset = index < 16 ? 0x5400 + 8 * index : 0x54E0 + 8 * (index - 16);
    const pelk_hw* hw = VekHaptHw(handle);
    return hw != nullptr && hw->mac.type <= pelk_q303 ? pelk_translate_register_q303(offset) : offset;
}

uint32_t HighestBit(uint32_t value) {
    uint32_t bit = 0;
    while (value >>= 1) ++bit;
    return bit;
}

// One feature of the offload mode: what switching it on or off does.
using Action = VEK_STATUS (*)(VEK_ADAPTER_HANDLE handle, uint32_t requested);

template <uint32_t bit, bool on>
VEK_STATUS ChecksumBit(VEK_ADAPTER_HANDLE handle, uint32_t) {
    _VekHaptSetReceiveChecksumBit(handle, bit, on ? TRUE : FALSE);
    return VEK_SUCCESS;
}

VEK_STATUS PadShortPackets(VEK_ADAPTER_HANDLE handle, uint32_t) {
    Write(handle, TCTL, Read(handle, TCTL) | TCTL_PAD_SHORT_PACKETS);
    return VEK_SUCCESS;
}

template <bool on>
VEK_STATUS ChecksumOffload(VEK_ADAPTER_HANDLE handle, uint32_t requested) {
    if (on) VekMaskedDebugPrint(kFeatureTrace, "Checksum offload mode enabled\n");
    return ChecksumBit<11, on>(handle, requested);
}

// The features whose set-up lives with time sync, the receive filters and
// the security offloads; those that can load defaults are switched without.
template <VEK_STATUS (*setup)(VEK_ADAPTER_HANDLE, BOOLEAN, BOOLEAN), bool on>
VEK_STATUS Setup(VEK_ADAPTER_HANDLE handle, uint32_t) {
    return setup(handle, FALSE, on ? TRUE : FALSE);
}
template <VEK_STATUS (*setup)(VEK_ADAPTER_HANDLE, BOOLEAN), bool on>
VEK_STATUS Switch(VEK_ADAPTER_HANDLE handle, uint32_t) {
    return setup(handle, on ? TRUE : FALSE);
}

// IPsec and Wirelock cannot run together.
VEK_STATUS IpSecOn(VEK_ADAPTER_HANDLE handle, uint32_t requested) {
    if ((requested & 0x4000) != 0) return VEK_FEATURE_NOT_SUPPORTED;
    return _VekHaptSetupIpSec(handle, FALSE, TRUE);
}

struct Feature {
    uint32_t bits;
    Action on;
    Action off;  // null: switching off changes nothing
};

constexpr Feature kFeatures[] = {
    {0x2000, PadShortPackets, nullptr},
    {0xC0, ChecksumBit<9, true>, ChecksumBit<9, false>},
    {0x10, ChecksumBit<8, true>, ChecksumBit<8, false>},
    {0x20, ChecksumBit<10, true>, ChecksumBit<10, false>},
    {0x400000, ChecksumOffload<true>, ChecksumOffload<false>},
    {0x4000, Setup<_VekHaptSetupWirelock, true>, Setup<_VekHaptSetupWirelock, false>},
    {0x8000, IpSecOn, Setup<_VekHaptSetupIpSec, false>},
    {0x10000, Setup<_VekHaptEnableTimesync, true>, Setup<_VekHaptEnableTimesync, false>},
    {0x80000, Switch<_VekHaptSetupBcn, true>, Switch<_VekHaptSetupBcn, false>},  // congestion notification
    {0x1000000, Switch<_VekHaptSetupRss, true>, Switch<_VekHaptSetupRss, false>},
    {0x4040000, Switch<_VekHaptSetupTupleFilters, true>, Switch<_VekHaptSetupTupleFilters, false>},
};

}  // namespace

extern "C" {

// The shared code's failure is the answer. An index beyond the part's
// entries is refused first: the shared code would write whatever registers
// lie past the table.
VEK_STATUS _VekHaptSetRarEntry(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t index) {
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (index >= VekGetNumberOfRarEntries(handle)) return VEK_INVALID_PARAMETER;
    const int32_t result = pelk_rar_set(hw, address, index);
    if (result == 0) return VEK_SUCCESS;
    return result == 14 ? VEK_NOT_IMPLEMENTED : VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekHaptGetRarEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address, uint64_t* pool,
                               uint8_t* valid) {
    if (!VEK_HANDLE_VALID(handle) || index >= VekGetNumberOfRarEntries(handle)) return VEK_INVALID_PARAMETER;
    const uint32_t low = Read(handle, RarLow(handle, index));
    const uint32_t high = Read(handle, RarLow(handle, index) + 4);
    if (address != nullptr) {
        for (int i = 0; i < 4; ++i) address[i] = static_cast<uint8_t>(low >> (8 * i));
        address[4] = static_cast<uint8_t>(high);
        address[5] = static_cast<uint8_t>(high >> 8);
    }
    if (pool != nullptr) {
        const uint32_t field = (high >> kPoolShift) & 0xFF;
        const uint32_t parts[2] = {handle->MacType <= 61 ? field : (field != 0 ? HighestBit(field) : 0), 0};
        std::memcpy(pool, parts, sizeof(parts));
    }
    if (valid != nullptr) *valid = (high & RAH_VALID) != 0 ? TRUE : FALSE;
    return VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekHaptSetHwMacAddressPacketClassification(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    const uint32_t mode_bits = code == VEK_MAC_HAPT_SOV10 ? 3u : 7u;
    uint32_t mrqc = Read(handle, MRQC) & ~mode_bits;
    if (!enable) {
        Write(handle, MRQC, mrqc);
        return VEK_SUCCESS;
    }
    if (code == VEK_MAC_HAPT_SOV10) {
        mrqc |= 2;
    } else {
        Write(handle, VMD_CONTROL, 0);
        mrqc |= 3;
    }
    Write(handle, MRQC, mrqc);
    const uint32_t entries = VekGetNumberOfRarEntries(handle);
    uint32_t pools = 1;
    _VekHaptGetNoOfQuplexPoolsSupported(handle, &pools, nullptr, nullptr);
    if (pools == 0) pools = 1;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t offset = RarLow(handle, i) + 4;
        uint32_t high = Read(handle, offset);
        if (code == VEK_MAC_HAPT_SOV10 || code == VEK_MAC_HAPT_Q315) {
            high |= RAH_VALID | (i % pools) << kPoolShift;
        } else if (code > VEK_MAC_HAPT_Q315) {
            high |= RAH_VALID | 1u << (kPoolShift + i % pools);
        }
        Write(handle, offset, high);
    }
    return VEK_SUCCESS;
}

// Every changed feature is switched, but the first failure is the answer, so
// that the library never keeps a mode whose set-up failed.
VEK_STATUS _VekHaptSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->MacType < VEK_MAC_HAPT_Q311) return VEK_FEATURE_NOT_SUPPORTED;
    const uint32_t current = VekGetOffloadMode(handle);
    const uint32_t switched_on = mode & ~current;
    const uint32_t switched_off = current & ~mode;
    VEK_STATUS first_failure = VEK_SUCCESS;
    auto run = [&](Action action) {
        const VEK_STATUS status = action(handle, mode);
        if (status != VEK_SUCCESS && first_failure == VEK_SUCCESS) first_failure = status;
    };
    for (const Feature& feature : kFeatures) {
        if ((switched_on & feature.bits) != 0) run(feature.on);
    }
    for (const Feature& feature : kFeatures) {
        if ((switched_off & feature.bits) != 0 && feature.off != nullptr) run(feature.off);
    }
    return first_failure;
}

}  // extern "C"
