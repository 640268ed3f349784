// Serial EEPROM chips shared by the device models.
#include "devices/nvm/serial_eeprom.h"

namespace sim::nvm {

void NvmStorage::SetWord(size_t index, uint16_t value) {
    if (index >= words_.size()) return;
    words_[index] = value;
    if (on_change) on_change();
}

uint8_t NvmStorage::Byte(size_t index) const {
    const uint16_t word = Word(index / 2);
    return static_cast<uint8_t>((index & 1) != 0 ? word >> 8 : word & 0xFF);
}

void NvmStorage::SetByte(size_t index, uint8_t value) {
    if (index / 2 >= words_.size()) return;
    uint16_t word = words_[index / 2];
    word = (index & 1) != 0 ? static_cast<uint16_t>((word & 0x00FF) | (value << 8))
                            : static_cast<uint16_t>((word & 0xFF00) | value);
    SetWord(index / 2, word);
}

void NvmStorage::SetBytes(const std::vector<std::pair<uint32_t, uint8_t>>& bytes) {
    bool changed = false;
    for (const auto& [index, value] : bytes) {
        if (index / 2 >= words_.size()) continue;
        uint16_t& word = words_[index / 2];
        word = (index & 1) != 0 ? static_cast<uint16_t>((word & 0x00FF) | (value << 8))
                                : static_cast<uint16_t>((word & 0xFF00) | value);
        changed = true;
    }
    if (changed && on_change) on_change();
}

void NvmStorage::Load(const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words_.size() && i < words.size(); ++i) words_[i] = words[i];
}

std::vector<uint8_t> NvmStorage::Bytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(words_.size() * 2);
    for (uint16_t word : words_) {
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return bytes;
}

