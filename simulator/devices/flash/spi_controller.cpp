// The MACs' SPI flash controller: registers, checks and the three commands.
#include "devices/flash/spi_controller.h"

namespace sim::flash {

bool SpiController::Read(uint32_t offset, uint64_t now_ns, uint32_t* value) {
    switch (offset) {
    // Busy is worked out from the time of the access, so nothing has to run when a command ends.
    case kControl: *value = busy_forever || now_ns < busy_until_ns_ ? 0x80000000u : 0u; return true;
    case kResult: *value = result_; return true;
    case kOpcode: *value = opcode_; return true;
    case kAddress: *value = address_; return true;
    case kCount: *value = count_; return true;
    // Each access takes one dword off the queue, so reading has a side effect; past the end it
    // gives 0.
    case kReadData: *value = out_next_ < out_.size() ? out_[out_next_++] : 0; return true;
    default: return false;
    }
}

bool SpiController::Write(uint32_t offset, uint32_t value, uint64_t now_ns) {
    switch (offset) {
    case kControl: Start(value, now_ns); return true;
    case kOpcode: opcode_ = value; return true;
    case kAddress: address_ = value; return true;
    case kCount: count_ = value; return true;
    case kWriteData: in_.push_back(value); return true;
    case kResult: return true;  // read-only
    default: return false;
    }
}

// The error bit for what the controller cannot carry out, the mismatch bit
// for counts that disagree, else 0.
uint32_t SpiController::Check(uint32_t opcode, uint32_t address, uint32_t count, uint32_t start_word) const {
    // An array without a size function counts as empty, and every address is then refused.
    const uint32_t size = array_.size ? array_.size() : 0;
    if (address >= size) return kError;
    // An erase ignores the count register and the queued data.
    if (opcode == kErase) return 0;
    if (opcode != kRead && opcode != kWrite) return kError;
    if (count == 0 || count > kBlockBytes || count % 4 != 0) return kError;
    // Address 0x30 with 16 bytes ends at 0x3F and passes; with 20 it ends at 0x43, in the next
    // block, and is refused. The zero count is ruled out above, so the subtraction is sound.
    if (address / kBlockBytes != (address + count - 1) / kBlockBytes) return kError;
    if (uint64_t(address) + count > size) return kError;
    if (opcode == kRead && ((start_word >> 8) & 0xFF) != count / 4) return kMismatch;
    if (opcode == kWrite && in_.size() != count / 4) return kMismatch;
    return 0;
}

void SpiController::Start(uint32_t start_word, uint64_t now_ns) {
    if ((start_word & 0x80000000u) == 0) return;
    // A command started while one runs is not taken.
    if (busy_forever || now_ns < busy_until_ns_) return;
    // Set before the checks, so a refused command keeps the controller busy as well. The flash
    // work itself is done at once, within this call.
    busy_until_ns_ = now_ns + busy_ns;
    result_ = Check(opcode_, address_, count_, start_word);
    std::vector<uint32_t> in;
    // Has to follow Check, which compares the queue's length with the count.
    in.swap(in_);  // the queue empties with every command
    // A fault is used up only by a command that passed the checks, and errors run out before
    // mismatches begin.
    const bool faulted = fault_opcode == 0 || fault_opcode == opcode_;
    if (result_ == 0 && faulted && errors != 0) {
        --errors;
        result_ = kError;
    } else if (result_ == 0 && faulted && mismatches != 0) {
        --mismatches;
        result_ = kMismatch;
    }
    // Data left from an earlier read is dropped even when this command is refused.
    out_.clear();
    out_next_ = 0;
    if (result_ != 0) return;
    carried_out.push_back({opcode_, address_, count_});
    if (opcode_ == kRead) {
        out_.assign(count_ / 4, 0);
        // The lowest address goes in the low byte: 11 22 33 44 reads as 0x44332211.
        for (uint32_t i = 0; i < count_; ++i) out_[i / 4] |= uint32_t(array_.read(address_ + i)) << (8 * (i % 4));
    } else if (opcode_ == kWrite) {
        std::vector<uint8_t> bytes(count_);
        for (uint32_t i = 0; i < count_; ++i) bytes[i] = static_cast<uint8_t>(in[i / 4] >> (8 * (i % 4)));
        array_.program(address_, bytes);
    } else {
        // Check has let only an erase get this far. Address 0x12345 is rounded down to sector
        // 0x12000.
        array_.erase_sector(address_ & ~(kSectorBytes - 1));
    }
}

}  // namespace sim::flash
