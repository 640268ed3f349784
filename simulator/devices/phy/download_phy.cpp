// The external PHY that takes its firmware over MDIO (download_phy.h).
#include "devices/phy/download_phy.h"

namespace sim::phy {

namespace {
constexpr uint16_t kDownloadRunning = 0x2040;
constexpr uint32_t DownloadKey(uint32_t mmd, uint32_t reg) { return mmd << 16 | reg; }
}  // namespace

// Each word enters low byte first, so 0x12345678 is fed as 78, 56, 34, 12. An accepted_crc has to
// be computed over the same byte order to match.
uint32_t DownloadPhy::Crc32(const std::vector<uint32_t>& words) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            crc ^= (word >> (8 * i)) & 0xFFu;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

uint16_t DownloadPhy::Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) {
    if ((mmd == 1 || mmd == 3) && reg == 0) {
        auto reset = reset_done_.find(mmd);
        if (reset == reset_done_.end()) return kDownloadRunning;
        // never_runs matters only once a reset has been written; before that the branch above
        // already answers with the running value.
        return never_runs || now_ns < reset->second ? 0x8000 : kDownloadRunning;
    }
    if (mmd == 30 && reg == 0x400D) return processor_started ? verdict_ : 0;
    auto found = registers_.find(DownloadKey(mmd, reg));
    return found != registers_.end() ? found->second : 0;
}

void DownloadPhy::Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) {
    ++writes;
    registers_[DownloadKey(mmd, reg)] = value;
    if ((mmd == 1 || mmd == 3) && reg == 0 && (value & 0x8000) != 0) {
        reset_done_[mmd] = now_ns + config_.reset_ns;
        // The reset after a download starts the processor, which checks
        // what was loaded.
        if (mmd == 1 && !loaded.empty()) {
            processor_started = true;
            const uint32_t crc = Crc32(loaded);
            const bool good = !wrong_crc && (!config_.accepted_crc || *config_.accepted_crc == crc);
            // The low 14 bits of the CRC sit under the verdict flag: a CRC of 0x12345678 reads as
            // 0x5678 when good and 0x9678 when bad.
            verdict_ = static_cast<uint16_t>((good ? 0x4000u : 0x8000u) | (crc & 0x3FFFu));
        }
        return;
    }
    if (mmd != 1) return;
    if (reg == 0xA817) {
        if (value == 0x0038) {
            // Opening a download discards the words of the previous one and any unpaired high
            // half. The last verdict stays readable until another reset through device 1 with
            // words loaded replaces it.
            downloading_ = true;
            high_pending_ = false;
            loaded.clear();
        } else if (value == 0x0000) {
            downloading_ = false;
        } else if (value == 0x0009) {
            ++stub_words;
        }
    } else if (reg == 0xA81C && downloading_) {
        high_ = value;
        high_pending_ = true;
    } else if (reg == 0xA81B && downloading_ && high_pending_) {
        // A word is complete only when its low half follows a high half: 0x1234 then 0x5678
        // appends 0x12345678. Clearing the flag makes a second low half without a new high half
        // count for nothing.
        loaded.push_back(static_cast<uint32_t>(high_) << 16 | value);
        high_pending_ = false;
    }
}

}  // namespace sim::phy
