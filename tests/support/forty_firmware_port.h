// A 40-gigabit port whose flash holds a firmware module of the given version
// (the loopback and update paths read it there) and whose PHY reports a type
// and 10 Gb/s, for the fixtures that need a port as the firmware sets it up.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/fortygigabit/flash_image.h"
#include "devices/fortygigabit/fortygigabit_device.h"

namespace testing_support {

inline void InstallFirmwarePort(sim::fortygigabit::FortygigabitDevice& device, uint32_t emp_version = 0x00070001) {
    sim::fortygigabit::FlashImage image(0x40000);
    image.SetControl(0, sim::fortygigabit::kBankValid);
    image.SetControl(1, sim::fortygigabit::kBankValid);
    image.PlaceModule(0x0B, 0x20000, 0x2000, 0x11);
    sim::fortygigabit::SignedHeader header;
    header.module_size = 0x2000;
    header.emp_version = emp_version;
    image.WriteHeader(0x20000, header);
    sim::fortygigabit::Config laid;
    image.Install(laid);
    device.config().shadow_ram = laid.shadow_ram;
    device.chip()->contents() = laid.flash;
    std::vector<uint8_t> abilities(536, 0);
    abilities[0] = 0x20;  // a PHY type
    abilities[4] = 0x04;  // 10 Gb/s
    device.phy_abilities = device.phy_abilities_initial = abilities;
}

}  // namespace testing_support
