// The RPX package image: its check, the walks over buffers, sections,
// entries and labels, and the update-buffer builder. None of them needs a
// device.
#include "merx_package_fixture.h"

namespace merx_package_test {
namespace format_cases {

using rpx_test::Build;
using rpx_test::Buffers;
using rpx_test::Package;
using rpx_test::Put16;
using rpx_test::Put32;

// The size is passed apart from the bytes, so a test can claim a shorter image than the vector
// holds; merx_verify_pkg has only this number to go by.
int32_t Verify(const Package& package, size_t size) {
    return merx_verify_pkg(package.bytes.data(), static_cast<uint32_t>(size));
}
int32_t Verify(const Package& package) { return Verify(package, package.bytes.size()); }

// The size is cut at each level of the format. The offset table starts at byte 8, so two segments
// move its end to 8 + 2 * 4 = 16 and 15 bytes are one short. A segment header takes 44 bytes,
// which makes device + 43 one short as well.
TEST(MerxPackageVerify, TheHeaderAndEachSegmentMustLieInsideTheImage) {
    Package package = Build(Buffers(2));
    ASSERT_EQ(Verify(package), MERX_SUCCESS);
    EXPECT_EQ(Verify(package, 11), MERX_ERR_BUF_TOO_SHORT);
    EXPECT_EQ(Verify(package, 15), MERX_ERR_BUF_TOO_SHORT);  // the offset table (two segments) runs past
    EXPECT_EQ(Verify(package, package.bytes.size() - 1), MERX_ERR_BUF_TOO_SHORT);  // the device segment does
    EXPECT_EQ(Verify(package, package.device + 43), MERX_ERR_BUF_TOO_SHORT);       // its header does

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int32_t status;
    };
    // A wrong version or an empty segment table is MERX_ERR_CFG; a length or count that does not
    // fit is MERX_ERR_BUF_TOO_SHORT. The huge values test the arithmetic: 0x100000 buffers of 4096
    // bytes make 2^32, which is 0 in 32 bits, and 0xFFFFFFF0 plus a 44-byte header would wrap to
    // 0x1C. A wrapped sum would look as if it fitted.
    const Case cases[] = {
        {"format version 2", 0, 2, MERX_ERR_CFG},
        {"no segments", 4, 0, MERX_ERR_CFG},
        {"a segment offset far past the end", 12, 0xFFFFFFF0u, MERX_ERR_BUF_TOO_SHORT},
        {"a segment size of 0xFFFFFFFF", package.device + 8, 0xFFFFFFFFu, MERX_ERR_BUF_TOO_SHORT},
        {"a segment smaller than its header", package.device + 8, 43, MERX_ERR_BUF_TOO_SHORT},
        {"a metadata segment of 83 bytes", package.metadata + 8, 83, MERX_ERR_BUF_TOO_SHORT},
        {"a device table past the segment", package.device + 44, 0x20000000u, MERX_ERR_BUF_TOO_SHORT},
        {"an NVM table past the segment", package.device + 44 + 4 + 16, 0x40000000u, MERX_ERR_BUF_TOO_SHORT},
        {"more buffers than the segment holds", package.table, 3, MERX_ERR_BUF_TOO_SHORT},
        {"0x100000 buffers", package.table, 0x100000u, MERX_ERR_BUF_TOO_SHORT},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the status comes from one changed word alone.
        Package spoiled = package;
        Put32(spoiled.bytes, c.at, c.value);
        EXPECT_EQ(Verify(spoiled), c.status) << c.what;
    }
    // Twelve bytes of a package with no segment, as the format's first checks see them.
    std::vector<uint8_t> twelve(12, 0);
    Put32(twelve, 0, 2);
    EXPECT_EQ(merx_verify_pkg(twelve.data(), 12), MERX_ERR_CFG);
    Put32(twelve, 0, 1);
    EXPECT_EQ(merx_verify_pkg(twelve.data(), 12), MERX_ERR_CFG);
}

// Each buffer's header and section table are checked against its data end.
TEST(MerxPackageVerify, EveryBufferOfTheDeviceSegmentIsChecked) {
    // Only the second buffer is spoiled, so a check that stopped after the first one would let
    // these cases through.
    const Package package = Build(Buffers(2));
    const size_t second = package.Buffer(1);
    struct Case {
        const char* what;
        size_t at;  // from the second buffer's start
        uint16_t value;
    };
    // A buffer starts with a u16 section count and a u16 data end, followed by 8-byte entries of
    // type, offset and size. 511 entries end at 4 + 511 * 8 = 4092, while 512 would end at 4100,
    // past the 4096 bytes. The least data end is 12, the header and one entry. With two entries
    // the table ends at 20, so an offset of 12 points into it.
    const Case cases[] = {
        {"no sections", 0, 0},
        {"512 sections", 0, 512},
        {"a data end of 11", 2, 11},
        {"a data end of 4097", 2, 4097},
        {"a section table past the data end", 0, 200},
        {"a section past the data end", 10 + 8, 4000},
        {"a section inside the section table", 8, 12},
        {"a section of size 0", 10, 0},
    };
    for (const Case& c : cases) {
        Package spoiled = package;
        Put16(spoiled.bytes, second + c.at, c.value);
        EXPECT_EQ(Verify(spoiled), MERX_ERR_CFG) << c.what;
    }
}

// A walk over the sections of type 56: one per buffer.
std::vector<void*> Sections(Package& package, uint32_t type) {
    std::vector<void*> found;
    // The first call names the segment; the later ones pass null and go on from the position kept
    // in this state.
    merx_pkg_enum state = {};
    void* seg = package.bytes.data() + package.device;
    for (void* section = merx_pkg_next_section(seg, &state, type); section != nullptr;
         section = merx_pkg_next_section(nullptr, &state, type)) {
        found.push_back(section);
    }
    return found;
}

// The spoiled images go straight to the walk, which checks ranges itself and does not rely on
// merx_verify_pkg. A bad entry of the wanted type ends the walk instead of being skipped, so the
// good section in the third buffer is not reached and one is found, not two.
TEST(MerxPackageEnumeration, ASectionOutOfRangeEndsTheWalkThere) {
    Package package = Build(Buffers(3));
    const std::vector<void*> whole = Sections(package, 56);
    ASSERT_EQ(whole.size(), 3u);
    // Each section lies where its entry says, in buffer order.
    for (size_t i = 0; i < 3; ++i) {
        const size_t buffer = package.Buffer(i);
        // The second table entry is at 4 + 8 = 12. Its offset field follows the u32 type and
        // counts from the buffer's start.
        const size_t offset = package.bytes[buffer + 12 + 4] | package.bytes[buffer + 12 + 5] << 8;
        EXPECT_EQ(whole[i], package.bytes.data() + buffer + offset) << i;
    }
    struct Case {
        uint16_t offset;
        uint16_t size;
    };
    // An offset must lie from 12 to 4095, the size must not be 0, and the sum must not pass 4096.
    // The last two cases miss by one byte: 12 + 4085 and 4005 + 92 are both 4097.
    const Case cases[] = {{11, 92}, {4096, 1}, {100, 0}, {12, 4085}, {4005, 92}};
    for (const Case& c : cases) {
        Package spoiled = package;
        const size_t entry = spoiled.Buffer(1) + 4 + 8;  // the second buffer's type-56 entry
        Put16(spoiled.bytes, entry + 4, c.offset);
        Put16(spoiled.bytes, entry + 6, c.size);
        EXPECT_EQ(Sections(spoiled, 56).size(), 1u) << c.offset << "+" << c.size;
        // A walk for another type is not stopped by it.
        EXPECT_EQ(Sections(spoiled, 23).size(), 1u);
    }
    // The largest section that fits is walked.
    Package largest = package;
    // 12 + 4084 is exactly 4096. The walk takes offset 12 although this buffer's table runs to
    // byte 20, which merx_verify_pkg would refuse; the walk's bounds are the looser ones.
    Put16(largest.bytes, largest.Buffer(1) + 12 + 4, 12);
    Put16(largest.bytes, largest.Buffer(1) + 12 + 6, 4084);
    EXPECT_EQ(Sections(largest, 56).size(), 3u);
    // A buffer whose header is out of range ends the walk over buffers.
    Package bad_buffer = package;
    // A section count of 0 is out of range. Once the walk has ended there, a further call gives
    // null again and does not move on to the third buffer.
    Put16(bad_buffer.bytes, bad_buffer.Buffer(1), 0);
    merx_pkg_enum state = {};
    EXPECT_NE(merx_pkg_next_buf(bad_buffer.bytes.data() + bad_buffer.device, &state), nullptr);
    EXPECT_EQ(merx_pkg_next_buf(nullptr, &state), nullptr);
    EXPECT_EQ(merx_pkg_next_buf(nullptr, &state), nullptr);
    EXPECT_EQ(Sections(bad_buffer, 56).size(), 1u);
}

// Entries of 4 bytes after a u16 count, bounded by the section's size.
void* WordEntries(uint32_t, void* section, uint16_t size, uint32_t index, uint32_t* offset) {
    const uint32_t count = static_cast<uint8_t*>(section)[0];
    // Entry index ends at 2 + 4 * (index + 1). In 14 bytes index 2 just fits; in 10 bytes index 1
    // ends at 10 and index 2 would end at 14, so the size overrules a claimed count of 9.
    if (index >= count || 2 + 4 * (index + 1) > size) return nullptr;
    if (offset != nullptr) *offset = index;
    return static_cast<uint8_t*>(section) + 2 + 4 * index;
}

// Null from the handler means that this section is used up, not that the walk is over: the next
// section of the type follows, with the index starting at 0 again. The type-56 section in between
// is passed over.
TEST(MerxPackageEnumeration, EntriesRunOnIntoTheNextSectionOfTheType) {
    rpx_test::Layout layout;
    std::vector<uint8_t> first = rpx_test::Pattern(14, 0x21);  // three entries
    first[0] = 3;
    first[1] = 0;
    std::vector<uint8_t> second = rpx_test::Pattern(10, 0x31);  // claims 9, holds 2
    second[0] = 9;
    second[1] = 0;
    layout.buffers = {{{77, first}, {56, rpx_test::Pattern(8, 5)}}, {{77, second}}};
    Package package = Build(layout);
    ASSERT_EQ(Verify(package), MERX_SUCCESS);
    void* seg = package.bytes.data() + package.device;
    merx_pkg_enum state = {};
    uint32_t offset = 0xFFFF;
    EXPECT_EQ(merx_pkg_next_entry(seg, &state, 77, &offset, nullptr), nullptr);
    std::vector<uint8_t> firsts;
    // The handler is given once. Later calls pass null for both the segment and the handler, so
    // the state has to carry both.
    for (uint8_t* entry = static_cast<uint8_t*>(merx_pkg_next_entry(seg, &state, 77, &offset, WordEntries));
         entry != nullptr; entry = static_cast<uint8_t*>(merx_pkg_next_entry(nullptr, &state, 77, &offset, nullptr))) {
        firsts.push_back(entry[0]);
    }
    // Three from the first section, two from the second (its size holds no more).
    const std::vector<uint8_t> expected = {first[2], first[6], first[10], second[2], second[6]};
    EXPECT_EQ(firsts, expected);
    // The index counts within a section, so the fifth entry overall leaves 1 here.
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(merx_pkg_next_entry(seg, &state, 99, &offset, WordEntries), nullptr);
}

// A label takes 66 bytes, a 64-byte name field and a u16 value, after the section's u16 count. A
// name of 64 characters fills its field without a terminator, so a comparison has to stop at the
// field's end.
TEST(MerxPackageEnumeration, LabelsAreFoundByTheirWholeNameWithinTheSection) {
    const std::string sixty_four(64, 'L');
    std::vector<uint8_t> labels = rpx_test::LabelData(
        {{0x0A1B, "TNL_VXLAN"}, {0x0C2D, "TNL_VXLAN_GPE"}, {0x0E3F, sixty_four}, {0x1F40, "HIDDEN"}});
    Put16(labels, 0, 60);                  // the count claims more than the section holds
    // Three labels end at 2 + 66 * 3 = 200 and the fourth would end at 266, so only the count
    // still claims it.
    labels.resize(2 + 66 * 3);             // the fourth label lies outside the section
    rpx_test::Layout layout;
    layout.buffers = {{{0x80000018u, labels}, {0x80000018u, rpx_test::LabelData({{0x2A2B, "TNL_GENEVE"}})}}};
    Package package = Build(layout);
    ASSERT_EQ(Verify(package), MERX_SUCCESS);
    void* seg = package.bytes.data() + package.device;
    uint16_t value = 0;
    EXPECT_EQ(merx_pkg_find_label(seg, "TNL_VXLAN_GPE", 0x80000018u, &value), MERX_SUCCESS);
    EXPECT_EQ(value, 0x0C2D);
    EXPECT_EQ(merx_pkg_find_label(seg, "TNL_VXLAN", 0x80000018u, &value), MERX_SUCCESS);
    EXPECT_EQ(value, 0x0A1B);
    EXPECT_EQ(merx_pkg_find_label(seg, sixty_four.c_str(), 0x80000018u, &value), MERX_SUCCESS);
    EXPECT_EQ(value, 0x0E3F);
    EXPECT_EQ(merx_pkg_find_label(seg, (sixty_four + "X").c_str(), 0x80000018u, &value), MERX_ERR_CFG);
    // Found only if the search leaves the first section at its size, in spite of the count of 60,
    // and goes on to the second.
    EXPECT_EQ(merx_pkg_find_label(seg, "TNL_GENEVE", 0x80000018u, &value), MERX_SUCCESS);
    EXPECT_EQ(value, 0x2A2B);
    EXPECT_EQ(merx_pkg_find_label(seg, "HIDDEN", 0x80000018u, &value), MERX_ERR_CFG);
    // Longer than TNL_VXLAN and shorter than TNL_VXLAN_GPE: a comparison by prefix would accept
    // one of them.
    EXPECT_EQ(merx_pkg_find_label(seg, "TNL_VXLAN_G", 0x80000018u, &value), MERX_ERR_CFG);
    EXPECT_EQ(merx_pkg_find_label(nullptr, "TNL_VXLAN", 0x80000018u, &value), MERX_ERR_INVALID_PARAM);
    // Only the label section types are walked.
    merx_pkg_enum state = {};
    EXPECT_EQ(merx_pkg_next_label(seg, 0x80000039u, &state, &value), nullptr);
    EXPECT_EQ(merx_pkg_next_label(seg, 56, &state, &value), nullptr);
    EXPECT_EQ(merx_pkg_next_label(seg, 0x80000010u, &state, &value), nullptr);  // none of that type
}

TEST(MerxPackageInfo, VersionsAndNamesComeFromTheirSegmentsTerminated) {
    rpx_test::Layout layout = Buffers(1);
    layout.pkg_name = std::string(32, 'P');  // fills its field: no terminator in the image
    Package package = Build(layout);
    merx_hw hw = {};
    // Filled with a nonzero byte first, so the 32-character name ends in the right place only if
    // merx_init_pkg_info writes the terminator itself.
    std::memset(hw.pkg_name, 0x7E, sizeof(hw.pkg_name));
    ASSERT_EQ(merx_init_pkg_info(&hw, package.bytes.data()), MERX_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(hw.pkg_ver, hw.pkg_ver + 4), std::vector<uint8_t>({0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(std::string(hw.pkg_name), std::string(32, 'P'));
    EXPECT_EQ(std::vector<uint8_t>(hw.active_pkg_ver, hw.active_pkg_ver + 4),
              std::vector<uint8_t>({0x55, 0x66, 0x77, 0x18}));
    EXPECT_STREQ(hw.active_pkg_name, "Device Segment");
    EXPECT_EQ(merx_init_pkg_info(&hw, nullptr), MERX_SUCCESS);
    layout.metadata = false;
    Package no_metadata = Build(layout);
    EXPECT_EQ(merx_init_pkg_info(&hw, no_metadata.bytes.data()), MERX_ERR_CFG);
    layout.metadata = true;
    layout.device = false;
    layout.other_segment = true;
    Package no_device = Build(layout);
    // The check passes an image without a device segment, so its success does not promise that
    // merx_init_pkg_info will find both segments it needs.
    ASSERT_EQ(Verify(no_device), MERX_SUCCESS);
    EXPECT_EQ(merx_init_pkg_info(&hw, no_device.bytes.data()), MERX_ERR_CFG);
}

// ---- Builder ----

TEST(MerxPackageBuilder, ReservationsComeBeforeSectionsAndStayBelow512) {
    // A new buffer holds only its 4-byte header, which leaves 4092 bytes. A reserved entry costs
    // 8: 511 of them leave 4, and giving back 509 leaves two, so 4096 - 4 - 16 = 4076. The refused
    // calls in between change nothing.
    merx_build_buf* bld = merx_build_buf_new(nullptr);
    ASSERT_NE(bld, nullptr);
    EXPECT_EQ(merx_build_buf_space_left(bld), 4092);
    EXPECT_EQ(merx_build_buf_reserve(bld, 511), MERX_SUCCESS);
    EXPECT_EQ(merx_build_buf_reserve(bld, 1), MERX_ERR_CFG);
    EXPECT_EQ(merx_build_buf_space_left(bld), 4);
    EXPECT_EQ(merx_build_buf_unreserve(bld, 512), MERX_ERR_CFG);
    EXPECT_EQ(merx_build_buf_unreserve(bld, 509), MERX_SUCCESS);
    EXPECT_EQ(merx_build_buf_space_left(bld), 4076);
    void* first = merx_build_buf_add_section(bld, 0x1234, 5);
    ASSERT_NE(first, nullptr);
    // Section data starts right behind the reserved table, so once a section exists the table can
    // neither grow nor shrink, even with an entry still unused.
    EXPECT_EQ(merx_build_buf_reserve(bld, 1), MERX_ERR_CFG);
    EXPECT_EQ(merx_build_buf_unreserve(bld, 1), MERX_ERR_CFG);
    EXPECT_EQ(merx_build_buf_reserve(nullptr, 1), MERX_ERR_INVALID_PARAM);
    merx_build_buf_free(nullptr, bld);
}

// Three reserved entries put the data end at 4 + 3 * 8 = 28. Five bytes there end at 33, so the
// next section starts at 36, and its 7 bytes end at 43.
TEST(MerxPackageBuilder, SectionsStartOnFourByteBoundariesAndNeverPassTheBuffer) {
    merx_build_buf* bld = merx_build_buf_new(nullptr);
    ASSERT_NE(bld, nullptr);
    ASSERT_EQ(merx_build_buf_reserve(bld, 3), MERX_SUCCESS);  // data end 28
    EXPECT_EQ(merx_build_buf_add_section(bld, 0, 4), nullptr);
    EXPECT_EQ(merx_build_buf_add_section(bld, 9, 0), nullptr);
    uint8_t* data = merx_build_buf_data(bld);
    auto* first = static_cast<uint8_t*>(merx_build_buf_add_section(bld, 0x80000018u, 5));
    auto* second = static_cast<uint8_t*>(merx_build_buf_add_section(bld, 56, 7));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first - data, 28);
    EXPECT_EQ(second - data, 36);  // 33 rounded up
    EXPECT_EQ(merx_build_buf_section_count(bld), 2);
    // Space left counts from the unrounded end, 43, and gives 4053, yet the next section starts at
    // 44 and can take 4052 at most. The value is an upper limit, not a size that is sure to fit.
    EXPECT_EQ(merx_build_buf_space_left(bld), 4096 - 43);
    EXPECT_EQ(rpx_test::Get32(std::vector<uint8_t>(data, data + 24), 12), 56u);
    EXPECT_EQ(data[16] | data[17] << 8, 36);
    EXPECT_EQ(data[18] | data[19] << 8, 7);
    // 44 + 4053 = 4097: refused, and nothing changes.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(bld), reinterpret_cast<uint8_t*>(bld) + sizeof(*bld));
    // The snapshot covers the whole merx_build_buf, so bookkeeping changed by a refused call would
    // show too.
    EXPECT_EQ(merx_build_buf_add_section(bld, 57, 4053), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(bld), reinterpret_cast<uint8_t*>(bld) + sizeof(*bld)),
              before);
    auto* last = static_cast<uint8_t*>(merx_build_buf_add_section(bld, 57, 4052));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last - data, 44);
    EXPECT_EQ(merx_build_buf_space_left(bld), 0);
    EXPECT_EQ(merx_build_buf_add_section(bld, 58, 1), nullptr);  // no reserved entry left
    merx_build_buf_free(nullptr, bld);

    void* section = nullptr;
    // One reserved entry puts the data at 4 + 8 = 12, which leaves 4084 bytes for the section;
    // 4085 would end at 4097.
    merx_build_buf* one = merx_build_buf_one_section(nullptr, 56, 92, &section);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(section) - merx_build_buf_data(one), 12);
    EXPECT_EQ(merx_build_buf_section_count(one), 1);
    merx_build_buf_free(nullptr, one);
    EXPECT_EQ(merx_build_buf_one_section(nullptr, 56, 4085, &section), nullptr);
    EXPECT_EQ(merx_build_buf_one_section(nullptr, 56, 92, nullptr), nullptr);
    EXPECT_EQ(merx_build_buf_space_left(nullptr), 0);
    EXPECT_EQ(merx_build_buf_section_count(nullptr), 0);
}

}  // namespace format_cases
}  // namespace merx_package_test
