// Gigabit adapters opened through the library on a simulated machine, with
// NVM contents built word by word and the manageability areas of each
// layout: CRC-8 values computed here, independently of the library.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../module0/module0_fixture.h"

namespace nvmimage_test {

using module0_test::GigabitDevice;
using module0_test::Location;

// CRC-8 over x^8 + x^2 + x + 1, register 0, words low byte first.
inline uint8_t Crc8(const std::vector<uint8_t>& bytes) {
    uint8_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The ASF1 area: 367 bytes from `first_byte`; its CRC in the high byte of `crc_word`.
inline void SetAsf1Crc(std::vector<uint16_t>& words, uint32_t crc_word, uint32_t first_byte) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 367; ++i) {
        const uint32_t byte = first_byte + i;
        bytes.push_back(static_cast<uint8_t>((byte & 1) != 0 ? words[byte / 2] >> 8 : words[byte / 2] & 0xFF));
    }
    words[crc_word] = static_cast<uint16_t>((words[crc_word] & 0xFF) | (Crc8(bytes) << 8));
}

// A section whose first word holds its length in words (low byte) and its
// CRC (high byte, counted as 0), the pointer word naming it.
inline uint8_t HeaderSectionCrc(const std::vector<uint16_t>& words, uint32_t section) {
    std::vector<uint8_t> bytes;
    const uint32_t length = words[section] & 0xFF;
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t word = i == 0 ? words[section] & 0xFF : words[section + i];
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return Crc8(bytes);
}

inline void AddHeaderSection(std::vector<uint16_t>& words, uint32_t pointer_word, uint32_t section, uint32_t length,
                             bool valid = true) {
    words[pointer_word] = static_cast<uint16_t>(section);
    words[section] = static_cast<uint16_t>(length);
    for (uint32_t i = 1; i < length; ++i) words[section + i] = static_cast<uint16_t>(0x3100 + section + i);
    if (valid) words[section] |= static_cast<uint16_t>(HeaderSectionCrc(words, section) << 8);
}

// Words 0x00-0x3F of the section at `base` sum to 0xBABA.
inline void SetChecksum(std::vector<uint16_t>& words, uint32_t base = 0) {
    uint16_t sum = 0;
    for (uint32_t i = 0; i < 0x3F; ++i) sum = static_cast<uint16_t>(sum + words[base + i]);
    words[base + 0x3F] = static_cast<uint16_t>(0xBABA - sum);
}

inline uint16_t SectionSum(const std::vector<uint16_t>& words, uint32_t base = 0) {
    uint16_t sum = 0;
    for (uint32_t i = 0; i < 0x40; ++i) sum = static_cast<uint16_t>(sum + words[base + i]);
    return sum;
}

// "nvm=..." for a description line.
inline std::string NvmKey(const std::vector<uint16_t>& words) {
    std::string text = "nvm-words=" + std::to_string(words.size()) + " nvm=";
    char word[8];
    for (size_t i = 0; i < words.size(); ++i) {
        std::snprintf(word, sizeof(word), "%s0x%04x", i == 0 ? "" : ",", words[i]);
        text += word;
    }
    return text;
}

class NvmImageTest : public module0_test::Module0Test {
protected:
    // One gigabit function at bus 2 with the NVM words given.
    VEK_ADAPTER_HANDLE OpenWith(uint16_t device_id, const std::vector<uint16_t>& nvm, const std::string& keys = "") {
        Boot(module0_test::GigabitLine(2, device_id, NvmKey(nvm) + (keys.empty() ? "" : " " + keys)));
        return Open(2);
    }

    // Port 1 (function 1) of a two-function gigabit device at bus 2, both
    // functions described by `line` (class, model, NVM keys), opened for NVM.
    VEK_ADAPTER_HANDLE OpenSecondPort(const std::string& id, const std::string& line) {
        Boot("pci 0000:02:00.0 id=8086:" + id + " bar0=mem:0xf0200000:128K " + line +
             "pci 0000:02:00.1 id=8086:" + id + " bar0=mem:0xf0300000:128K " + line);
        VEK_DEVICE_LOCATION location = Location(2);
        location.DeviceFunction = 1 << 5;
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_NVM), VEK_SUCCESS);
        return handle;
    }

    GigabitDevice& Device() { return Module0Test::Device(2); }
    std::vector<uint16_t> Nvm() { return Device().nvm().All(); }

    // The word addresses the SPI EEPROM programmed since the mark.
    std::vector<uint32_t> WrittenWords(size_t mark = 0) {
        std::vector<uint32_t> words;
        const auto& writes = Device().spi_eeprom()->page_writes;
        for (size_t i = mark; i < writes.size(); ++i) {
            for (uint32_t byte = 0; byte < writes[i].bytes; byte += 2) words.push_back((writes[i].address + byte) / 2);
        }
        return words;
    }
    size_t WriteMark() { return Device().spi_eeprom()->page_writes.size(); }
};

}  // namespace nvmimage_test
