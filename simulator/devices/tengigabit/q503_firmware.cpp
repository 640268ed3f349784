// The Q503 family's firmware as the host interface meets it: a shadow RAM in
// front of the flash that commands read, write a word of and commit; the
// sideband to the internal link block, the PHY token and the PHY it drives
// itself; the firmware's part in a module update (authenticate 0x34, apply
// 0x38, update behaviour 0x39, the update counter 0x15F40). The sideband
// registers of the same block are here too.
#include <algorithm>

#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

constexpr uint32_t SHADOW_DATA = 0x1580C;  // where a read's words land, two to a register
constexpr uint8_t READ_SHADOW = 0x31;
constexpr uint8_t WRITE_SHADOW = 0x33;
constexpr uint8_t COMMIT_SHADOW = 0x36;
constexpr uint8_t SIDEBAND = 0x0B;
constexpr uint8_t PHY_TOKEN = 0x0A;
constexpr uint8_t FW_PHY = 0x05;
constexpr uint8_t DRIVER_VERSION = 0xDD;  // port, sub-version, build, minor, major
constexpr uint8_t DISABLE_RX = 0xDE;
constexpr uint8_t STATUS_OK = 1;
constexpr uint32_t SB_DATA = 0x11148;
constexpr uint32_t SB_BUSY = 1u << 31;
constexpr uint32_t SB_ERROR = 0x3u << 18;
constexpr uint32_t LANE_MODE = 0x5054;        // device type 0
constexpr uint32_t LANE_MODE_PORT = 0x4000;   // LAN 1's copy
constexpr uint32_t LANE_RESTART = 1u << 31;

constexpr uint8_t NVM_CONFIG_COMMAND = 0x3A;

bool IsShadowCommand(uint8_t code) { return code == READ_SHADOW || code == WRITE_SHADOW || code == COMMIT_SHADOW; }

}  // namespace

// The shadow-RAM and flash commands carry a 16-bit length in header bytes 1 (high) and
// 2 (low); every other command its data length in byte 1.
uint32_t TengigabitDevice::HostDataBytes(uint32_t header) const {
    const uint8_t code = static_cast<uint8_t>(header);
    if (FirmwareServesNvm() && (IsShadowCommand(code) || IsFlashCommand(code))) return ((header >> 8) & 0xFF) << 8 | ((header >> 16) & 0xFF);
    if (FirmwareServesNvm() && code == NVM_CONFIG_COMMAND) return NvmConfigurationBytes(header);
    return (header >> 8) & 0xFF;
}

// The shared host-interface memory as the command's bytes, byte 0 lowest.
uint8_t TengigabitDevice::HostByte(uint32_t index) const {
    return static_cast<uint8_t>(values_.Get(HOST_MEMORY + (index & ~3u)) >> (8 * (index & 3)));
}

void TengigabitDevice::PutHostByte(uint32_t index, uint8_t value) {
    uint32_t& word = values_[HOST_MEMORY + (index & ~3u)];
    const uint32_t shift = 8 * (index & 3);
    word = (word & ~(0xFFu << shift)) | uint32_t{value} << shift;
}

// `count` bytes from `first` on, most significant first.
uint32_t TengigabitDevice::HostBigEndian(uint32_t first, uint32_t count) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = value << 8 | HostByte(first + i);
    return value;
}

uint32_t TengigabitDevice::HostBlockWords(uint32_t header) const {
    return std::min<uint32_t>(1 + (HostDataBytes(header) + 3) / 4, (HOST_MEMORY_END - HOST_MEMORY) / 4);
}

