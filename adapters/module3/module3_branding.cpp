// The branding table of module 3: the text the adapter list shows for each
// 10-gigabit device, built from the device-ID table (vek_tengigabit_ids.h):
// each ID's boards told apart by their subsystem IDs come before the
// wildcard row of their device; the last row is the default. The table is
// published with its layout, so it is built whole when the file compiles.
#include <array>
#include <iterator>

#include "varn_i.h"
#include "vek_tengigabit_ids.h"

namespace {

using vek_tengigabit::Part;

// What the listing shows for each part, in the parts' order: the device's
// own row, the boards of subsystem 8086:0001, 0002 and 0003 (dual port,
// single port, low profile) and the chip's short name.
struct PartBrand {
    Part part;
    const char* device;
    const char* boards[vek_tengigabit::kMostBoards];
    const char* short_name;
};
constexpr PartBrand kPartBrands[] = {
    {Part::kQ351, "Q351 10 Gigabit AF Server Adapter",
     {"Q351 Dual Port 10 Gigabit AF Server Adapter", "Q351 Single Port 10 Gigabit AF Server Adapter",
      "Q351 Low Profile 10 Gigabit AF Server Adapter"},
     "Q351"},
    {Part::kQ352, "Q352 10 Gigabit Network Connection",
     {"Q352 Dual Port 10 Gigabit Network Connection", "Q352 Single Port 10 Gigabit Network Connection",
      "Q352 Low Profile 10 Gigabit Network Connection"},
     "Q352"},
    {Part::kQ352Vf, "Q352 10 Gigabit Virtual Function", {}, "Q352"},
    {Part::kQ502, "Q502 10 Gigabit Copper Network Connection",
     {"Q502 Dual Port 10 Gigabit Copper Network Connection", "Q502 Single Port 10 Gigabit Copper Network Connection"},
     "Q502"},
    {Part::kQ502Vf, "Q502 10 Gigabit Virtual Function", {}, "Q502"},
    {Part::kQ503, "Q503 10 Gigabit Network Connection",
     {"Q503 Dual Port 10 Gigabit Network Connection", "Q503 Single Port 10 Gigabit Network Connection"}, "Q503"},
    {Part::kQ503EmX, "Q503EM-X 10 Gigabit Backplane Connection",
     {"Q503EM-X Dual Port 10 Gigabit Backplane Connection", "Q503EM-X Single Port 10 Gigabit Backplane Connection"},
     "Q503EM-X"},
    {Part::kQ503EmA, "Q503EM-A 10 Gigabit Network Connection",
     {"Q503EM-A Dual Port 10 Gigabit Network Connection", "Q503EM-A Single Port 10 Gigabit Network Connection"},
     "Q503EM-A"},
    {Part::kQ503Vf, "Q503 10 Gigabit Virtual Function", {}, "Q503"},
    {Part::kQ503EmXVf, "Q503EM-X 10 Gigabit Virtual Function", {}, "Q503EM-X"},
    {Part::kQ503EmAVf, "Q503EM-A 10 Gigabit Virtual Function", {}, "Q503EM-A"},
};

constexpr bool BrandsInPartOrder() {
    for (size_t i = 0; i < std::size(kPartBrands); ++i) {
        if (static_cast<size_t>(kPartBrands[i].part) != i) return false;
    }
    return std::size(kPartBrands) == static_cast<size_t>(Part::kQ503EmAVf) + 1;
}
static_assert(BrandsInPartOrder(), "a brand per part, in the parts' order");

// Every board an ID's row names has its part's text.
constexpr bool BoardsBranded() {
    for (const vek_tengigabit::DeviceId& row : vek_tengigabit::kDeviceIds) {
        if (row.boards > vek_tengigabit::kMostBoards) return false;
        for (unsigned b = 0; b < row.boards; ++b) {
            if (kPartBrands[static_cast<size_t>(row.part)].boards[b] == nullptr) return false;
        }
    }
    return true;
}
static_assert(BoardsBranded(), "each board of an ID has its part's text");

constexpr size_t RowCount() {
    size_t rows = 1;  // the default row
    for (const vek_tengigabit::DeviceId& row : vek_tengigabit::kDeviceIds) rows += 1u + row.boards;
    return rows;
}
static_assert(RowCount() == VEK_MODULE3_LOOKUP_ROWS, "210 branding rows");

constexpr uint16_t kIntel = 0x8086;

constexpr std::array<VEK_ADAPTER_LOOKUP_ENTRY, VEK_MODULE3_LOOKUP_ROWS> BuildRows() {
    std::array<VEK_ADAPTER_LOOKUP_ENTRY, VEK_MODULE3_LOOKUP_ROWS> rows = {};
    size_t at = 0;
    for (const vek_tengigabit::DeviceId& row : vek_tengigabit::kDeviceIds) {
        const PartBrand& brand = kPartBrands[static_cast<size_t>(row.part)];
        for (unsigned b = 0; b < row.boards; ++b) {
            rows[at++] = {kIntel, row.device_id, kIntel, static_cast<uint16_t>(b + 1), VEK_ANY_REVISION, 0, 0,
                          brand.boards[b], brand.short_name};
        }
        rows[at++] = {kIntel, row.device_id, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, brand.device,
                      brand.short_name};
    }
    rows[at] = {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "10 Gigabit Network Adapter",
                ""};
    return rows;
}
constexpr std::array<VEK_ADAPTER_LOOKUP_ENTRY, VEK_MODULE3_LOOKUP_ROWS> kRows = BuildRows();

}  // namespace

extern "C" {

// The published array takes the built rows one by one (a C array cannot be
// initialised from a function's result): 128 + 64 + 16 + 2 rows.
#define VEK_ROWS_1(i) kRows[i]
#define VEK_ROWS_2(i) VEK_ROWS_1(i), VEK_ROWS_1(i + 1)
#define VEK_ROWS_4(i) VEK_ROWS_2(i), VEK_ROWS_2(i + 2)
#define VEK_ROWS_8(i) VEK_ROWS_4(i), VEK_ROWS_4(i + 4)
#define VEK_ROWS_16(i) VEK_ROWS_8(i), VEK_ROWS_8(i + 8)
#define VEK_ROWS_32(i) VEK_ROWS_16(i), VEK_ROWS_16(i + 16)
#define VEK_ROWS_64(i) VEK_ROWS_32(i), VEK_ROWS_32(i + 32)
#define VEK_ROWS_128(i) VEK_ROWS_64(i), VEK_ROWS_64(i + 64)
static_assert(VEK_MODULE3_LOOKUP_ROWS == 128 + 64 + 16 + 2, "the rows the initialiser below takes");
constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_Module3AdapterLookupTable[VEK_MODULE3_LOOKUP_ROWS] = {
    VEK_ROWS_128(0), VEK_ROWS_64(128), VEK_ROWS_16(192), VEK_ROWS_2(208)};
#undef VEK_ROWS_128
#undef VEK_ROWS_64
#undef VEK_ROWS_32
#undef VEK_ROWS_16
#undef VEK_ROWS_8
#undef VEK_ROWS_4
#undef VEK_ROWS_2
#undef VEK_ROWS_1

}  // extern "C"
