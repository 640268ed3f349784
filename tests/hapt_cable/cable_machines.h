// The machine lines of the cable tests: one adapter per cable engine, each
// at bus 4, and a hub part that reaches whatever PHY it is given.
#pragma once

#include <string>

#include "vek_base.h"

namespace cable_machines {

// What a cable test answers when it could not measure.
constexpr VEK_STATUS kCableFailure = 0xC86B6010u;

// One adapter per engine, each at bus 4.
inline const std::string kQ301 =
    "pci 0000:04:00.0 id=8086:100e subsystem=8086:001e class=020000 bar0=mem:0xfa000000:128K bar2=io:0xe600:64 "
    "model=gigabit family=classic eeprom=microwire nvm-words=64 eecd=q301 reset-route=io phy-id=0x01410C20 "
    "mac=001b21a01601 checksum";
inline const std::string kQ401 =
    "pci 0000:04:00.0 id=8086:1533 subsystem=8086:0001 class=020000 bar0=mem:0xd1800000:128K caps=0x01,0x05,0x10 "
    "express model=gigabit family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M mac=001b21a01801 "
    "words=0x19:0x4000,0x10:0x8003,0x40:0x8004,0x41:0x0001 checksum phy-id=0x01410C00";
inline const std::string kQ340Lan =
    "pci 0000:04:00.0 id=8086:1096 subsystem=8086:0001 class=020000 bar0=mem:0xfa100000:128K caps=0x01,0x05,0x10 "
    "express model=gigabit family=q311 phy-id=0x01410CA0 mac=001b21a01701 checksum";
inline const std::string kVemb =
    "pci 0000:04:00.0 id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xf1200000:128K bar2=io:0xe100:32 "
    "caps=0x01,0x05,0x10 express model=gigabit family=q311 flash-nvm mac=001b21a00401 "
    "words=0x1a:0x0200,0x10:0x0010 checksum phy-id=0x01410CB0";
// The hub part reaches whatever PHY it is given; its routines are called directly.
inline std::string Hub(const std::string& phy_id) {
    return "pci 0000:04:00.0 id=8086:1049 subsystem=8086:0001 class=020000 bar0=mem:0xf1200000:128K "
           "bar1=mem:0xf1300000:4K caps=0x01,0x05,0x10 express model=gigabit family=hub eeprom=none "
           "flash-region=2:3 mac=001b21a00401 phy-id=" + phy_id;
}

}  // namespace cable_machines