void NvmStorage::LoadBytes(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < words_.size() && 2 * i + 1 < bytes.size(); ++i) {
        words_[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
}

// --- Microwire ---------------------------------------------------------------

namespace {

constexpr uint32_t kMicrowireRead = 0b10;
constexpr uint32_t kMicrowireWrite = 0b01;
constexpr uint32_t kMicrowireErase = 0b11;
constexpr uint32_t kMicrowireSpecial = 0b00;  // the top address bits choose EWEN, EWDS, ERAL, WRAL

}  // namespace

void MicrowireEeprom::Drive(bool chip_select, bool clock, bool data_in, uint64_t now_ns) {
    const bool rising = clock && !sk_;
    sk_ = clock;
    if (!chip_select) {
        if (cs_ && phase_ == Phase::kWriteReady) {
            // The write cycle starts when chip select falls after the last data bit.
            const WriteFault fault = write_enabled_ ? TakeWrite() : WriteFault::kRefused;
            if (fault != WriteFault::kRefused && write_all_) {
                // WRAL: every word takes the value in one cycle.
                FillAll(static_cast<uint16_t>(shift_));
                busy_until_ns_ = now_ns + (fault == WriteFault::kSlow ? kSlowWriteNs : program_time_ns);
                ++writes_done;
            } else if (fault != WriteFault::kRefused) {
                uint16_t word = static_cast<uint16_t>(shift_);
                // Power lost while programming: only the low byte's cells took.
                if (fault == WriteFault::kTorn) word = static_cast<uint16_t>((storage_.Word(address_) & 0xFF00) | (word & 0xFF));
                if (!Guarded(address_)) storage_.SetWord(address_, word);
                busy_until_ns_ = now_ns + (fault == WriteFault::kSlow ? kSlowWriteNs : program_time_ns);
                ++writes_done;
            }
        }
        cs_ = false;
        phase_ = Phase::kIdle;
        out_ = true;
        return;
    }
    if (!cs_) {
        cs_ = true;
        phase_ = Phase::kIdle;
        count_ = 0;
        write_all_ = false;
    }
    if (rising) Sample(data_in, now_ns);
}

void MicrowireEeprom::Sample(bool bit, uint64_t now_ns) {
    switch (phase_) {
        case Phase::kIdle:
            // Leading zeros are ignored; a one is the start bit.
            if (bit) {
                phase_ = Phase::kOpcode;
                shift_ = 0;
                count_ = 0;
            }
            break;
        case Phase::kOpcode:
            shift_ = (shift_ << 1) | (bit ? 1 : 0);
            if (++count_ == 2) {
                opcode_ = shift_;
                phase_ = Phase::kAddress;
                shift_ = 0;
                count_ = 0;
            }
            break;
        case Phase::kAddress:
            shift_ = (shift_ << 1) | (bit ? 1 : 0);
            if (++count_ < address_bits_) break;
            address_ = shift_;
            shift_ = 0;
            count_ = 0;
            if (opcode_ == kMicrowireRead) {
                phase_ = Phase::kReadOut;
                out_ = false;  // the dummy zero before the data
            } else if (opcode_ == kMicrowireWrite) {
                phase_ = Phase::kWriteData;
            } else if (opcode_ == kMicrowireSpecial) {
                const uint32_t special = address_ >> (address_bits_ - 2);
                phase_ = Phase::kIgnore;
                if (special == 0b11) write_enabled_ = true;
                if (special == 0b00) write_enabled_ = false;
                if (special == 0b10 && write_enabled_) {  // ERAL
                    FillAll(0xFFFF);
                    busy_until_ns_ = now_ns + program_time_ns;
                }
                if (special == 0b01) {  // WRAL: its word follows
                    write_all_ = true;
                    phase_ = Phase::kWriteData;
                }
            } else if (opcode_ == kMicrowireErase) {
                if (write_enabled_) {
                    storage_.SetWord(address_, 0xFFFF);
                    busy_until_ns_ = now_ns + program_time_ns;
                }
                phase_ = Phase::kIgnore;
            }
            break;
        case Phase::kReadOut: {
            // Sequential read: the next bit of this word, then of the next.
            const uint16_t word = storage_.Word(address_ % storage_.Words());
            out_ = ((word >> (15 - count_)) & 1) != 0;
            if (++count_ == 16) {
                count_ = 0;
                ++address_;
            }
            break;
        }
        case Phase::kWriteData:
            shift_ = (shift_ << 1) | (bit ? 1 : 0);
            if (++count_ == 16) phase_ = Phase::kWriteReady;
            break;
        case Phase::kWriteReady:
        case Phase::kIgnore:
            break;
    }
}

// ERAL and WRAL: the whole array in one write cycle, one change notice.
void MicrowireEeprom::FillAll(uint16_t value) {
    std::vector<std::pair<uint32_t, uint8_t>> bytes;
    for (uint32_t word = 0; word < storage_.Words(); ++word) {
        if (Guarded(word)) continue;
        bytes.emplace_back(2 * word, static_cast<uint8_t>(value));
        bytes.emplace_back(2 * word + 1, static_cast<uint8_t>(value >> 8));
    }
    storage_.SetBytes(bytes);
}

bool MicrowireEeprom::DataOut(uint64_t now_ns) const {
    if (!cs_) return true;
    // Selected and not in a command: the ready/busy status.
    if (phase_ == Phase::kIdle) return !Busy(now_ns);
    return out_;
}

// --- SPI -----------------------------------------------------------------------

namespace {

constexpr uint8_t kSpiWriteStatus = 0x01;
constexpr uint8_t kSpiWrite = 0x02;
constexpr uint8_t kSpiRead = 0x03;
constexpr uint8_t kSpiWriteDisable = 0x04;
constexpr uint8_t kSpiReadStatus = 0x05;
constexpr uint8_t kSpiWriteEnable = 0x06;
constexpr uint8_t kSpiA8 = 0x08;

}  // namespace

void SpiEeprom::Select() {
    selected_ = true;
    phase_ = Phase::kInstruction;
    bits_in_ = 0;
    shift_in_ = 0;
    page_buffer_.clear();
}

void SpiEeprom::Deselect(uint64_t now_ns) {
    selected_ = false;
    if (wren_pending_) {
        wel_ = true;
        wren_pending_ = false;
    }
    if (phase_ == Phase::kWriteData && !page_buffer_.empty() && wel_) ProgramPage(now_ns);
    if (phase_ == Phase::kStatusIn && !status_in_.empty() && wel_) WriteStatus(now_ns);
    page_buffer_.clear();
    status_in_.clear();
    phase_ = Phase::kDeselected;
    out_ = true;
}

bool SpiEeprom::Protected(uint32_t byte_address) const {
    const uint32_t bytes = static_cast<uint32_t>(storage_.Words() * 2);
    // The block-protect field (status bits 3:2): none, the upper quarter,
    // the upper half, or all of the array.
    constexpr uint8_t kProtectUpperQuarter = 1;
    constexpr uint8_t kProtectUpperHalf = 2;
    constexpr uint8_t kProtectAll = 3;
    switch ((status_ & kStatusProtectBits) >> 2) {
        case kProtectUpperQuarter: return byte_address >= bytes - bytes / 4;
        case kProtectUpperHalf: return byte_address >= bytes / 2;
        case kProtectAll: return true;
        default: return false;
    }
}

// The page is programmed in one write cycle. A page in a protected block is
// dropped whole (a page never straddles the quarter boundaries), as is one
// the MAC guards word by word.
void SpiEeprom::ProgramPage(uint64_t now_ns) {
    wel_ = false;
    if (Protected(page_buffer_.front().first)) return;
    const WriteFault fault = TakeWrite();
    if (fault == WriteFault::kRefused) return;
    // Power lost while programming: only the first byte of the page took.
    if (fault == WriteFault::kTorn) page_buffer_.resize(1);
    std::vector<std::pair<uint32_t, uint8_t>> bytes;
    for (const auto& byte : page_buffer_) {
        if (!Guarded(byte.first / 2)) bytes.push_back(byte);
    }
    page_writes.push_back({page_start_, static_cast<uint32_t>(page_buffer_.size())});
    busy_until_ns_ = now_ns + (fault == WriteFault::kSlow ? kSlowWriteNs : program_time_ns);
    ++writes_done;
    // A page that cannot be kept leaves the part stuck busy (the owner's
    // change notice sets stuck_busy and puts the kept words back).
    storage_.SetBytes(bytes);
}

// The status write takes the first byte sent; the bits it cannot change
// (busy, the latch, 4-6) stay as they are.
void SpiEeprom::WriteStatus(uint64_t now_ns) {
    wel_ = false;
    set_status_bits(status_in_.front());
    busy_until_ns_ = now_ns + program_time_ns;
}

void SpiEeprom::Drive(bool chip_select, bool clock, bool data_in, uint64_t now_ns) {
    const bool select = !chip_select;  // active low
    const bool rising = clock && !sk_;
    const bool falling = !clock && sk_;
    sk_ = clock;
    if (!select) {
        if (selected_) Deselect(now_ns);
        return;
    }
    if (!selected_) {
        Select();
        return;
    }
    if (rising) {
        shift_in_ = static_cast<uint8_t>((shift_in_ << 1) | (data_in ? 1 : 0));
        if (++bits_in_ == 8) {
            bits_in_ = 0;
            SampleByte(shift_in_, now_ns);
        }
    }
    if (falling && (phase_ == Phase::kReadOut || phase_ == Phase::kStatusOut)) {
        if (bits_out_ == 8) {
            shift_out_ = NextOutputByte(now_ns);
            bits_out_ = 0;
        }
        out_ = ((shift_out_ >> (7 - bits_out_)) & 1) != 0;
        ++bits_out_;
    }
}

uint8_t SpiEeprom::NextOutputByte(uint64_t now_ns) {
    if (phase_ == Phase::kStatusOut) {
        return static_cast<uint8_t>((Busy(now_ns) ? kStatusBusy : 0) | (wel_ ? kStatusWriteLatch : 0) | status_);
    }
    const size_t bytes = storage_.Words() * 2;
    const uint8_t value = storage_.Byte(address_ % bytes);
    address_ = static_cast<uint32_t>((address_ + 1) % bytes);
    return value;
}

void SpiEeprom::SampleByte(uint8_t byte, uint64_t now_ns) {
    switch (phase_) {
        case Phase::kInstruction: {
            instructions.push_back(byte);
            const uint8_t opcode = address_bits_ == 8 ? static_cast<uint8_t>(byte & ~kSpiA8) : byte;
            const bool busy = Busy(now_ns);
            if (opcode == kSpiReadStatus) {
                phase_ = Phase::kStatusOut;
                bits_out_ = 8;
            } else if (busy) {
                // A part in its write cycle answers nothing but its status.
                phase_ = Phase::kIgnore;
            } else if (opcode == kSpiRead || opcode == kSpiWrite) {
                instruction_ = opcode;
                address_ = (address_bits_ == 8 && (byte & kSpiA8) != 0) ? 0x100 : 0;
                address_bytes_left_ = address_bits_ / 8;
                phase_ = Phase::kAddress;
            } else if (opcode == kSpiWriteEnable) {
                wren_pending_ = true;
                phase_ = Phase::kIgnore;
            } else if (opcode == kSpiWriteDisable) {
                wel_ = false;
                phase_ = Phase::kIgnore;
            } else if (opcode == kSpiWriteStatus) {
                phase_ = Phase::kStatusIn;
            } else {
                // Not an instruction of the part: it stays deselected in
                // spirit, data out floating high, until chip select rises.
                phase_ = Phase::kIgnore;
            }
            break;
        }
        case Phase::kAddress:
            if (address_bits_ == 8) {
                address_ |= byte;
            } else {
                address_ = (address_ << 8) | byte;
            }
            if (--address_bytes_left_ == 0) {
                if (instruction_ == kSpiRead) {
                    phase_ = Phase::kReadOut;
                    bits_out_ = 8;
                } else {
                    phase_ = Phase::kWriteData;
                    page_start_ = address_;
                }
            }
            break;
        case Phase::kStatusIn:
            status_in_.push_back(byte);
            break;
        case Phase::kWriteData: {
            // Bytes beyond the end of the page wrap to its start.
            const uint32_t page_base = address_ & ~(page_bytes_ - 1);
            page_buffer_.emplace_back(address_ % static_cast<uint32_t>(storage_.Words() * 2), byte);
            address_ = page_base | ((address_ + 1) & (page_bytes_ - 1));
            break;
        }
        default:
            break;
    }
}

bool SpiEeprom::DataOut(uint64_t) const { return out_; }

}  // namespace sim::nvm
