// Serial EEPROM chips shared by the device models.
#include "devices/nvm/serial_eeprom.h"

#include <filesystem>
#include <fstream>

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

void NvmStorage::Load(const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words_.size() && i < words.size(); ++i) words_[i] = words[i];
}

void NvmStorage::LoadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint16_t> saved(words_.size());
    for (auto& word : saved) {
        unsigned char bytes[2];
        if (!file.read(reinterpret_cast<char*>(bytes), 2)) break;
        word = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    }
    if (file) Load(saved);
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

void NvmStorage::SaveFile(const std::string& directory, const std::string& path) const {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (uint16_t word : words_) {
        const char bytes[2] = {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
        file.write(bytes, 2);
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
            if (fault != WriteFault::kRefused) {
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
                if (special == 0b11) write_enabled_ = true;
                if (special == 0b00) write_enabled_ = false;
                phase_ = Phase::kIgnore;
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
    if (phase_ == Phase::kWriteData && !page_buffer_.empty() && wel_) {
        const WriteFault fault = TakeWrite();
        if (fault != WriteFault::kRefused) {
            // Power lost while programming: only the first byte of the page took.
            const size_t bytes = fault == WriteFault::kTorn ? 1 : page_buffer_.size();
            for (size_t i = 0; i < bytes; ++i) {
                if (!Guarded(page_buffer_[i].first / 2)) storage_.SetByte(page_buffer_[i].first, page_buffer_[i].second);
            }
            page_writes.push_back({page_start_, static_cast<uint32_t>(page_buffer_.size())});
            busy_until_ns_ = now_ns + (fault == WriteFault::kSlow ? kSlowWriteNs : program_time_ns);
            ++writes_done;
        }
        wel_ = false;
    }
    page_buffer_.clear();
    phase_ = Phase::kDeselected;
    out_ = true;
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
    if (phase_ == Phase::kStatusOut) return static_cast<uint8_t>((Busy(now_ns) ? 0x01 : 0) | (wel_ ? 0x02 : 0));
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
            } else {
                (void)kSpiWriteStatus;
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
