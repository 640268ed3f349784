// The 40-gigabit base driver's side: the NVM transactions of the driver's
// own ethtool interface (reads of the flash, shadow-RAM word writes, the
// checksum request) and the module data it serves.
#include "devices/fortygigabit/fortygigabit_device.h"

#include <linux/ethtool.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/nvm/word_state.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::fortygigabit {

namespace {

// The transaction a driver request names (bits 11:8): the admin queue's
// pass-through and a raw descriptor, each a 32-byte command.
constexpr uint32_t kTransactionMask = 0xF00;
constexpr uint32_t kAdminTransaction = 0xF00;
constexpr uint32_t kDescriptorTransaction = 0xE00;
constexpr size_t kDescriptorBytes = 32;

}  // namespace

// The driver's own NVM transactions on module 0: reads of the flash from
// byte 0 (the shadow RAM first), word writes into the shadow RAM (a range
// holding a read-only word is refused with EPERM), the checksum request
// (type 4) and closing transactions accepted as they come.
int FortygigabitDevice::ServeNvmData(NvmRequest& request) {
    const uint32_t transaction = request.magic & kTransactionMask;
    base_driver_requests.push_back({request.command, transaction, request.offset, request.length,
                                    request.magic & 0xFFu, (request.magic >> 12) & 3u});
    if ((request.magic & 0xFFu) != 0) return ServeModuleData(request);
    const size_t shadow = config_.shadow_ram.size() * 2;
    if (request.command == ETHTOOL_GEEPROM) {
        const size_t bytes = std::max<size_t>(shadow, chip_ != nullptr ? chip_->Size() : 0);
        if (request.offset > bytes || request.length > bytes - request.offset) return -EINVAL;
        for (uint32_t i = 0; i < request.length; ++i) {
            const uint32_t at = request.offset + i;
            request.data[i] = at < shadow ? static_cast<uint8_t>(config_.shadow_ram[at / 2] >> (8 * (at % 2)))
                                          : FlashByte(at);
        }
        return 0;
    }
    if (request.command != ETHTOOL_SEEPROM) return -EOPNOTSUPP;
    if (transaction == 0xA00u) {
        // The firmware's own checksum: 0xBABA minus the words, leaving out
        // the checksum word and the 512-word areas words 0x2F and 0x3E name.
        std::vector<uint16_t>& words = config_.shadow_ram;
        const uint32_t first = words.size() > 0x3E ? words[0x2F] : 0;
        const uint32_t second = words.size() > 0x3E ? words[0x3E] : 0;
        uint16_t sum = 0;
        for (uint32_t i = 0; i < words.size(); ++i) {
            if (i == 0x3F || (i >= first && i < first + 512) || (i >= second && i < second + 512)) continue;
            sum = static_cast<uint16_t>(sum + words[i]);
        }
        if (words.size() > 0x3F) words[0x3F] = static_cast<uint16_t>(0xBABA - sum);
        SaveShadowRam();
        return 0;
    }
    if (transaction == 0x400u) return 0;
    if (request.offset % 2 != 0 || request.length % 2 != 0 || request.offset > shadow ||
        request.length > shadow - request.offset) {
        return -EINVAL;
    }
    for (uint32_t i = 0; i < request.length / 2; ++i) {
        if (config_.read_only_words.count(request.offset / 2 + i) != 0) return -EPERM;
    }
    for (uint32_t i = 0; i < request.length / 2; ++i) {
        config_.shadow_ram[request.offset / 2 + i] =
            static_cast<uint16_t>(request.data[2 * i] | request.data[2 * i + 1] << 8);
    }
    SaveShadowRam();
    return 0;
}

