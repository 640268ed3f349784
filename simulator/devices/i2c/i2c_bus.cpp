// The bit-level two-wire bus.
#include "devices/i2c/i2c_bus.h"

namespace sim::i2c {

// The image is padded with zeros or cut to exactly 256 bytes, so the 8-bit pointer can index every
// position and wraps from 255 to 0 without a bounds check.
ByteMemory::ByteMemory(uint8_t address, std::vector<uint8_t> image) : address_(address), bytes_(std::move(image)) {
    bytes_.resize(256, 0);
}

bool ByteMemory::Select(bool read) {
    // A write transfer must begin with a new pointer byte. A read leaves the pointer alone, so
    // writing 0x10 and then reading returns the byte at 0x10 first.
    if (!read) pointer_set_ = false;
    return true;
}

bool ByteMemory::Receive(uint8_t byte) {
    if (!pointer_set_) {
        pointer_ = byte;
        pointer_set_ = true;
        return true;
    }
    writes.emplace_back(pointer_, byte);
    bytes_[pointer_++] = byte;
    return true;
}

uint8_t ByteMemory::Send() { return bytes_[pointer_++]; }

Device* Bus::Find(uint8_t address) {
    for (auto& device : devices_) {
        // The read bit is masked off, so 0xA0 and 0xA1 reach the same device. With duplicate
        // addresses the one added first answers.
        if (device->address() == (address & 0xFE)) return device.get();
    }
    return nullptr;
}

// Stretching only delays what the host sees: released at 1000 with a stretch of 500, the clock
// reads low until 1500. Drive still acts on the edge at once.
bool Bus::Clock(uint64_t now) const { return clock_ && now >= released_at_ + stretch_ns; }

bool Bus::Data() const { return data_ && device_data_; }

void Bus::Drive(bool clock, bool data, uint64_t now) {
    const bool was_clock = clock_;
    const bool was_data = data_;
    if (clock && !was_clock) released_at_ = now;
    clock_ = clock;
    data_ = data;
    if (clock && was_clock && data != was_data) {
        // A data change while the clock is high is a start or a stop.
        if (!data) {
            ++starts;
            // A repeated start arrives without a stop, so the previous transfer is closed here
            // before the address phase begins.
            Finish();
            phase_ = Phase::kAddress;
            bit_ = 0;
            shift_ = 0;
            after_start_ = true;
        } else {
            ++stops;
            Finish();
        }
        return;
    }
    if (clock && !was_clock) Rise();
    if (!clock && was_clock) Fall();
}

void Bus::Finish() {
    // Must run before the phase and target are reset. A device that refused its address or a byte
    // is also told of the stop.
    if (target_ != nullptr && phase_ != Phase::kIdle) target_->Stop();
    target_ = nullptr;
    phase_ = Phase::kIdle;
    device_data_ = true;
}

// The host samples on the rising edge: bits in, and the host's acknowledge.
void Bus::Rise() {
    if (phase_ == Phase::kIdle || phase_ == Phase::kIgnore) return;
    if (phase_ == Phase::kSend) {
        if (bit_ == 8) host_acked_ = !data_;
        return;
    }
    // Bits arrive high bit first. The ninth rising edge is the acknowledge slot and must not shift
    // the finished byte.
    if (bit_ < 8) shift_ = static_cast<uint8_t>(shift_ << 1 | (data_ ? 1 : 0));
}

// The device changes the data line while the clock is low.
void Bus::Fall() {
    if (phase_ == Phase::kIdle || phase_ == Phase::kIgnore) return;
    if (after_start_) {
        after_start_ = false;  // the clock falls after the start itself: no bit yet
        return;
    }
    // Counts falling edges: the eighth opens the acknowledge slot and the ninth closes it.
    ++bit_;
    if (phase_ == Phase::kSend) {
        if (bit_ == 8) {
            device_data_ = true;  // the host's acknowledge slot
            return;
        }
        if (bit_ == 9) {
            // Without the host's acknowledge the read ends, and the data line is released so the
            // host can form a stop or start.
            if (!host_acked_) {
                phase_ = Phase::kIgnore;
                device_data_ = true;
                return;
            }
            bit_ = 0;
            shift_ = target_->Send();
        }
        device_data_ = ((shift_ >> (7 - bit_)) & 1) != 0;
        return;
    }
    if (bit_ == 8) {
        // The acknowledge slot: the device pulls data low when it takes the byte.
        if (phase_ == Phase::kAddress) {
            target_ = Find(shift_);
            acked_ = false;
            if (target_ != nullptr) {
                ++target_->selections;
                if (target_->refuse_always) {
                    acked_ = false;
                } else if (target_->refuse_next > 0) {
                    --target_->refuse_next;
                } else {
                    acked_ = target_->Select((shift_ & 1) != 0);
                }
            }
        } else {
            // The byte is delivered before the acknowledge slot, because the device's answer
            // decides the level of the line there.
            acked_ = target_->Receive(shift_);
        }
        device_data_ = !acked_;
        return;
    }
    if (bit_ == 9) {
        device_data_ = true;
        if (!acked_) {
            phase_ = Phase::kIgnore;
            return;
        }
        // Bit 0 means read only in the address byte; a data byte such as 0x01 must not switch the
        // direction.
        const bool read = phase_ == Phase::kAddress && (shift_ & 1) != 0;
        bit_ = 0;
        shift_ = 0;
        if (read) {
            phase_ = Phase::kSend;
            shift_ = target_->Send();
            // The first bit has to be on the line from this same falling edge, as the host samples
            // it on the next rise.
            device_data_ = (shift_ & 0x80) != 0;
        } else {
            phase_ = Phase::kReceive;
        }
    }
}

}  // namespace sim::i2c