// Shadow-RAM commands of the Q503 maps: addresses and lengths in bytes, big
// endian; a read fills the shared memory from SHADOW_DATA on, a write takes
// the word in bytes 12-13 as the host put it, a commit copies the shadow RAM
// into the flash. A commit that cannot keep the flash ends without status.
bool TengigabitDevice::ServeShadowCommand(uint8_t code) {
    auto byte = [this](uint32_t index) { return HostByte(index); };
    auto big_endian = [this](uint32_t first, uint32_t count) { return HostBigEndian(first, count); };
    bool ok = true;
    const uint32_t first_word = big_endian(4, 4) / 2;
    if (code == READ_SHADOW) {
        const uint32_t count = big_endian(8, 2) / 2;
        for (uint32_t i = 0; i < count; i += 2) {
            const uint32_t at = SHADOW_DATA + 2 * i;
            if (at >= HOST_MEMORY_END) break;
            const uint32_t low = ShadowWord(first_word + i);
            const uint32_t high = i + 1 < count ? ShadowWord(first_word + i + 1) : 0;
            values_[at] = high << 16 | low;
        }
    } else if (code == WRITE_SHADOW) {
        const uint16_t word = static_cast<uint16_t>(byte(12) | byte(13) << 8);
        if (first_word < shadow_.size()) shadow_[first_word] = word;
    } else {
        ++counters.commits;
        ok = CommitShadow();
    }
    host_status_valid_ = ok && !(faults.host_interface == HostInterfaceFault::kNoStatus && HostFaultApplies(code));
    return true;
}