// The driver's module transactions, carried out by the same firmware as
// the admin commands: reads of a module from its pointer word, pages
// written into the module's staging area (kind bits 0x100 first, 0 middle,
// 0x200 last, 0x300 single; a one-byte last write with no preservation
// only closes the write) and the FPA erase (0x400, length in pages).
int FortygigabitDevice::ServeModuleData(NvmRequest& request) {
    const uint8_t pointer = static_cast<uint8_t>(request.magic & 0xFFu);
    const uint32_t transaction = request.magic & kTransactionMask;
    if (Now() < modules_busy_until_ns) return -EBUSY;
    if (chip_ == nullptr) return -EINVAL;
    if (request.command == ETHTOOL_GEEPROM) {
        const std::optional<uint32_t> start = ModuleStart(pointer);
        if (!start || uint64_t(*start) + request.offset + request.length > chip_->Size()) return -EINVAL;
        for (uint32_t i = 0; i < request.length; ++i) request.data[i] = FlashByte(*start + request.offset + i);
        return 0;
    }
    if (request.command != ETHTOOL_SEEPROM) return -EOPNOTSUPP;
    if (transaction == 0x400u) {
        const std::optional<uint32_t> start = ModuleStart(pointer);
        const uint32_t size = AreaBytes(pointer);
        if (!start || size == 0 || *start % kSector != 0 || uint64_t(request.length) * kSector > size ||
            uint64_t(*start) + size > chip_->Size()) {
            return -EINVAL;
        }
        for (uint32_t page = 0; page < request.length; ++page) chip_->Erase(*start + page * kSector, kSector);
        ++module_erases;
        return 0;
    }
    const bool last = transaction == 0x200u || transaction == 0x300u;
    if (last && request.length == 1 && ((request.magic >> 12) & 3u) == 0) return 0;  // closing
    const uint8_t area = pointer == kReadOnlyUpdateModule ? kModuleStagingArea : StagingArea(pointer);
    const std::optional<uint32_t> start = ModuleStart(area);
    const uint32_t size = AreaBytes(area);
    if ((pointer != kReadOnlyUpdateModule && !ModuleStart(pointer)) || !start ||
        uint64_t(request.offset) + request.length > size || uint64_t(*start) + size > chip_->Size()) {
        return -EINVAL;
    }
    chip_->Program(*start + request.offset, std::vector<uint8_t>(request.data, request.data + request.length));
    module_updates.push_back({pointer, request.offset, request.length, last});
    // The driver's last EMP-image page restarts the embedded firmware as the admin command's does.
    if (last && pointer == kEmpImagePointer) StartEmpResetAfterUpdate();
    if (last && pointer == kNvmBankPointer) {
        // The update's write-back names the reset level, as the admin event does.
        Descriptor desc;
        desc.opcode = opcode::kNvmUpdate;
        desc.SetWord(nvm_access::kFlags, bank_reset_level);
        exchange_.assign(kDescriptorBytes, 0);
        desc.ToBytes(exchange_.data());
        if (bank_switch_works && !config_.shadow_ram.empty()) {
            config_.shadow_ram[0] = static_cast<uint16_t>(config_.shadow_ram[0] & ~kBankSwitchBit);
            SaveShadowRam();
        }
    }
    return 0;
}

void FortygigabitDevice::ServeBaseDriver(PciFunction& function) {
    function.nvm_service = [this](NvmRequest& request) { return ServeNvm(request); };
}

int FortygigabitDevice::ServeNvm(NvmRequest& request) {
    EnsureLoaded();
    const uint32_t transaction = request.magic & kTransactionMask;
    if (base_driver_busy != 0) {
        --base_driver_busy;
        return -EBUSY;
    }
    if (transaction != kAdminTransaction && transaction != kDescriptorTransaction) return ServeNvmData(request);
    if (request.command == ETHTOOL_SEEPROM && transaction == kAdminTransaction) {
        if (request.length < kDescriptorBytes) return -EINVAL;
        Command command;
        command.desc = Descriptor::FromBytes(request.data);
        requester_ = 0;  // the PF's own driver
        command.data.assign(request.data + kDescriptorBytes, request.data + request.length);
        Reply reply;
        Execute(command, reply);
        base_driver_commands.push_back(command);
        Descriptor& desc = command.desc;
        desc.flags |= adminq::kFlagDone | adminq::kFlagComplete;
        if (desc.retval != 0) desc.flags |= adminq::kFlagError;
        // The driver keeps what the firmware wrote: the reply over the
        // command's data, as long as the written-back length says.
        std::vector<uint8_t> data = command.data;
        std::copy_n(reply.data.begin(), std::min(reply.data.size(), data.size()), data.begin());
        if (reply.datalen) desc.datalen = *reply.datalen;
        data.resize(desc.datalen, 0);
        exchange_.assign(kDescriptorBytes, 0);
        desc.ToBytes(exchange_.data());
        exchange_.insert(exchange_.end(), data.begin(), data.end());
        return 0;
    }
    if (request.command == ETHTOOL_GEEPROM && transaction == kAdminTransaction && request.length == 16 &&
        (request.magic & 0xFFu) == 14) {
        std::copy(base_driver_features.begin(), base_driver_features.end(), request.data);
        return 0;
    }
    if (request.command == ETHTOOL_GEEPROM && transaction == kAdminTransaction && request.length == 1) {
        // A one-byte read is the driver's own state: 0 idle, 1 reading, 2
        // writing, 3 and 4 busy, 5 an image it refused.
        request.data[0] = base_driver_status;
        // ---- NVM updates (fortygigabit_update.cpp): busy while the firmware rearranges
        if (rearranging) request.data[0] = kUpdateDriverBusy;
        // ---- end of the NVM updates
        return 0;
    }
    if (request.command == ETHTOOL_GEEPROM) {
        if (exchange_.empty()) return -EINVAL;
        if (transaction == kDescriptorTransaction &&
            request.offset != Descriptor::FromBytes(exchange_.data()).opcode) {
            return -EINVAL;
        }
        std::memset(request.data, 0, request.length);
        std::memcpy(request.data, exchange_.data(), std::min<size_t>(request.length, exchange_.size()));
        return 0;
    }
    return -EOPNOTSUPP;
}

}  // namespace sim::fortygigabit
