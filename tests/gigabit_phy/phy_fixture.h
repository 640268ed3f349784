// A gigabit device with one kind of PHY, a pelk_hw set up for it, and the
// PHY's MDIO traffic as short text.
#pragma once

#include <string>
#include <vector>

#include "../gigabit/gigabit_fixture.h"

namespace gigabit_phy_test {

using gigabit_test::Config;
using gigabit_test::Family;
using gigabit_test::Media;
using sim::gigabit::CopperPhy;

using ReadReg = int32_t (*)(pelk_hw*, uint32_t, uint16_t*);
using WriteReg = int32_t (*)(pelk_hw*, uint32_t, uint16_t);

class PhyTest : public gigabit_test::GigabitTest {
protected:
    // The device with a PHY of this identifier at MDIO address 1, reached
    // through the given register routines under the generic semaphore.
    void InstallPhy(uint32_t phy_id, ReadReg read = pelk_read_phy_reg_m88, WriteReg write = pelk_write_phy_reg_m88,
                    Family family = Family::kServer) {
        Config config;
        config.family = family;
        config.phy_id = phy_id;
        Install(config);
        hw_.nvm.word_size = 64;  // bounds the semaphore's polls
        hw_.phy.addr = 1;
        hw_.phy.id = phy_id & 0xFFFFFFF0u;
        hw_.phy.revision = phy_id & 0xF;
        hw_.phy.type = pelk_phy_type_from_id(hw_.phy.id);
        hw_.phy.media_type = pelk_media_type_copper;
        hw_.phy.ops.read_reg = read;
        hw_.phy.ops.write_reg = write;
        hw_.phy.ops.acquire = pelk_get_hw_semaphore_generic;
        hw_.phy.ops.release = pelk_put_hw_semaphore_generic;
    }

    CopperPhy& Phy() { return device_->phy(); }

    // From here on, record the PHY's transactions.
    void Watch() {
        Phy().transactions.clear();
        Phy().log_transactions = true;
    }

    // The recorded transactions: "W1.31=0010" writes 0x0010 to register 31
    // at address 1, "R2.16" reads register 16 at address 2.
    std::vector<std::string> Traffic() {
        std::vector<std::string> lines;
        for (const CopperPhy::Transaction& t : Phy().transactions) {
            char text[32];
            if (t.write) {
                std::snprintf(text, sizeof(text), "W%u.%u=%04X", t.address, t.reg, t.value);
            } else {
                std::snprintf(text, sizeof(text), "R%u.%u", t.address, t.reg);
            }
            lines.emplace_back(text);
        }
        return lines;
    }

    size_t Writes() {
        size_t count = 0;
        for (const CopperPhy::Transaction& t : Phy().transactions) count += t.write ? 1 : 0;
        return count;
    }
};

}  // namespace gigabit_phy_test
