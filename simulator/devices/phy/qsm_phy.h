// The Qsm external PHY set as the MAC's MDIO port reaches it: clause-45
// registers, with the set's own machinery in device 31.
//
// - 31.0xF404 reset control: every write is kept (`reset_writes`).
// - The EEPROM engine: a 64 KB I2C EEPROM reached only while the fuse
//   control 31.0xF418 has bit 0 set. 31.0xF849 byte address, 31.0xF84B write
//   data (bits 0-7); writing 31.0xF848 starts a read (bit 8 set) or a write
//   (bit 8 clear); 31.0xF84A shows status code 2 (busy) for `eeprom_ns`, then
//   1 (done) or 3 (refused: fuses closed), with the byte read or written in
//   bits 0-7. 31.0xF428 bit 1: an EEPROM is fitted.
// - The processor (NIMB) RAM, 0x8000 words: 31.0xF840 start address, 31.0xF841
//   write data, 31.0xF842 read data, 31.0xF843 command (1 read, 2 write),
//   31.0xF844 auto-increment (bit 0 reads, bit 1 writes).
// - The serial-bus (SBus) master: 31.0xF441 command (0x21 write, 0x22 read),
//   31.0xF442 receiver << 8 | register, 31.0xF444/0xF445 write data,
//   31.0xF448/0xF449 read data, 31.0xF443 = 1 executes (bits 0-1 busy). Its
//   receivers: 0xFD the SBus master's own processor, 0xFF every SerDes, n + 1
//   the SerDes of lane n (0-4). Burst writes to 0xFD.0x14 (with IMEM open by
//   0xFD.1 bit 9 and burst mode 0xFD.3 bit 31) and to 0xFF.0x0A (with
//   0xFF.0 bit 30) load the processors' microcode.
// - Processor interrupts: the SBus master's by 0xFD.2 = data << 16 | code,
//   answered in 0xFD.8 (busy bit 15, answer bits 16-31); a SerDes's by its
//   register 3 = code | data, answered in its register 4 (busy bit 16, answer
//   bits 0-15). Codes: master 0 firmware, 1 build, 2 CRC check (1 good);
//   SerDes 0 firmware, 0x3F build, 0x3C CRC check (low byte 0 good), 0x3D a
//   KR training value.
// - 31.0xF707 temperature (low byte) and threshold (high byte), both with
//   the offset 75; other registers keep what was written. A conversion
//   (31.0xF705 written with bit 5) that finds the temperature above the
//   threshold where the last one did not latches the alarm, bit 6 (0x40) of
//   31.0xF705, which a read clears (`alarm_never_sets`, a fault, keeps it
//   clear). 1.2 reads the set's identifier 0x002B.
//
// Faults: `stuck_busy` keeps the EEPROM status, the SBus execute bits and
// the interrupt status busy; `wrong_crc` fails both CRC checks; `weak_cell`
// stores every EEPROM byte with bit 0 clear.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "devices/phy/mdio_device.h"

namespace sim::phy {

struct QsmPhyConfig {
    uint16_t firmware = 0x1A2B;         // 31.0x0000, the processor firmware version
    uint16_t sbus_firmware = 0x2C3D;    // SBus master interrupt 0
    uint16_t sbus_build = 0x3E4F;       // SBus master interrupt 1
    uint16_t serdes_firmware = 0x4A5B;  // SerDes interrupt 0
    uint16_t serdes_build = 0x5C6D;     // SerDes interrupt 0x3F
    bool eeprom_fitted = true;          // 31.0xF428 bit 1
    uint64_t eeprom_ns = 200'000;       // one EEPROM byte
};

class QsmPhy : public MdioDevice {
public:
    static constexpr uint32_t kEepromBytes = 0x10000;
    static constexpr uint32_t kRamWords = 0x8000;

    explicit QsmPhy(QsmPhyConfig config = QsmPhyConfig());

    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) override;
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) override;

    uint16_t Peek(uint32_t mmd, uint32_t reg) const;
    void Set(uint32_t mmd, uint32_t reg, uint16_t value) { registers_[Key(mmd, reg)] = value; }
    // A receiver's 32-bit register on the serial bus.
    uint32_t SbusPeek(uint8_t receiver, uint8_t reg) const;

    // The reset line from the controller's GPIO: a release after a low
    // level resets the set.
    void ResetLine(bool high);

    std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromBytes, 0xFF);
    std::vector<uint16_t> ram = std::vector<uint16_t>(kRamWords, 0);
    std::vector<uint32_t> sbus_master_microcode;  // burst words into 0xFD.0x14
    std::vector<uint32_t> serdes_microcode;       // burst words into 0xFF.0x0A
    std::map<uint16_t, uint16_t> kr_values;       // SerDes interrupt 0x3D: data -> answer
    // Test overrides of the CRC answers (else the checks' own verdict).
    std::optional<uint16_t> sbus_crc_answer;
    std::optional<uint16_t> serdes_crc_answer;

    bool stuck_busy = false;
    bool alarm_never_sets = false;
    bool wrong_crc = false;
    bool weak_cell = false;  // EEPROM writes keep bit 0 clear

    std::vector<uint16_t> reset_writes;  // 31.0xF404 as written
    unsigned gpio_resets = 0;
    unsigned eeprom_reads = 0;
    unsigned eeprom_writes = 0;
    unsigned sbus_commands = 0;
    struct Interrupt {
        uint8_t receiver;
        uint32_t value;  // the interrupt register as written
    };
    std::vector<Interrupt> interrupts;
    const QsmPhyConfig& config() const { return config_; }

private:
    static uint32_t Key(uint32_t mmd, uint32_t reg) { return (mmd & 0x1F) << 16 | (reg & 0xFFFF); }
    void StartEeprom(uint16_t command, uint64_t now);
    void ExecuteSbus();
    void SbusWrite(uint8_t receiver, uint8_t reg, uint32_t data);
    void Interrupt(uint8_t receiver, bool master, uint32_t value);
    void RamCommand(uint16_t command);

    QsmPhyConfig config_;
    std::map<uint32_t, uint16_t> registers_;
    std::map<uint16_t, uint32_t> sbus_;  // receiver << 8 | register
    uint64_t eeprom_done_at_ = 0;
    uint16_t eeprom_result_ = 0;  // 31.0xF84A once the operation is over
    bool line_low_ = false;
    bool alarm_latched_ = false;
    bool above_threshold_ = false;  // at the last conversion
    uint32_t ram_address_ = 0;
};

}  // namespace sim::phy