namespace sim::i2c {

namespace {
// The carry is added back in: 0xC0 + 0x80 = 0x140 gives 0x41. The largest sum, 0x1FE, gives 0xFF,
// so one fold is enough.
uint8_t OnesComplementAdd(uint8_t a, uint8_t b) {
    const unsigned sum = static_cast<unsigned>(a) + b;
    return static_cast<uint8_t>((sum & 0xFF) + (sum >> 8));
}

bool ChecksumHolds(const std::vector<uint8_t>& bytes) {
    uint8_t sum = 0;
    for (uint8_t byte : bytes) sum = OnesComplementAdd(sum, byte);
    return sum == 0xFF;
}

// Drops the read bit, so 0x03, 0x10 names register 0x110. Needs at least two bytes.
uint16_t RegisterOf(const std::vector<uint8_t>& bytes) {
    return static_cast<uint16_t>((bytes[0] >> 1) << 8 | bytes[1]);
}
}  // namespace

bool ChecksumRegisters::Select(bool read) {
    if (!read) {
        received_.clear();
        if (status_byte) reply_.clear();  // a status answers only its own request
        return true;
    }
    // Each read transfer replays the reply from its first byte; with no reply prepared the address
    // is refused.
    sent_ = 0;
    return !reply_.empty();
}

bool ChecksumRegisters::Receive(uint8_t byte) {
    received_.push_back(byte);
    const bool read = (received_[0] & 1) != 0;
    // Bit 0 of the first byte fixes the message length. Nothing is executed until the last byte
    // arrives, and further bytes are refused.
    const size_t complete = read ? 3 : 5;
    if (received_.size() < complete) return received_.size() < complete + 1;
    if (received_.size() > complete) return false;
    bool corrupted = false;
    if (corrupt_next != 0) {
        --corrupt_next;
        corrupted = true;
    }
    if (corrupted || !ChecksumHolds(received_)) {
        ++bad_checksums;
        // The plain variant reports a bad checksum by refusing the last byte; the status variant
        // acknowledges it and leaves the error in the reply. Either way no register is touched.
        if (!status_byte) return false;
        reply_ = read ? std::vector<uint8_t>{0xBA, 0xDA, 0xBD} : std::vector<uint8_t>{0xBD};
        return true;
    }
    const uint16_t reg = RegisterOf(received_);
    if (read) {
        const uint16_t value = ReadRegister(reg);
        const uint8_t high = static_cast<uint8_t>(value >> 8);
        const uint8_t low = static_cast<uint8_t>(value);
        // For the value 0x03E5 the sum is 0xE8, so the checksum is 0x17 and all three bytes add up
        // to 0xFF.
        reply_ = {high, low, status_byte ? uint8_t{0xFF} : static_cast<uint8_t>(~OnesComplementAdd(high, low))};
    } else {
        WriteRegister(reg, static_cast<uint16_t>(received_[2] << 8 | received_[3]));
        last_write = received_;
        if (status_byte) reply_ = {0xFF};
    }
    return true;
}

// Reading past the end of the reply gives 0xFF, the level of a released line.
uint8_t ChecksumRegisters::Send() { return sent_ < reply_.size() ? reply_[sent_++] : 0xFF; }

Retimer::Retimer(uint8_t address, bool with_status_byte) : ChecksumRegisters(address) {
    status_byte = with_status_byte;
    registers[0] = kIdentity;
}

uint16_t Retimer::ReadRegister(uint16_t reg) {
    if (reg == 0) return kIdentity;
    // Looks up without inserting, so reading an unwritten register gives 0 and adds no entry to
    // the map.
    auto found = registers.find(reg);
    return found != registers.end() ? found->second : 0;
}

void Retimer::WriteRegister(uint16_t reg, uint16_t value) {
    // Logged before the identity check, so an attempt to write register 0 shows up here though it
    // changes nothing.
    writes.emplace_back(reg, value);
    if (reg != 0) registers[reg] = value;
}

}  // namespace sim::i2c
