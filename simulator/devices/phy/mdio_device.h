// A device on an MDIO bus as the MAC's management port reaches it: 16-bit
// registers addressed by device (MMD) and register. MAC models keep a map of
// such devices by PHY address beside their own PHYs.
//
// External PHYs are MDIO devices that a test attaches to the 10-gigabit
// model's MDIO bus by address (`mdio_devices`; the configured clause-45 PHYs
// answer first) or to one of the 40-gigabit model's four MDIO interfaces
// (`AttachMdio`). The clause-45 PHY (`clause45_phy.*`) is one of them, so both
// models use the same PHY. The Qsm PHY set (`qsm_phy.*`) keeps clause-45
// registers with its own machinery in device 31: every write of the reset
// control 31.0xF404 (`reset_writes`); a 64 KB EEPROM engine (address 0xF849,
// data 0xF84B, command 0xF848 with bit 8 for a read, status 0xF84A: code 2
// busy for `eeprom_ns`, then 1 with the byte, or 3 when the fuse control
// 0xF418 bit 0 is closed; 0xF428 bit 1 a fitted EEPROM); the NIMB RAM
// (0xF840-0xF844, 0x8000 words, auto-increment); the SBus (0xF441-0xF449) with
// receivers 0xFD (the SBus master), 0xFF (every SerDes) and 1-5 (the lanes'
// SerDes), whose burst writes into 0xFD.0x14 and 0xFF.0x0A load the
// processors' microcode once their instruction memory is opened; its
// temperature alarm (a conversion, 31.0xF705 written with bit 5, that finds
// the temperature of 31.0xF707's low byte above the threshold of its high byte
// where the last one did not latches bit 6 of 31.0xF705, which a read clears
// and a write cannot set; `alarm_never_sets` is the fault); 1.2 reading
// 0x002B; and the processors' interrupts (master: 0xFD.2 then 0xFD.7 = 1,
// answer in 0xFD.8 bits 16-31; SerDes: register 3, answer in register 4 bits
// 0-15) for the versions, the KR values (`kr_values`) and the CRC checks,
// which pass only when microcode was loaded (master 1, SerDes 0). Faults:
// `stuck_busy` (EEPROM, SBus, RAM command and interrupt status stay busy),
// `wrong_crc`, `weak_cell` (EEPROM bytes stored with bit 0 clear), and the CRC
// answers a test sets (`sbus_crc_answer`, `serdes_crc_answer`). The flash PHY
// (`nvr_phy.*`) runs its NVR interface on device 0x1E: a write of the command
// register with bit 15 sends the opcode, the configured address and dummy
// bytes and then moves the configured data bytes to or from the data registers
// over the pins of a SPI flash chip model (`simulator/devices/flash/`); the
// continue bit keeps the chip selected and the next command only moves data; a
// command with address bytes advances the NVR address by its data bytes. Bits
// 15 and 8 read set for 20 µs after a command. Standard control (0x0000) bit
// 15 starts a PHY reset that device 1 register 0 bit 15 shows for 300 ms;
// 0x0020, 0xC885 and 0xC88F hold the version words (0x0312, 0x0045, 0x0007 by
// default); other registers keep what is written. Faults: NVR busy forever,
// execute bit never clearing, and the chip's busy forever. The register-EEPROM
// PHY (`eeprom_phy.*`): register 0 = 0x3E5, EEPROM command, status, address
// and data at 0x5005-0x5009 with done 1 ms after a command, register 17 the
// write enable (each byte write records whether it was on), 20 the marker, 13
// reloads on 0xDEAD, 36 the version (0x1234 by default); a 64 KB EEPROM. It
// answers over MDIO (any device, at the address it is attached at) and over
// the checksummed combined I2C protocol at a bus address (`EepromPhyI2c`, a
// `ChecksumRegisters` with register behaviour). Fault: done never set. The
// download-type PHY (`download_phy.*`): 1.0xA817 = 0x0038 opens a download,
// after which each 1.0xA81C (high half) and 1.0xA81B (low half) pair loads one
// word; bit 15 of 1.0x0000 or 3.0x0000 resets that device, which reads 0x8000
// for `reset_ns` (2 ms) and then 0x2040; the reset of device 1 after a
// download starts the processor, and 30.0x400D then holds the verdict of its
// CRC-32 over the loaded words (0x4000 | low bits when the CRC is the accepted
// one or none is configured, 0x8000 | low bits otherwise). Faults: never
// running, wrong CRC. A `ChecksumRegisters` with `status_byte` set answers
// with a status byte instead of refusing: after a write 0xFF (good) or 0xBD
// (bad checksum); a read's value high, value low and 0xFF, or 0xBA, 0xDA, 0xBD
// on a bad checksum; `corrupt_next` makes the next transfers arrive with a bad
// checksum.
#pragma once

#include <cstdint>

namespace sim::phy {

class MdioDevice {
public:
    virtual ~MdioDevice() = default;
    virtual uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) = 0;
    virtual void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) = 0;
};

}  // namespace sim::phy
