// The 10-gigabit family's device IDs (vendor 0x8086), each with the part it
// names, the media of its port, whether it is a virtual function's and the
// boards the listing names. These
// are hardware facts, not product code: the family's shared code chooses its
// MAC type from this table and the simulated 10-gigabit controller its
// register map, so both sides read the one table, as both read the kernel
// module's record layout (vek_kw_abi.h); the shared code's media query and
// the module's virtual-function IDs and its branding rows (module3_branding.cpp,
// by the part's texts and the row's boards) read the row too. A new device
// ID is one row here. 0xF0C2, 0xF0C4, 0xF0C6, 0xF0C7 and 0xF0C9 are FPGA
// models of their chips.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek_tengigabit {

enum class Part : uint8_t { kQ351, kQ352, kQ352Vf, kQ502, kQ502Vf, kQ503, kQ503EmX, kQ503EmA, kQ503Vf, kQ503EmXVf, kQ503EmAVf };

// The media a device's port carries, by the numbers the family's shared
// code answers for it (0 unknown, 1 fibre, 2 fixed-speed fibre, 3 QSFP fibre,
// 4 copper, 5 backplane, 6 CX4). A virtual function and an ID whose media
// the part learns elsewhere (its PHY, its module) is unknown.
enum class Media : uint8_t {
    kUnknown = 0,
    kFiber = 1,
    kFiberFixed = 2,
    kFiberQsfp = 3,
    kCopper = 4,
    kBackplane = 5,
    kCx4 = 6,
};

// Whether the module takes the ID for a virtual function's device (its
// location then carries the VF's routing byte). 0x15C5, though its part is
// a virtual function's, is not among them.
enum Function : bool { kPf = false, kVf = true };

// The boards of one device told apart by subsystem 8086:0001, 0002 and
// 0003 (dual port, single port, low profile), which the listing names.
constexpr unsigned kMostBoards = 3;

// One device ID: the part it names, its media, whether it is a virtual
// function's, and how many of its boards (the first 0 to 3) the listing
// names beside the device itself.
struct DeviceId {
    uint16_t device_id;
    Part part;
    Media media;
    Function function;
    uint8_t boards;
};

