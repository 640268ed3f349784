// A small RPX package builder for the tests and the package fuzzer's seeds:
// a package header, an optional metadata segment, an optional segment of an
// ignored type and a device segment whose buffers hold the sections given.
// Every field is written little-endian; the places of the device segment
// and its buffer table come back so that a test can spoil one field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rpx_test {

constexpr size_t kBufferBytes = 4096;

inline void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    Put16(bytes, at, static_cast<uint16_t>(value));
    Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// `length` bytes that all differ from their neighbours and are never zero.
inline std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(1 + (seed + i * 7) % 255);
    return bytes;
}

struct Section {
    uint32_t type;
    std::vector<uint8_t> data;
};

// A label section's data: u16 count, then {value u16, name char[64]}.
struct Label {
    uint16_t value;
    std::string name;
};
inline std::vector<uint8_t> LabelData(const std::vector<Label>& labels) {
    std::vector<uint8_t> data(2 + 66 * labels.size(), 0);
    Put16(data, 0, static_cast<uint16_t>(labels.size()));
    for (size_t i = 0; i < labels.size(); ++i) {
        Put16(data, 2 + 66 * i, labels[i].value);
        std::memcpy(data.data() + 4 + 66 * i, labels[i].name.data(), std::min<size_t>(labels[i].name.size(), 64));
    }
    return data;
}

// One 4096-byte buffer: the section table, then each section on a 4-byte
// boundary; the data end is the last section's end.
inline std::vector<uint8_t> BuildBuffer(const std::vector<Section>& sections) {
    std::vector<uint8_t> buffer(kBufferBytes, 0);
    size_t at = 4 + 8 * sections.size();
    Put16(buffer, 0, static_cast<uint16_t>(sections.size()));
    for (size_t i = 0; i < sections.size(); ++i) {
        at = (at + 3) & ~size_t(3);
        Put32(buffer, 4 + 8 * i, sections[i].type);
        Put16(buffer, 8 + 8 * i, static_cast<uint16_t>(at));
        Put16(buffer, 10 + 8 * i, static_cast<uint16_t>(sections[i].data.size()));
        std::memcpy(buffer.data() + at, sections[i].data.data(), sections[i].data.size());
        at += sections[i].data.size();
    }
    Put16(buffer, 2, static_cast<uint16_t>(at));
    return buffer;
}

// What a built package holds: which segments, their versions and the device
// segment's buffers.
struct Layout {
    bool metadata = true;
    bool other_segment = false;  // a segment of type 0x20 before the device segment
    bool device = true;
    uint8_t pkg_version[4] = {0x11, 0x22, 0x33, 0x44};
    std::string pkg_name = "Comms Package";
    uint8_t seg_version[4] = {0x55, 0x66, 0x77, 0x18};
    std::string seg_name = "Device Segment";
    uint32_t device_entries = 2;  // 8-byte entries, skipped
    uint32_t nvm_entries = 3;     // 4-byte entries, skipped
    std::vector<std::vector<Section>> buffers;
};

struct Package {
    std::vector<uint8_t> bytes;
    size_t metadata = 0;  // segment offsets (0: none)
    size_t device = 0;
    size_t table = 0;     // the buffer table's count word
    size_t Buffer(size_t index) const { return table + 4 + kBufferBytes * index; }
};

inline void PutHeader(std::vector<uint8_t>& bytes, size_t at, uint32_t type, const uint8_t* version, uint32_t size,
                      const std::string& name) {
    Put32(bytes, at, type);
    std::memcpy(bytes.data() + at + 4, version, 4);
    Put32(bytes, at + 8, size);
    std::memset(bytes.data() + at + 12, 0, 32);
    std::memcpy(bytes.data() + at + 12, name.data(), std::min<size_t>(name.size(), 32));
}

inline Package Build(const Layout& layout) {
    Package package;
    const uint32_t segments = (layout.metadata ? 1 : 0) + (layout.other_segment ? 1 : 0) + (layout.device ? 1 : 0);
    size_t at = 8 + 4 * segments;
    std::vector<uint8_t>& bytes = package.bytes;
    bytes.assign(at, 0);
    Put32(bytes, 0, 1);
    Put32(bytes, 4, segments);
    uint32_t index = 0;
    if (layout.metadata) {
        package.metadata = at;
        bytes.resize(at + 84, 0);
        PutHeader(bytes, at, 0x01, layout.seg_version, 84, "Metadata");
        std::memcpy(bytes.data() + at + 44, layout.pkg_version, 4);
        Put32(bytes, at + 48, 0xA1B2C3D4u);  // not read
        std::memcpy(bytes.data() + at + 52, layout.pkg_name.data(), std::min<size_t>(layout.pkg_name.size(), 32));
        Put32(bytes, 8 + 4 * index++, static_cast<uint32_t>(at));
        at += 84;
    }
    if (layout.other_segment) {
        bytes.resize(at + 60, 0x5C);
        PutHeader(bytes, at, 0x20, layout.seg_version, 60, "Other");
        Put32(bytes, 8 + 4 * index++, static_cast<uint32_t>(at));
        at += 60;
    }
    if (layout.device) {
        package.device = at;
        const size_t tables = 4 + 8 * layout.device_entries + 4 + 4 * layout.nvm_entries;
        const size_t size = 44 + tables + 4 + kBufferBytes * layout.buffers.size();
        bytes.resize(at + size, 0x6D);
        PutHeader(bytes, at, 0x10, layout.seg_version, static_cast<uint32_t>(size), layout.seg_name);
        Put32(bytes, at + 44, layout.device_entries);
        Put32(bytes, at + 48 + 8 * layout.device_entries, layout.nvm_entries);
        package.table = at + 44 + tables;
        Put32(bytes, package.table, static_cast<uint32_t>(layout.buffers.size()));
        for (size_t i = 0; i < layout.buffers.size(); ++i) {
            const std::vector<uint8_t> buffer = BuildBuffer(layout.buffers[i]);
            std::memcpy(bytes.data() + package.Buffer(i), buffer.data(), kBufferBytes);
        }
        Put32(bytes, 8 + 4 * index++, static_cast<uint32_t>(at));
    }
    return package;
}

// A package of `count` buffers, each with two table sections of distinct
// patterned data; `labels_last` makes the last buffer a label buffer.
inline Layout Buffers(size_t count, bool labels_last = false) {
    Layout layout;
    for (size_t i = 0; i < count; ++i) {
        if (labels_last && i + 1 == count) {
            layout.buffers.push_back({{0x80000018u, LabelData({{0x0123, "TNL_VXLAN_PORT"}, {0x0456, "TNL_GENEVE"}})}});
        } else {
            layout.buffers.push_back({{uint32_t(22 + i), Pattern(40 + 8 * i, uint8_t(3 + i))},
                                    {uint32_t(56), Pattern(92, uint8_t(0x40 + i))}});
        }
    }
    return layout;
}

}  // namespace rpx_test
