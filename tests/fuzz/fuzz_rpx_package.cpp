// libFuzzer target for the RPX package check and the walks over a package
// (merx_verify_pkg, the segment, buffer, section, entry and label
// enumerators, the version and name reader). The input is a package image.
// Whatever it holds, an image the check accepts must never lead a reader
// outside it: every buffer, section, entry and label the walks hand out
// lies inside the image, and the names read are terminated.
//
// With OSTREL_RPX_SEEDS naming a folder, the target first writes the test
// builder's packages there as seeds (tools/fuzz-rpx-package).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../merx_package/rpx_builder.h"
#include "merx_flex_pipe.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

const uint8_t* g_begin = nullptr;
const uint8_t* g_end = nullptr;

void Inside(const void* at, size_t length) {
    const auto* p = static_cast<const uint8_t*>(at);
    Check(p >= g_begin && length <= static_cast<size_t>(g_end - g_begin) && p <= g_end - length);
}

// Parser TCAM entries: u16 count, 2 bytes, 88-byte entries within the size.
void* TcamEntries(uint32_t, void* section, uint16_t size, uint32_t index, uint32_t* offset) {
    if (size < 4) return nullptr;
    uint32_t count = merx_pkg_le16(section);
    if (count > (size - 4u) / 88) count = (size - 4u) / 88;
    if (index >= count) return nullptr;
    if (offset != nullptr) *offset = index;
    return static_cast<uint8_t*>(section) + 4 + 88 * index;
}

void WriteSeed(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "/seed-" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("OSTREL_RPX_SEEDS");
    if (folder == nullptr) return 0;
    rpx_test::Layout two = rpx_test::Buffers(2, true);
    WriteSeed(folder, "labels-last", rpx_test::Build(two).bytes);
    rpx_test::Layout one = rpx_test::Buffers(1);
    one.metadata = false;
    one.other_segment = true;
    WriteSeed(folder, "device-only", rpx_test::Build(one).bytes);
    rpx_test::Layout tcam;
    std::vector<uint8_t> entries = rpx_test::Pattern(4 + 88 * 2, 9);
    entries[0] = 2;
    entries[1] = 0;
    tcam.buffers = {{{56, entries}, {0x80000018u, rpx_test::LabelData({{0x0102, "TNL_VXLAN"}})}}};
    WriteSeed(folder, "tcam", rpx_test::Build(tcam).bytes);
    rpx_test::Package claims = rpx_test::Build(rpx_test::Buffers(1));
    rpx_test::Put32(claims.bytes, claims.table, 2);
    WriteSeed(folder, "claims-more", claims.bytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> image(data, data + size);
    g_begin = image.data();
    g_end = image.data() + image.size();
    if (merx_verify_pkg(image.data(), static_cast<uint32_t>(size)) != MERX_SUCCESS) return 0;
    static merx_hw hw;
    const int32_t info = merx_init_pkg_info(&hw, image.data());
    Check(std::memchr(hw.pkg_name, '\0', sizeof(hw.pkg_name)) != nullptr);
    Check(std::memchr(hw.active_pkg_name, '\0', sizeof(hw.active_pkg_name)) != nullptr);
    void* seg = merx_find_seg_in_pkg(&hw, MERX_SEG_TYPE_DEVICE, image.data());
    Check(info != MERX_SUCCESS || seg != nullptr);
    if (seg == nullptr) return 0;
    Inside(seg, MERX_SEG_HDR_BYTES);
    merx_pkg_enum state = {};
    std::vector<uint32_t> types = {56, 16, MERX_LABEL_TUNNELS};
    for (uint8_t* buf = merx_pkg_next_buf(seg, &state); buf != nullptr; buf = merx_pkg_next_buf(nullptr, &state)) {
        Inside(buf, MERX_PKG_BUF_BYTES);
        types.push_back(merx_pkg_le32(buf + 4));
    }
    for (uint32_t type : types) {
        merx_pkg_enum walk = {};
        for (void* sect = merx_pkg_next_section(seg, &walk, type); sect != nullptr;
             sect = merx_pkg_next_section(nullptr, &walk, type)) {
            Inside(sect, walk.sect_size);
        }
        merx_pkg_enum entries = {};
        uint32_t offset = 0;
        for (void* entry = merx_pkg_next_entry(seg, &entries, type, &offset, TcamEntries); entry != nullptr;
             entry = merx_pkg_next_entry(nullptr, &entries, type, &offset, nullptr)) {
            Inside(entry, 88);
        }
        if (type < MERX_LABEL_FIRST || type > MERX_LABEL_LAST) continue;
        merx_pkg_enum labels = {};
        uint16_t value = 0;
        for (char* name = merx_pkg_next_label(seg, type, &labels, &value); name != nullptr;
             name = merx_pkg_next_label(nullptr, 0, &labels, &value)) {
            Inside(name - 2, MERX_LABEL_ENTRY_BYTES);
        }
        (void)merx_pkg_find_label(seg, "TNL_VXLAN", type, &value);
    }
    return 0;
}
