// A two-wire bus driven bit by bit: the host's clock and data lines (open
// drain, so a line is high only when nobody pulls it low), the start and
// stop conditions, and the devices on it that acknowledge their address,
// take bytes and answer bytes. Devices may stretch the clock and refuse
// (not acknowledge) on request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace sim::i2c {

// One device on the bus, addressed by the 8-bit form of its address (the
// read bit clear).
class Device {
public:
    virtual ~Device() = default;
    virtual uint8_t address() const = 0;
    // A transfer starts: false refuses the address.
    virtual bool Select(bool read) = 0;
    // A byte from the host: false refuses it.
    virtual bool Receive(uint8_t byte) = 0;
    // The next byte for the host.
    virtual uint8_t Send() = 0;
    virtual void Stop() {}

    // Address acknowledges to withhold: each counts one refused transfer.
    uint32_t refuse_next = 0;
    bool refuse_always = false;
    uint32_t selections = 0;  // transfers addressed to it
};

// A byte memory with an address pointer: the first byte written sets the
// pointer, the rest are stored in turn; reads continue from the pointer.
// Module EEPROMs, diagnostics pages and register-file sensors.
class ByteMemory : public Device {
public:
    ByteMemory(uint8_t address, std::vector<uint8_t> image);
    uint8_t address() const override { return address_; }
    bool Select(bool read) override;
    bool Receive(uint8_t byte) override;
    uint8_t Send() override;

    std::vector<uint8_t>& bytes() { return bytes_; }
    std::vector<std::pair<uint8_t, uint8_t>> writes;  // (offset, value) stored

private:
    uint8_t address_;
    std::vector<uint8_t> bytes_;
    uint8_t pointer_ = 0;
    bool pointer_set_ = false;
};

class Bus {
public:
    // The host's view of the lines it drives (true: released).
    void Drive(bool clock, bool data, uint64_t now);
    bool Clock(uint64_t now) const;
    bool Data() const;

    void Add(std::unique_ptr<Device> device) { devices_.push_back(std::move(device)); }
    Device* Find(uint8_t address);

    uint64_t stretch_ns = 0;  // a device holds the clock low this long after each rising edge request
    uint32_t starts = 0;
    uint32_t stops = 0;

private:
    enum class Phase { kIdle, kAddress, kReceive, kSend, kIgnore };
    void Rise();
    void Fall();
    void Finish();

    std::vector<std::unique_ptr<Device>> devices_;
    bool clock_ = true;
    bool data_ = true;
    bool device_data_ = true;    // what the addressed device drives
    uint64_t released_at_ = 0;   // the clock request that is being stretched
    Phase phase_ = Phase::kIdle;
    Device* target_ = nullptr;
    uint32_t bit_ = 0;           // bits of the current byte so far; 8 is the acknowledge slot
    uint8_t shift_ = 0;
    bool acked_ = false;
    bool host_acked_ = true;
    bool after_start_ = false;
};

}  // namespace sim::i2c

namespace sim::i2c {

// A device of 16-bit registers behind a checksummed protocol: a write is
// register high (bit 0 clear), register low, value high, value low and a
// checksum; a read is register high (bit 0 set), register low and a
// checksum, then a read transfer of value high, value low and a checksum.
// The checksum byte makes the ones'-complement sum of the bytes 0xFF; a bad
// one is refused.
class ChecksumRegisters : public Device {
public:
    explicit ChecksumRegisters(uint8_t address) : address_(address) {}
    uint8_t address() const override { return address_; }
    bool Select(bool read) override;
    bool Receive(uint8_t byte) override;
    uint8_t Send() override;

    std::map<uint16_t, uint16_t> registers;
    uint32_t bad_checksums = 0;
    // The variant that answers with a status byte instead of refusing: a
    // write's read transfer gives 0xFF (good) or 0xBD (bad checksum); a
    // read's gives value high, value low and 0xFF, or 0xBA, 0xDA, 0xBD on a
    // bad checksum.
    bool status_byte = false;
    uint32_t corrupt_next = 0;  // fault: the next transfers arrive with a bad checksum
    std::vector<uint8_t> last_write;  // the bytes of the last complete write

protected:
    // A device with register behaviour of its own answers here; the plain
    // device keeps `registers`.
    virtual uint16_t ReadRegister(uint16_t reg) { return registers[reg]; }
    virtual void WriteRegister(uint16_t reg, uint16_t value) { registers[reg] = value; }

private:
    uint8_t address_;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> reply_;
    size_t sent_ = 0;
};

// A serial retimer on a port's two-wire bus, strapped to one of its two
// addresses (0xB0 or 0xBE). Its 16-bit registers answer over the
// checksummed protocol; register 0 is its identity word, which a write does
// not change; every other register holds what was last written. `writes`
// keeps every register write it took, in order, as a bus analyser shows
// them (sequences that write one register twice are seen whole).
class Retimer : public ChecksumRegisters {
public:
    static constexpr uint16_t kIdentity = 0x03E5;
    Retimer(uint8_t address, bool with_status_byte);
    std::vector<std::pair<uint16_t, uint16_t>> writes;  // (register, value)

protected:
    uint16_t ReadRegister(uint16_t reg) override;
    void WriteRegister(uint16_t reg, uint16_t value) override;
};

}  // namespace sim::i2c
