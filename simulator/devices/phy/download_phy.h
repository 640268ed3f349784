// An external PHY whose processor takes its firmware over MDIO: a memory
// window at 1.0xA817-0xA81C (0xA817 the command: 0x0038 opens a download,
// 0x0009 writes one word at the address in 0xA819/0xA81A, 0x0000 ends the
// download), the download taking each word as 1.0xA81C (high half) then
// 1.0xA81B (low half); resets by bit 15 of 1.0x0000 and 3.0x0000, which
// read 0x2040 once the PHY runs again; and after the reset that starts the
// processor, 30.0x400D with the verdict of its CRC over what was loaded
// (0x4000-0x7FFF good, 0x8000 bad).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "devices/phy/mdio_device.h"

namespace sim::phy {

struct DownloadPhyConfig {
    uint64_t reset_ns = 2'000'000;
    // The CRC-32 of the firmware the PHY accepts; none accepts any.
    std::optional<uint32_t> accepted_crc;
};

class DownloadPhy : public MdioDevice {
public:
    explicit DownloadPhy(DownloadPhyConfig config = {}) : config_(config) {}
    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) override;
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) override;

    std::vector<uint32_t> loaded;   // the downloaded words
    uint32_t writes = 0;            // every register write
    uint32_t stub_words = 0;        // words put through the window by command 0x0009
    bool processor_started = false;
    // Faults.
    bool never_runs = false;        // the reset bits never clear to 0x2040
    bool wrong_crc = false;         // the verdict is bad whatever was loaded

    static uint32_t Crc32(const std::vector<uint32_t>& words);

private:
    DownloadPhyConfig config_;
    std::map<uint32_t, uint16_t> registers_;
    std::map<uint32_t, uint64_t> reset_done_;  // mmd -> when its reset ends
    bool downloading_ = false;
    bool high_pending_ = false;
    uint16_t high_ = 0;
    uint16_t verdict_ = 0;
};

}  // namespace sim::phy