constexpr DeviceId kDeviceIds[] = {
    {0x10B6, Part::kQ351, Media::kBackplane, kPf, 3},
    {0x10C6, Part::kQ351, Media::kFiber, kPf, 3},
    {0x10C7, Part::kQ351, Media::kFiber, kPf, 3},
    {0x10C8, Part::kQ351, Media::kCopper, kPf, 3},
    {0x10DB, Part::kQ351, Media::kFiber, kPf, 3},
    {0x10DD, Part::kQ351, Media::kCx4, kPf, 3},
    {0x10E1, Part::kQ351, Media::kFiber, kPf, 3},
    {0x10EC, Part::kQ351, Media::kCx4, kPf, 3},
    {0x10F1, Part::kQ351, Media::kFiber, kPf, 3},
    {0x10F4, Part::kQ351, Media::kFiber, kPf, 3},
    {0x1508, Part::kQ351, Media::kBackplane, kPf, 3},
    {0x150B, Part::kQ351, Media::kCopper, kPf, 3},
    {0x10D8, Part::kQ352, Media::kBackplane, kPf, 3},
    {0x10F7, Part::kQ352, Media::kBackplane, kPf, 2},
    {0x10F8, Part::kQ352, Media::kBackplane, kPf, 2},
    {0x10F9, Part::kQ352, Media::kCx4, kPf, 2},
    {0x10FA, Part::kQ352, Media::kCopper, kPf, 2},
    {0x10FB, Part::kQ352, Media::kFiber, kPf, 2},
    {0x10FC, Part::kQ352, Media::kBackplane, kPf, 2},
    {0x1507, Part::kQ352, Media::kFiber, kPf, 2},
    {0x1514, Part::kQ352, Media::kBackplane, kPf, 2},
    {0x1517, Part::kQ352, Media::kBackplane, kPf, 2},
    {0x151C, Part::kQ352, Media::kCopper, kPf, 2},
    {0x1529, Part::kQ352, Media::kFiber, kPf, 2},
    {0x152A, Part::kQ352, Media::kBackplane, kPf, 2},
    {0x154A, Part::kQ352, Media::kFiber, kPf, 2},
    {0x154D, Part::kQ352, Media::kFiber, kPf, 2},
    {0x1557, Part::kQ352, Media::kFiber, kPf, 2},
    {0x1558, Part::kQ352, Media::kFiberQsfp, kPf, 2},
    {0x155D, Part::kQ352, Media::kFiberFixed, kPf, 2},
    {0xF0C4, Part::kQ352, Media::kFiber, kPf, 2},
    {0x10ED, Part::kQ352Vf, Media::kUnknown, kVf, 0},
    {0x152E, Part::kQ352Vf, Media::kUnknown, kVf, 0},
    {0x1512, Part::kQ502, Media::kCopper, kPf, 2},
    {0x1528, Part::kQ502, Media::kCopper, kPf, 2},
    {0x155C, Part::kQ502, Media::kCopper, kPf, 2},
    {0x1560, Part::kQ502, Media::kCopper, kPf, 2},
    {0xF0C2, Part::kQ502, Media::kCopper, kPf, 2},
    {0x1515, Part::kQ502Vf, Media::kUnknown, kVf, 0},
    {0x1530, Part::kQ502Vf, Media::kUnknown, kVf, 0},
    {0x1562, Part::kQ503, Media::kCopper, kPf, 2},
    {0x1563, Part::kQ503, Media::kCopper, kPf, 2},
    {0x15D1, Part::kQ503, Media::kCopper, kPf, 2},
    {0xF0C6, Part::kQ503, Media::kCopper, kPf, 2},
    {0x15A7, Part::kQ503EmX, Media::kBackplane, kPf, 2},
    {0x15AA, Part::kQ503EmX, Media::kBackplane, kPf, 2},
    {0x15AB, Part::kQ503EmX, Media::kBackplane, kPf, 2},
    {0x15AC, Part::kQ503EmX, Media::kFiber, kPf, 2},
    {0x15AD, Part::kQ503EmX, Media::kCopper, kPf, 2},
    {0x15AE, Part::kQ503EmX, Media::kCopper, kPf, 2},
    {0x15B0, Part::kQ503EmX, Media::kBackplane, kPf, 2},
    {0xF0C7, Part::kQ503EmX, Media::kUnknown, kPf, 2},
    {0x1306, Part::kQ503EmA, Media::kUnknown, kPf, 2},
    {0x1307, Part::kQ503EmA, Media::kUnknown, kPf, 2},
    {0x15C2, Part::kQ503EmA, Media::kBackplane, kPf, 2},
    {0x15C3, Part::kQ503EmA, Media::kBackplane, kPf, 2},
    {0x15C4, Part::kQ503EmA, Media::kFiber, kPf, 2},
    {0x15C6, Part::kQ503EmA, Media::kBackplane, kPf, 2},
    {0x15C7, Part::kQ503EmA, Media::kBackplane, kPf, 2},
    {0x15C8, Part::kQ503EmA, Media::kCopper, kPf, 2},
    {0x15CA, Part::kQ503EmA, Media::kFiber, kPf, 2},
    {0x15CC, Part::kQ503EmA, Media::kFiber, kPf, 2},
    {0x15CE, Part::kQ503EmA, Media::kFiber, kPf, 2},
    {0x15E4, Part::kQ503EmA, Media::kCopper, kPf, 2},
    {0x15E5, Part::kQ503EmA, Media::kCopper, kPf, 2},
    {0xF0C9, Part::kQ503EmA, Media::kUnknown, kPf, 2},
    {0x1564, Part::kQ503Vf, Media::kUnknown, kVf, 0},
    {0x1565, Part::kQ503Vf, Media::kUnknown, kVf, 0},
    {0x15A8, Part::kQ503EmXVf, Media::kUnknown, kVf, 0},
    {0x15A9, Part::kQ503EmXVf, Media::kUnknown, kVf, 0},
    {0x15B4, Part::kQ503EmAVf, Media::kUnknown, kVf, 0},
    {0x15C5, Part::kQ503EmAVf, Media::kUnknown, kPf, 0},
};

constexpr bool DeviceIdsAreUnique() {
    for (size_t i = 0; i < sizeof(kDeviceIds) / sizeof(kDeviceIds[0]); ++i) {
        for (size_t j = i + 1; j < sizeof(kDeviceIds) / sizeof(kDeviceIds[0]); ++j) {
            if (kDeviceIds[i].device_id == kDeviceIds[j].device_id) return false;
        }
    }
    return true;
}
static_assert(DeviceIdsAreUnique(), "a device ID names one part");

// The row of a device ID; null for an ID of no 10-gigabit part.
constexpr const DeviceId* RowOf(uint16_t device_id) {
    for (const DeviceId& entry : kDeviceIds) {
        if (entry.device_id == device_id) return &entry;
    }
    return nullptr;
}

// The part a device ID names; false for an ID of no 10-gigabit part.
constexpr bool PartOf(uint16_t device_id, Part* part) {
    const DeviceId* row = RowOf(device_id);
    if (row == nullptr) return false;
    *part = row->part;
    return true;
}

// The media of a device ID's port (unknown for an ID of no 10-gigabit part).
constexpr Media MediaOf(uint16_t device_id) {
    const DeviceId* row = RowOf(device_id);
    return row != nullptr ? row->media : Media::kUnknown;
}

// Whether the module takes a device ID for a virtual function's.
constexpr bool IsVirtualFunctionId(uint16_t device_id) {
    const DeviceId* row = RowOf(device_id);
    return row != nullptr && row->function == kVf;
}

}  // namespace vek_tengigabit
