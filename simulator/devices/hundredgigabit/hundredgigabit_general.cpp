// The 100-gigabit controller's general status registers that a working port
// reports in a known state, and the PF's general-state register, whose four
// low bits software may write (the rest read 0). A test changes what they
// read with the device's `stuck` registers.
#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace general_registers {
constexpr uint32_t kPortStatus = 0xB8100;       // bits 0-1: port valid and active
constexpr uint32_t kPciStatus = 0x9DA00;        // bit 0: the function is enabled
constexpr uint32_t kVendorId = 0x9DEC8;         // the PCI vendor ID, read-only
constexpr uint32_t kMacReceiveEnable = 0x1E30E0;  // bit 0: the MAC takes frames in
constexpr uint32_t kPfState = 0x88000;
constexpr uint32_t kPfStateWritable = 0xF;
constexpr uint32_t kFamilyVendor = 0x8086;
}  // namespace general_registers

std::optional<uint32_t> HundredgigabitDevice::GeneralRead(uint32_t offset) const {
    namespace gr = general_registers;
    switch (offset) {
    case gr::kPortStatus: return 0x3u;
    case gr::kPciStatus: return 0x1u;
    case gr::kVendorId: return gr::kFamilyVendor;
    case gr::kMacReceiveEnable: return 0x1u;
    case gr::kPfState: return pf_state;
    default: return std::nullopt;
    }
}

bool HundredgigabitDevice::GeneralWrite(uint32_t offset, uint32_t value) {
    namespace gr = general_registers;
    switch (offset) {
    case gr::kPortStatus:
    case gr::kPciStatus:
    case gr::kVendorId:
    case gr::kMacReceiveEnable: return true;  // read-only: writes change nothing
    case gr::kPfState: pf_state = value & gr::kPfStateWritable; return true;
    default: return false;
    }
}

// A VSI counts the frames it sends (the source VSI of the transmit queue's
// context) and takes (the PF's VSI, number 8 + PF): bytes, then unicast,
// multicast and broadcast packets, each a 48-bit pair at base + 8 x VSI.
void HundredgigabitDevice::CountVsiFrame(const ring::Frame& frame, bool transmit, unsigned kind, uint32_t vsi) {
    const uint32_t at = 8u * (vsi & 0x3FFu);
    const uint32_t bytes = transmit ? 0x300000u : 0x3B0000u;
    const uint32_t packets = transmit ? 0x30A000u : 0x3B2000u;
    (void)CountStatistic(bytes + at, frame.size());
    (void)CountStatistic(packets + 0x2000u * kind + at, 1);
}

}  // namespace sim::hundredgigabit
