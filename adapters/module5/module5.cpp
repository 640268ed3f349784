// Module 5: the 40-gigabit family's entry into the module registry, its MAC
// codes and the branding table.
//
// The MAC code follows the shared code's MAC type of the vendor and device
// ID; a device is the family's exactly when its code is not 0.
#include <iterator>

#include "shared/tosk_common.h"
#include "tosk_i.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

namespace {

// Gives the MAC code of a device from its PCI header, 0 when the device is not the family's. The
// by-ID support check, the by-location support check and the MAC type query all go through here,
// so one rule decides in each of them. Branding by location and initialization depend on it too,
// through the by-location support check.
VEK_MAC_TYPE ClaimHeader(const PCI_DEVICE& header) {
    // The first dword of a PCI header holds the vendor ID in its low 16 bits and the device ID in
    // its high 16 bits. For 0x15728086 the first cast keeps 0x8086 as the vendor and the shift by
    // 16 leaves 0x1572 as the device. No other dword is read, so a header with just this one
    // filled in is enough.
    return _VekToskMacCodeOf(static_cast<uint16_t>(header.Dword[0]), static_cast<uint16_t>(header.Dword[0] >> 16));
}

}  // namespace

extern "C" {

// Each row gives vendor, device, subsystem vendor and subsystem device IDs to match, then the long
// and the short name. Within one device ID the rows for a particular subsystem stand before the
// row with VEK_ANY_ID, and the row that fits every device stands last; keep that order, because a
// search that stops at the first fit would otherwise end at the general name. Device 0x1572 with
// subsystem 0x8086:0x0002 fits the "T705 Quad Port 10 Gigabit Server Adapter" row, while an
// unlisted subsystem fits only "T705 Ethernet Controller" and the last row. The array bound is
// VEK_MODULE5_LOOKUP_ROWS, so adding or removing a row means changing that constant as well.
const VEK_ADAPTER_LOOKUP_ENTRY Global_Module5AdapterLookupTable[VEK_MODULE5_LOOKUP_ROWS] = {
    {0x8086, 0x0CF8, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T700 Dual Port 40 Gigabit Server Adapter", "T700"},
    {0x8086, 0x0CF8, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T700 Quad Port 10 Gigabit Server Adapter", "T700"},
    {0x8086, 0x0CF8, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T700 Single Port 40 Gigabit Server Adapter", "T700"},
    {0x8086, 0x0CF8, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T700 Dual Port 10 Gigabit Server Adapter", "T700"},
    {0x8086, 0x0CF8, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T700 Dual Port 25 Gigabit Network Adapter", "T700"},
    {0x8086, 0x0CF8, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T700 Ethernet Controller", "T700"},
    {0x8086, 0x0D58, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T701 Dual Port 40 Gigabit Server Adapter", "T701"},
    {0x8086, 0x0D58, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T701 Quad Port 10 Gigabit Server Adapter", "T701"},
    {0x8086, 0x0D58, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T701 Single Port 40 Gigabit Server Adapter", "T701"},
    {0x8086, 0x0D58, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T701 Dual Port 10 Gigabit Server Adapter", "T701"},
    {0x8086, 0x0D58, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T701 Dual Port 25 Gigabit Network Adapter", "T701"},
    {0x8086, 0x0D58, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T701 Ethernet Controller", "T701"},
    {0x8086, 0x104E, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T702 Dual Port 40 Gigabit Server Adapter", "T702"},
    {0x8086, 0x104E, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T702 Quad Port 10 Gigabit Server Adapter", "T702"},
    {0x8086, 0x104E, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T702 Single Port 40 Gigabit Server Adapter", "T702"},
    {0x8086, 0x104E, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T702 Dual Port 10 Gigabit Server Adapter", "T702"},
    {0x8086, 0x104E, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T702 Dual Port 25 Gigabit Network Adapter", "T702"},
    {0x8086, 0x104E, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T702 Ethernet Controller", "T702"},
    {0x8086, 0x104F, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T703 Dual Port 40 Gigabit Server Adapter", "T703"},
    {0x8086, 0x104F, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T703 Quad Port 10 Gigabit Server Adapter", "T703"},
    {0x8086, 0x104F, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T703 Single Port 40 Gigabit Server Adapter", "T703"},
    {0x8086, 0x104F, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T703 Dual Port 10 Gigabit Server Adapter", "T703"},
    {0x8086, 0x104F, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T703 Dual Port 25 Gigabit Network Adapter", "T703"},
    {0x8086, 0x104F, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T703 Ethernet Controller", "T703"},
    {0x8086, 0x154B, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T704 Dual Port 40 Gigabit Server Adapter", "T704"},
    {0x8086, 0x154B, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T704 Quad Port 10 Gigabit Server Adapter", "T704"},
    {0x8086, 0x154B, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T704 Single Port 40 Gigabit Server Adapter", "T704"},
    {0x8086, 0x154B, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T704 Dual Port 10 Gigabit Server Adapter", "T704"},
    {0x8086, 0x154B, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T704 Dual Port 25 Gigabit Network Adapter", "T704"},
    {0x8086, 0x154B, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T704 Ethernet Controller", "T704"},
    {0x8086, 0x1572, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T705 Dual Port 40 Gigabit Server Adapter", "T705"},
    {0x8086, 0x1572, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T705 Quad Port 10 Gigabit Server Adapter", "T705"},
    {0x8086, 0x1572, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T705 Single Port 40 Gigabit Server Adapter", "T705"},
    {0x8086, 0x1572, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T705 Dual Port 10 Gigabit Server Adapter", "T705"},
    {0x8086, 0x1572, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T705 Dual Port 25 Gigabit Network Adapter", "T705"},
    {0x8086, 0x1572, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T705 Ethernet Controller", "T705"},
    {0x8086, 0x1573, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T706 Dual Port 40 Gigabit Server Adapter", "T706"},
    {0x8086, 0x1573, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T706 Quad Port 10 Gigabit Server Adapter", "T706"},
    {0x8086, 0x1573, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T706 Single Port 40 Gigabit Server Adapter", "T706"},
    {0x8086, 0x1573, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T706 Dual Port 10 Gigabit Server Adapter", "T706"},
    {0x8086, 0x1573, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T706 Dual Port 25 Gigabit Network Adapter", "T706"},
    {0x8086, 0x1573, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T706 Ethernet Controller", "T706"},
    {0x8086, 0x1574, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T707 Dual Port 40 Gigabit Server Adapter", "T707"},
    {0x8086, 0x1574, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T707 Quad Port 10 Gigabit Server Adapter", "T707"},
    {0x8086, 0x1574, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T707 Single Port 40 Gigabit Server Adapter", "T707"},
    {0x8086, 0x1574, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T707 Dual Port 10 Gigabit Server Adapter", "T707"},
    {0x8086, 0x1574, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T707 Dual Port 25 Gigabit Network Adapter", "T707"},
    {0x8086, 0x1574, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T707 Ethernet Controller", "T707"},
    {0x8086, 0x1580, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T708 Dual Port 40 Gigabit Server Adapter", "T708"},
    {0x8086, 0x1580, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T708 Quad Port 10 Gigabit Server Adapter", "T708"},
    {0x8086, 0x1580, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T708 Single Port 40 Gigabit Server Adapter", "T708"},
    {0x8086, 0x1580, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T708 Dual Port 10 Gigabit Server Adapter", "T708"},
    {0x8086, 0x1580, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T708 Dual Port 25 Gigabit Network Adapter", "T708"},
    {0x8086, 0x1580, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T708 Ethernet Controller", "T708"},
    {0x8086, 0x1581, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T709 Dual Port 40 Gigabit Server Adapter", "T709"},
    {0x8086, 0x1581, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T709 Quad Port 10 Gigabit Server Adapter", "T709"},
    {0x8086, 0x1581, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T709 Single Port 40 Gigabit Server Adapter", "T709"},
    {0x8086, 0x1581, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T709 Dual Port 10 Gigabit Server Adapter", "T709"},
    {0x8086, 0x1581, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T709 Dual Port 25 Gigabit Network Adapter", "T709"},
    {0x8086, 0x1581, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T709 Ethernet Controller", "T709"},
    {0x8086, 0x1582, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T710 Dual Port 40 Gigabit Server Adapter", "T710"},
    {0x8086, 0x1582, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T710 Quad Port 10 Gigabit Server Adapter", "T710"},
    {0x8086, 0x1582, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T710 Single Port 40 Gigabit Server Adapter", "T710"},
    {0x8086, 0x1582, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T710 Dual Port 10 Gigabit Server Adapter", "T710"},
    {0x8086, 0x1582, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T710 Dual Port 25 Gigabit Network Adapter", "T710"},
    {0x8086, 0x1582, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T710 Ethernet Controller", "T710"},
    {0x8086, 0x1583, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T711 Dual Port 40 Gigabit Server Adapter", "T711"},
    {0x8086, 0x1583, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T711 Quad Port 10 Gigabit Server Adapter", "T711"},
    {0x8086, 0x1583, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T711 Single Port 40 Gigabit Server Adapter", "T711"},
    {0x8086, 0x1583, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T711 Dual Port 10 Gigabit Server Adapter", "T711"},
    {0x8086, 0x1583, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T711 Dual Port 25 Gigabit Network Adapter", "T711"},
    {0x8086, 0x1583, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T711 Ethernet Controller", "T711"},
    {0x8086, 0x1584, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T712 Dual Port 40 Gigabit Server Adapter", "T712"},
    {0x8086, 0x1584, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T712 Quad Port 10 Gigabit Server Adapter", "T712"},
    {0x8086, 0x1584, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T712 Single Port 40 Gigabit Server Adapter", "T712"},
    {0x8086, 0x1584, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T712 Dual Port 10 Gigabit Server Adapter", "T712"},
    {0x8086, 0x1584, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T712 Dual Port 25 Gigabit Network Adapter", "T712"},
    {0x8086, 0x1584, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T712 Ethernet Controller", "T712"},
    {0x8086, 0x1585, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T713 Dual Port 40 Gigabit Server Adapter", "T713"},
    {0x8086, 0x1585, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T713 Quad Port 10 Gigabit Server Adapter", "T713"},
    {0x8086, 0x1585, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T713 Single Port 40 Gigabit Server Adapter", "T713"},
    {0x8086, 0x1585, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T713 Dual Port 10 Gigabit Server Adapter", "T713"},
    {0x8086, 0x1585, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T713 Dual Port 25 Gigabit Network Adapter", "T713"},
    {0x8086, 0x1585, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T713 Ethernet Controller", "T713"},
    {0x8086, 0x1586, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T714 Dual Port 40 Gigabit Server Adapter", "T714"},
    {0x8086, 0x1586, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T714 Quad Port 10 Gigabit Server Adapter", "T714"},
    {0x8086, 0x1586, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T714 Single Port 40 Gigabit Server Adapter", "T714"},
    {0x8086, 0x1586, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T714 Dual Port 10 Gigabit Server Adapter", "T714"},
    {0x8086, 0x1586, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T714 Dual Port 25 Gigabit Network Adapter", "T714"},
    {0x8086, 0x1586, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T714 Ethernet Controller", "T714"},
    {0x8086, 0x1587, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T715 Dual Port 40 Gigabit Server Adapter", "T715"},
    {0x8086, 0x1587, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T715 Quad Port 10 Gigabit Server Adapter", "T715"},
    {0x8086, 0x1587, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T715 Single Port 40 Gigabit Server Adapter", "T715"},
    {0x8086, 0x1587, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T715 Dual Port 10 Gigabit Server Adapter", "T715"},
    {0x8086, 0x1587, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "T715 Dual Port 25 Gigabit Network Adapter", "T715"},
    {0x8086, 0x1587, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T715 Ethernet Controller", "T715"},
    {0x8086, 0x1588, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T716 Dual Port 40 Gigabit Server Adapter", "T716"},
    {0x8086, 0x1588, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T716 Quad Port 10 Gigabit Server Adapter", "T716"},
    {0x8086, 0x1588, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T716 Single Port 40 Gigabit Server Adapter", "T716"},
    {0x8086, 0x1588, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T716 Dual Port 10 Gigabit Server Adapter", "T716"},
    {0x8086, 0x1588, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T716 Ethernet Controller", "T716"},
    {0x8086, 0x1589, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T717 Dual Port 40 Gigabit Server Adapter", "T717"},
    {0x8086, 0x1589, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T717 Quad Port 10 Gigabit Server Adapter", "T717"},
    {0x8086, 0x1589, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T717 Single Port 40 Gigabit Server Adapter", "T717"},
    {0x8086, 0x1589, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T717 Dual Port 10 Gigabit Server Adapter", "T717"},
    {0x8086, 0x1589, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T717 Ethernet Controller", "T717"},
    {0x8086, 0x158A, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T718 Dual Port 40 Gigabit Server Adapter", "T718"},
    {0x8086, 0x158A, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T718 Quad Port 10 Gigabit Server Adapter", "T718"},
    {0x8086, 0x158A, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T718 Single Port 40 Gigabit Server Adapter", "T718"},
    {0x8086, 0x158A, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T718 Dual Port 10 Gigabit Server Adapter", "T718"},
    {0x8086, 0x158A, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T718 Ethernet Controller", "T718"},
    {0x8086, 0x158B, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T719 Dual Port 40 Gigabit Server Adapter", "T719"},
    {0x8086, 0x158B, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T719 Quad Port 10 Gigabit Server Adapter", "T719"},
    {0x8086, 0x158B, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T719 Single Port 40 Gigabit Server Adapter", "T719"},
    {0x8086, 0x158B, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T719 Dual Port 10 Gigabit Server Adapter", "T719"},
    {0x8086, 0x158B, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T719 Ethernet Controller", "T719"},
    {0x8086, 0x15FF, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T720 Dual Port 40 Gigabit Server Adapter", "T720"},
    {0x8086, 0x15FF, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T720 Quad Port 10 Gigabit Server Adapter", "T720"},
    {0x8086, 0x15FF, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T720 Single Port 40 Gigabit Server Adapter", "T720"},
    {0x8086, 0x15FF, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T720 Dual Port 10 Gigabit Server Adapter", "T720"},
    {0x8086, 0x15FF, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T720 Ethernet Controller", "T720"},
    {0x8086, 0xFAFA, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T721 Dual Port 40 Gigabit Server Adapter", "T721"},
    {0x8086, 0xFAFA, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T721 Quad Port 10 Gigabit Server Adapter", "T721"},
    {0x8086, 0xFAFA, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T721 Single Port 40 Gigabit Server Adapter", "T721"},
    {0x8086, 0xFAFA, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T721 Dual Port 10 Gigabit Server Adapter", "T721"},
    {0x8086, 0xFAFA, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T721 Ethernet Controller", "T721"},
    {0x8086, 0x374C, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T800 Dual Port 40 Gigabit Server Adapter", "T800"},
    {0x8086, 0x374C, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T800 Quad Port 10 Gigabit Server Adapter", "T800"},
    {0x8086, 0x374C, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T800 Single Port 40 Gigabit Server Adapter", "T800"},
    {0x8086, 0x374C, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T800 Dual Port 10 Gigabit Server Adapter", "T800"},
    {0x8086, 0x374C, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T800 Network Connection", "T800"},
    {0x8086, 0x37CC, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T801 Dual Port 40 Gigabit Server Adapter", "T801"},
    {0x8086, 0x37CC, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T801 Quad Port 10 Gigabit Server Adapter", "T801"},
    {0x8086, 0x37CC, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T801 Single Port 40 Gigabit Server Adapter", "T801"},
    {0x8086, 0x37CC, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T801 Dual Port 10 Gigabit Server Adapter", "T801"},
    {0x8086, 0x37CC, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T801 Network Connection", "T801"},
    {0x8086, 0x37CE, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T802 Dual Port 40 Gigabit Server Adapter", "T802"},
    {0x8086, 0x37CE, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T802 Quad Port 10 Gigabit Server Adapter", "T802"},
    {0x8086, 0x37CE, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T802 Single Port 40 Gigabit Server Adapter", "T802"},
    {0x8086, 0x37CE, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T802 Dual Port 10 Gigabit Server Adapter", "T802"},
    {0x8086, 0x37CE, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T802 Network Connection", "T802"},
    {0x8086, 0x37CF, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T803 Dual Port 40 Gigabit Server Adapter", "T803"},
    {0x8086, 0x37CF, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T803 Quad Port 10 Gigabit Server Adapter", "T803"},
    {0x8086, 0x37CF, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T803 Single Port 40 Gigabit Server Adapter", "T803"},
    {0x8086, 0x37CF, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T803 Dual Port 10 Gigabit Server Adapter", "T803"},
    {0x8086, 0x37CF, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T803 Network Connection", "T803"},
    {0x8086, 0x37D0, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T804 Dual Port 40 Gigabit Server Adapter", "T804"},
    {0x8086, 0x37D0, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T804 Quad Port 10 Gigabit Server Adapter", "T804"},
    {0x8086, 0x37D0, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T804 Single Port 40 Gigabit Server Adapter", "T804"},
    {0x8086, 0x37D0, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T804 Dual Port 10 Gigabit Server Adapter", "T804"},
    {0x8086, 0x37D0, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T804 Network Connection", "T804"},
    {0x8086, 0x37D1, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T805 Dual Port 40 Gigabit Server Adapter", "T805"},
    {0x8086, 0x37D1, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T805 Quad Port 10 Gigabit Server Adapter", "T805"},
    {0x8086, 0x37D1, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T805 Single Port 40 Gigabit Server Adapter", "T805"},
    {0x8086, 0x37D1, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T805 Dual Port 10 Gigabit Server Adapter", "T805"},
    {0x8086, 0x37D1, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T805 Network Connection", "T805"},
    {0x8086, 0x37D2, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T806 Dual Port 40 Gigabit Server Adapter", "T806"},
    {0x8086, 0x37D2, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T806 Quad Port 10 Gigabit Server Adapter", "T806"},
    {0x8086, 0x37D2, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T806 Single Port 40 Gigabit Server Adapter", "T806"},
    {0x8086, 0x37D2, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T806 Dual Port 10 Gigabit Server Adapter", "T806"},
    {0x8086, 0x37D2, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T806 Network Connection", "T806"},
    {0x8086, 0x37D3, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T807 Dual Port 40 Gigabit Server Adapter", "T807"},
    {0x8086, 0x37D3, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T807 Quad Port 10 Gigabit Server Adapter", "T807"},
    {0x8086, 0x37D3, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T807 Single Port 40 Gigabit Server Adapter", "T807"},
    {0x8086, 0x37D3, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T807 Dual Port 10 Gigabit Server Adapter", "T807"},
    {0x8086, 0x37D3, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T807 Network Connection", "T807"},
    {0x8086, 0xF0A2, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "T808 Dual Port 40 Gigabit Server Adapter", "T808"},
    {0x8086, 0xF0A2, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "T808 Quad Port 10 Gigabit Server Adapter", "T808"},
    {0x8086, 0xF0A2, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "T808 Single Port 40 Gigabit Server Adapter", "T808"},
    {0x8086, 0xF0A2, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "T808 Dual Port 10 Gigabit Server Adapter", "T808"},
    {0x8086, 0xF0A2, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T808 Network Connection", "T808"},
    {0x8086, 0x154C, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V0 Virtual Function", "T7V0"},
    {0x8086, 0x1571, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V1 Virtual Function", "T7V1"},
    {0x8086, 0x1889, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V2 Virtual Function", "T7V2"},
    {0x8086, 0xFAFB, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V3 Virtual Function", "T7V3"},
    {0x8086, 0x374D, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V4 Virtual Function", "T7V4"},
    {0x8086, 0x37CD, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V5 Virtual Function", "T7V5"},
    {0x8086, 0xF0A3, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V6 Virtual Function", "T7V6"},
    {0x8086, 0xF0A4, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "T7V7 Virtual Function", "T7V7"},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "40 Gigabit Network Adapter", ""},
};
static_assert(std::size(Global_Module5AdapterLookupTable) == VEK_MODULE5_LOOKUP_ROWS, "180 branding rows");

// Translates the shared code's MAC type into the registry's code. The support checks treat any
// code other than 0 as a claim on the device, so the codes returned for the four known types have
// to stay nonzero. The branding table plays no part in this: a row added there gives a device a
// name but does not make the module accept it.
VEK_MAC_TYPE _VekToskMacCodeOf(uint16_t vendor_id, uint16_t device_id) {
    // The vendor goes into the lookup together with the device ID, since a device ID has a meaning
    // only within its vendor's numbering.
    switch (tosk_mac_type_of_ids(vendor_id, device_id)) {
    // The two physical-function types keep codes of their own, so a caller can tell them apart by
    // the code alone.
    case TOSK_MAC_PF: return VEK_MAC_TOSK_PF;
    case TOSK_MAC_SDM_PF: return VEK_MAC_TOSK_SDM_PF;
    // Both virtual-function types give the same code. A caller that has to tell a TOSK_MAC_SDM_VF
    // from a TOSK_MAC_VF cannot do so from the result and needs the shared code's type.
    case TOSK_MAC_VF:
    case TOSK_MAC_SDM_VF: return VEK_MAC_TOSK_VF;
    // Any type without a case above ends here and counts as not the family's. A type newly added
    // to the shared code is therefore refused by both support checks, by branding by location and
    // by initialization until it gets a case in this switch.
    default: return 0;
    }
}

// ---- The eleven entry functions ---------------------------------------------

uint32_t _VekToskGetApiVersion() { return 1; }

// The signature is a constant, so it can be asked for before any device has been looked at.
uint32_t _VekToskGetModuleSignature() { return VEK_MODULE5_SIGNATURE; }

// The module has no global state to set up, so the hook reports success without doing anything and
// may be called any number of times.
VEK_STATUS _VekToskModuleGlobalHook() { return VEK_SUCCESS; }

// Both parameters are unnamed because neither is used. The device record is left just as the
// caller passed it, so success here does not mean that any of its fields were filled in.
VEK_STATUS _VekToskGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

// The devices the diagnostics list as their own kind.
BOOLEAN _VekToskIsSpecialDevice(const VEK_DEVICE_LOCATION* location) {
    // The list is matched by device ID alone and is separate from the MAC codes, so being special
    // neither requires nor implies a particular MAC type. The branding table names these ten IDs
    // T711 to T713 and T800 to T806. Its neighbours 0x37D3 (T807) and 0xF0A2 (T808) are not in the
    // list and get FALSE. An ID added to the branding table does not become special until it is
    // added here too.
    static constexpr uint16_t kSpecialDeviceIds[] = {0x1583u, 0x1584u, 0x1585u, 0x374Cu, 0x37CCu,
                                                     0x37CEu, 0x37CFu, 0x37D0u, 0x37D1u, 0x37D2u};
    // The location is dereferenced for the query below, so a null one has to be answered first; it
    // counts as not special.
    if (location == nullptr) return FALSE;
    // Zeroed before the query, so that no field holds an indeterminate value whatever the query
    // fills in.
    VEK_DEVICE device = {};
    // A device whose information cannot be read is reported as not special. The BOOLEAN result has
    // no room for the status, so a caller cannot tell this case from a device that was read and is
    // simply not in the list.
    if (VekGetDeviceInformation(*location, &device) != VEK_SUCCESS) return FALSE;
    // A linear search is enough for ten entries and puts no demand on their order. Device ID
    // 0x37CC is found at the fifth entry, while 0x1572 is compared with all ten and falls through
    // to FALSE.
    for (uint16_t id : kSpecialDeviceIds) {
        if (device.DeviceId == id) return TRUE;
    }
    return FALSE;
}

// Finds the name from IDs the caller already holds, so no location is needed. Unlike the
// by-location call, it does not ask first whether the module claims the device. As the last table
// row fits any vendor and device, getting a name is no proof that the device belongs to the
// family; _VekToskIsDeviceSupportedByIds answers that question.
VEK_STATUS _VekToskGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    // The arguments are passed on unchecked, so the handling of null pointers and of the buffer
    // length is that of the shared helper, and its status is returned unchanged. The row count
    // goes along because the table reaches the helper as a bare pointer.
    return VekCopyBrandingStringByIds(ids, buffer, length, Global_Module5AdapterLookupTable, VEK_MODULE5_LOOKUP_ROWS);
}

// Reports the MAC code together with the reason when there is none. Success with a code of 0 means
// that the header was read but the device is not the family's; a failure status means that nothing
// is known about the device. The support check by location folds both cases into FALSE, so this is
// the call to use when the difference matters.
VEK_STATUS _VekToskGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) {
    // This test comes before the one for the location so that the output can be set to 0 in
    // between. A caller that passes a valid pointer then finds 0 on every failure, a null location
    // included, and never a value left from an earlier call.
    if (mac_type == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = 0;
    // The output already holds 0 at this point, so only the status is left to give.
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    // Configuration space, as the caller named it: the read's own status
    // tells a caller why no code came back.
    PCI_DEVICE header = {};
    // Reads 16 bytes, the first four dwords of configuration space, of which ClaimHeader uses only
    // the first. The header was zeroed above, so the part beyond these bytes stays 0.
    const VEK_STATUS status = VekReadPciConfigSpace(*location, &header, 16);
    // The code is derived only from a header that was really read. After a failed read the output
    // keeps the 0 set at the start, even if the read left something in the buffer.
    if (status == VEK_SUCCESS) *mac_type = ClaimHeader(header);
    return status;
}

// Decides from the IDs alone, by the same rule as for a header read from a device, so the two
// support checks agree whenever they see the same vendor and device ID. Null IDs count as not
// supported.
BOOLEAN _VekToskIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    // The comparison with 0 makes the result exactly TRUE or FALSE. Returning the MAC code itself
    // would hand callers a value that need not equal TRUE, and could lose its high bits if BOOLEAN
    // is the narrower type.
    return ClaimHeader(VekModuleHeaderOfIds(*ids)) != 0 ? TRUE : FALSE;
}

// Besides being an entry of its own, this is the gate in front of branding by location and
// initialization. Both rely on it to refuse a null location, so the null test has to stay even if
// every outside caller passes a valid pointer.
BOOLEAN _VekToskIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    PCI_DEVICE header = {};
    // A header that cannot be read means the device is not claimed. The cause is lost here, and
    // the functions that use this check as their gate then report VEK_WRONG_MODULE_FOR_DEVICE for
    // a failed read as well.
    if (!VekReadClaimHeader(location, &header)) return FALSE;
    return ClaimHeader(header) != 0 ? TRUE : FALSE;
}

// Names a device by its location, but only when this module claims it.
VEK_STATUS _VekToskGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    // Without this gate the last row of the table, which fits any vendor and device, could give
    // another module's device this family's general name. A null location fails here too, so it
    // yields VEK_WRONG_MODULE_FOR_DEVICE and not VEK_INVALID_PARAMETER. On refusal, the buffer and
    // length are left untouched.
    if (!_VekToskIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    // The location is known to be non-null from here on. The buffer and length have not been
    // checked and go to the helper as they came.
    return VekGetBrandingStringFromTable(location, buffer, length, Global_Module5AdapterLookupTable,
                                         VEK_MODULE5_LOOKUP_ROWS);
}

// Puts the family check in front of the real initialization, which is done by
// _VekToskInitializeAdapter. The device, handle and flags pass through unchanged, and so does the
// status that comes back.
VEK_STATUS _VekToskInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    // Has to come first: it keeps the initialization from starting on hardware the module does not
    // claim, and it is the only null test before the location is dereferenced below. On refusal
    // neither the device record nor the handle is written, so a caller must not use the handle
    // unless the call succeeded.
    if (!_VekToskIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return _VekToskInitializeAdapter(*location, device, handle, init_flags);
}

}  // extern "C"