// The driver version (every map) and the other commands of the Q503 maps
// answer in the second header form: command, data length, status (1
// success), checksum. False for a code the firmware does not serve.
bool TengigabitDevice::ServeFirmwareCommand(uint8_t code) {
    if (code != DRIVER_VERSION && !FirmwareServesNvm()) return false;
    if (IsShadowCommand(code)) return ServeShadowCommand(code);
    if (code == NVM_CONFIG_COMMAND) return ServeNvmConfiguration();
    if (IsFlashCommand(code)) return ServeFlashCommand(code);
    std::array<uint8_t, 24> bytes{};
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = HostByte(i);
    auto big_endian = [&](uint32_t first) {
        return uint32_t{bytes[first]} << 24 | uint32_t{bytes[first + 1]} << 16 | uint32_t{bytes[first + 2]} << 8 |
               bytes[first + 3];
    };
    auto put_big_endian = [&](uint32_t first, uint32_t value) {
        for (uint32_t i = 0; i < 4; ++i) bytes[first + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    uint8_t status = STATUS_OK;
    uint8_t length = 0;
    if (code == SIDEBAND && faults.sideband_refused != 0) {
        status = faults.sideband_refused;
    } else if (code == SIDEBAND) {
        const uint32_t reg = uint32_t{bytes[6]} << 8 | bytes[7];
        if (bytes[5] == 1) {
            StoreSideband(reg, big_endian(10));
        } else {
            put_big_endian(4, sideband[reg]);
            length = 4;
        }
    } else if (code == PHY_TOKEN) {
        ++token_requests;
        if (bytes[5] == 0) {
            status = token_reply;
            if (!token_replies.empty()) {
                status = token_replies.front();
                token_replies.pop_front();
            }
        }
    } else if (code == FW_PHY) {
        const uint16_t activity = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
        std::array<uint32_t, 4> data{};
        for (uint32_t i = 0; i < 4; ++i) data[i] = big_endian(8 + 4 * i);
        fw_phy_requests.emplace_back(activity, data);
        status = fw_phy_status;
        const auto it = fw_phy_replies.find(activity);
        const std::array<uint32_t, 4> reply = it != fw_phy_replies.end() ? it->second : std::array<uint32_t, 4>{};
        for (uint32_t i = 0; i < 4; ++i) put_big_endian(4 + 4 * i, reply[i]);
        length = 0x10;
    } else if (code == DRIVER_VERSION) {
        driver_versions.push_back({bytes[8], bytes[7], bytes[6], bytes[5]});
    } else if (code != DISABLE_RX) {
        return false;
    }
    bytes[0] = code;
    bytes[1] = length;
    bytes[2] = status;
    for (uint32_t word = 0; word < bytes.size() / 4; ++word) {
        values_[HOST_MEMORY + 4 * word] = uint32_t{bytes[4 * word]} | uint32_t{bytes[4 * word + 1]} << 8 |
                                          uint32_t{bytes[4 * word + 2]} << 16 | uint32_t{bytes[4 * word + 3]} << 24;
    }
    host_status_valid_ = !(faults.host_interface == HostInterfaceFault::kNoStatus && HostFaultApplies(code));
    return true;
}

// The sideband by registers: a control write selects a register (offset in
// bits 27:0, device type in bits 31:28) and loads its value into the data
// register; a data write stores into the selected register. The access ends
// at once unless the busy bit is stuck; an error shows in bits 18-19 with
// its code in bits 20-27.
uint32_t TengigabitDevice::ReadSidebandControl(uint32_t offset) {
    uint32_t value = values_[offset] & ~(SB_BUSY | SB_ERROR | (0xFFu << 20));
    if (faults.sideband_busy_stuck) value |= SB_BUSY;
    if (faults.sideband_error != 0) value |= SB_ERROR | uint32_t{faults.sideband_error} << 20;
    return value;
}

void TengigabitDevice::WriteSidebandControl(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    sideband_key_ = value;
    values_[SB_DATA] = sideband[sideband_key_];
}

void TengigabitDevice::WriteSidebandData(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    StoreSideband(sideband_key_, value);
}

void TengigabitDevice::StoreSideband(uint32_t key, uint32_t value) {
    const bool lane_mode = key == LANE_MODE || key == LANE_MODE + LANE_MODE_PORT;
    if (lane_mode && (value & LANE_RESTART) != 0 && !faults.lane_restart_stuck) value &= ~LANE_RESTART;
    sideband[key] = value;
}

// ---- NVM configuration (command 0x3A, Q503 maps) ----------------------------------------

namespace {
constexpr uint32_t NVM_CONFIG_HEADER_BYTES = 12;
constexpr uint32_t NVM_CONFIG_FEATURE_POINTER = 0x49;
constexpr uint32_t NVM_CONFIG_IMMEDIATE_POINTER = 0x4E;
constexpr uint16_t NVM_CONFIG_NO_SECTION = 0x7FFF;
constexpr uint16_t NVM_CONFIG_SECTOR_UNITS = 0x8000;
constexpr uint16_t NVM_CONFIG_LIST_END = 0xFFFF;
}  // namespace

// Bytes 1-2 give the whole block's length (the 12-byte command block and its
// records), big endian: the data after the 4-byte header.
uint32_t TengigabitDevice::NvmConfigurationBytes(uint32_t header) const {
    const uint32_t total = ((header >> 8) & 0xFF) << 8 | ((header >> 16) & 0xFF);
    return total > 4 ? total - 4 : 0;
}

// The records (id and value, big endian) from 0x1580C on replace the values
// of the entries with the same ids: byte 4 of the command block says which
// section, 0 the feature configuration (word 0x49, bit 15 counting 4 KB
// sectors; entries until an id of 0xFFFF) or 1 the immediate fields (word
// 0x4E). A block whose lengths disagree or overrun the window, an unknown
// section kind, a missing section or an id the section lacks is refused and
// nothing changes; otherwise the shadow RAM is committed to the flash.
bool TengigabitDevice::ServeNvmConfiguration() {
    auto byte = [this](uint32_t index) { return HostByte(index); };
    auto big_endian16 = [&](uint32_t first) { return static_cast<uint16_t>(byte(first) << 8 | byte(first + 1)); };
    const uint32_t total = big_endian16(1);
    const uint8_t kind = byte(4);
    const uint32_t length = big_endian16(8);
    if (total != length + NVM_CONFIG_HEADER_BYTES || total > HOST_MEMORY_WORDS * 4 || length == 0 || length % 4 != 0 ||
        kind > 1) {
        return false;
    }
    const uint16_t pointer = ShadowWord(kind == 0 ? NVM_CONFIG_FEATURE_POINTER : NVM_CONFIG_IMMEDIATE_POINTER);
    if ((pointer & ~NVM_CONFIG_SECTOR_UNITS) == NVM_CONFIG_NO_SECTION || pointer == NVM_CONFIG_LIST_END) return false;
    uint32_t start = pointer;
    if (kind == 0 && (pointer & NVM_CONFIG_SECTOR_UNITS) != 0) start = uint32_t{pointer & 0x7FFFu} << 11;
    if (start >= shadow_.size()) return false;
    const uint32_t entries = shadow_[start] / 2;
    std::vector<std::pair<uint32_t, uint16_t>> changes;
    for (uint32_t at = 0; at < length; at += 4) {
        const uint16_t id = big_endian16(NVM_CONFIG_HEADER_BYTES + at);
        const uint16_t value = big_endian16(NVM_CONFIG_HEADER_BYTES + at + 2);
        uint32_t found = 0;
        for (uint32_t e = 0; e < entries && found == 0; ++e) {
            const uint32_t entry = start + 1 + 2 * e;
            if (entry + 1 >= shadow_.size() || (kind == 0 && shadow_[entry] == NVM_CONFIG_LIST_END)) break;
            if (shadow_[entry] == id) found = entry + 1;
        }
        if (found == 0) return false;
        changes.emplace_back(found, value);
    }
    for (const auto& [word, value] : changes) shadow_[word] = value;
    ++counters.commits;
    const bool kept = CommitShadow();
    values_[HOST_MEMORY] = uint32_t{NVM_CONFIG_COMMAND} | uint32_t{STATUS_OK} << 16 | 0xFFu << 24;
    host_status_valid_ = kept && !(faults.host_interface == HostInterfaceFault::kNoStatus &&
                                   HostFaultApplies(NVM_CONFIG_COMMAND));
    return true;
}

// ---- Module update (commands 0x34, 0x38, 0x39, Q503 maps) ---------------------------------

namespace update_bits {
constexpr uint8_t kAuthenticate = 0x34;
constexpr uint8_t kApply = 0x38;
constexpr uint8_t kStatusOk = 1;
constexpr uint8_t kStatusRefused = 2;
constexpr uint8_t kFirmwareCode = 1;
constexpr uint32_t kFirmwarePointer = 0x3A;
constexpr uint32_t kFreeAreaPointer = 0x40;
constexpr uint32_t kFreeAreaSize = 0x41;
constexpr uint32_t kNvmResource = 0x1;
constexpr uint8_t kWaiveSecurityRevision = 3;
constexpr uint32_t kIdAt = 60;
constexpr uint32_t kSizeAt = 24;
constexpr uint32_t kRevisionAt = 40;
constexpr uint32_t kDeviceIdAt = 644;

// Modules other than the firmware that the firmware takes over at once: its
// code in the command and the NVM word that points at the module.
struct TakenModule {
    uint8_t code;
    uint32_t pointer;
};
constexpr TakenModule kTakenModules[] = {{0xFE, 0x05}, {5, 0x04}, {6, 0x4D}};

uint32_t SectorPointer(uint16_t word) { return (word & 0x8000) != 0 ? uint32_t{word & 0x7FFFu} << 12 : word; }
}  // namespace update_bits

void PutModuleHeader(uint8_t* module, const ModuleHeader& header) {
    using namespace update_bits;
    auto put32 = [module](uint32_t at, uint32_t value) {
        for (uint32_t i = 0; i < 4; ++i) module[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(kIdAt, header.module_id);
    put32(kSizeAt, header.size);
    put32(kRevisionAt, static_cast<uint32_t>(header.security_revision));
    for (uint32_t i = 0; i < kPublicKeyBytes; ++i) module[kPublicKeyOffset + i] = static_cast<uint8_t>(header.key_seed + i);
    module[kDeviceIdAt] = static_cast<uint8_t>(header.device_id);
    module[kDeviceIdAt + 1] = static_cast<uint8_t>(header.device_id >> 8);
}

void TengigabitDevice::SwapShadowWords(uint32_t first, uint32_t second) {
    if (first >= shadow_.size() || second >= shadow_.size()) return;
    std::swap(shadow_[first], shadow_[second]);
    ++counters.commits;
    (void)CommitShadow();
}

// The firmware checks what was written into the free provisioning area
// (word 0x40, its size in 4 KB sectors in word 0x41). A firmware module must
// carry a header whose size fits the area, that names this device, whose
// public key is the running firmware's and whose security revision is not
// below the running one (unless the update behaviour is 3); it is taken over
// by the apply command. Other modules must not be erased, and the ones with
// a pointer word of their own change places with the free area at once.
bool TengigabitDevice::AuthenticateFreeArea(uint8_t module_code) {
    using namespace update_bits;
    const uint16_t area_word = ShadowWord(kFreeAreaPointer);
    const uint16_t sectors = ShadowWord(kFreeAreaSize);
    if (!flash_ || area_word == 0xFFFF || sectors == 0 || sectors == 0xFFFF) return false;
    const uint32_t area = SectorPointer(area_word);
    const uint32_t area_bytes = uint32_t{sectors} * 4096;
    if (uint64_t{area} + area_bytes > flash_->Size()) return false;
    if (module_code != kFirmwareCode) {
        if (flash_->ArrayByte(area) == 0xFF) return false;
        for (const TakenModule& taken : kTakenModules) {
            if (taken.code == module_code) SwapShadowWords(taken.pointer, kFreeAreaPointer);
        }
        return true;
    }
    const uint32_t running = SectorPointer(ShadowWord(kFirmwarePointer));
    if (uint64_t{running} + kModuleHeaderBytes > flash_->Size() || area_bytes < kModuleHeaderBytes) return false;
    auto field = [this](uint32_t at, uint32_t bytes) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t{flash_->ArrayByte(at + i)} << (8 * i);
        return value;
    };
    const uint32_t size = field(area + kSizeAt, 4);
    if (size == 0 || size > area_bytes) return false;
    if (field(area + kDeviceIdAt, 2) != config_.device_id) return false;
    const auto revision = static_cast<int32_t>(field(area + kRevisionAt, 4));
    const auto running_revision = static_cast<int32_t>(field(running + kRevisionAt, 4));
    if (revision < running_revision && config_.update_behavior != kWaiveSecurityRevision) return false;
    for (uint32_t i = 0; i < kPublicKeyBytes; ++i) {
        if (flash_->ArrayByte(area + kPublicKeyOffset + i) != flash_->ArrayByte(running + kPublicKeyOffset + i)) {
            return false;
        }
    }
    firmware_authenticated_ = true;
    return true;
}

// 0x34 needs the software's NVM bit and answers status 1 or 2; 0x38 starts
// applying an authenticated firmware (the update counter moves on
// `firmware_apply_ns` later and the firmware pointer changes places with
// the free area's) and is refused without one; 0x39 answers the update
// behaviour in byte 4.
bool TengigabitDevice::ServeUpdateCommand(uint8_t code) {
    using namespace update_bits;
    auto byte = [this](uint32_t index) { return HostByte(index); };
    auto put = [this](uint32_t index, uint8_t value) { PutHostByte(index, value); };
    auto answer = [&](uint8_t status, uint8_t length) {
        put(0, code);
        put(1, length);
        put(2, status);
        host_status_valid_ = !(faults.host_interface == HostInterfaceFault::kNoStatus && HostFaultApplies(code));
        return true;
    };
    const uint32_t payload = uint32_t{byte(1)} << 8 | byte(2);
    if (code == kAuthenticate) {
        const bool owned = (swfw_software_ & kNvmResource) != 0;
        const bool ok = owned && payload == 1 && AuthenticateFreeArea(byte(4));
        return answer(ok ? kStatusOk : kStatusRefused, 0);
    }
    if (code == kApply) {
        if (payload != 0 || !firmware_authenticated_) return answer(kStatusRefused, 0);
        firmware_authenticated_ = false;
        apply_pending_ = true;
        apply_at_ = Now() + config_.firmware_apply_ns;
        return answer(kStatusOk, 0);
    }
    if (payload != 0) return answer(kStatusRefused, 0);
    put(4, static_cast<uint8_t>(config_.update_behavior));
    for (uint32_t i = 5; i < 8; ++i) put(i, 0);
    return answer(kStatusOk, 4);
}

// The firmware works on its own clock: a command it has finished by now is
// done even when the host has not looked at the control register (an apply
// is sent without waiting for its answer).
uint32_t TengigabitDevice::ReadUpdateCounter(uint32_t) {
    using namespace update_bits;
    if (host_pending_ && !(faults.host_interface == HostInterfaceFault::kNeverDone && HostFaultApplies(pending_code_)) &&
        Now() >= host_done_at_) {
        FinishHostCommand();
    }
    if (apply_pending_ && !faults.firmware_apply_stuck && Now() >= apply_at_) {
        apply_pending_ = false;
        ++update_counter_;
        SwapShadowWords(kFirmwarePointer, kFreeAreaPointer);
    }
    return update_counter_;
}

}  // namespace sim::tengigabit
