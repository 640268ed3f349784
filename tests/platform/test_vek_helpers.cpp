// Small helpers: memory, OS type names, bit reversal, banner year and the
// capability walk over a configuration-space copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vek_base.h"
#include "vek_branding.h"

TEST(Memory, AllocationIsZeroFilledAndFreeAcceptsNull) {
    constexpr size_t kSize = 4096;
    auto* block = static_cast<uint8_t*>(_VekAllocateMemory(kSize, __FILE__, __LINE__));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(block[i], 0) << i;
    _VekFreeMemory(block, __FILE__, __LINE__);
    _VekFreeMemory(nullptr, __FILE__, __LINE__);
}

TEST(Helpers, OsTypeNames) {
    struct Case {
        uint32_t type;
        const char* name;
    };
    const Case cases[] = {
        {0, "Unknown"},           {1, "DOS            "},  {4, "LINUX32        "},
        {13, "LINUX64        "},  {15, "FREEBSD64e     "}, {16, "LINUX64E       "},
        {23, "COUNT          "},  {26, "SOLARIS_SPARC32"}, {27, "SOLARIS_SPARC64"},
        {28, "Unknown"},          {0xFFFFFFFFu, "Unknown"},
    };
    for (const Case& c : cases) EXPECT_STREQ(VekGetOsTypeName(c.type), c.name) << c.type;
    for (uint32_t type = 1; type <= 27; ++type) EXPECT_EQ(std::strlen(VekGetOsTypeName(type)), 15u) << type;
}

TEST(Helpers, ReverseBits) {
    struct Case {
        uint32_t value, count, expected;
    };
    const Case cases[] = {
        {0x1, 4, 0x8},
        {0xF0, 4, 0x0},  // bits above the count are dropped
        {0x6, 3, 0x3},
        {0x1, 1, 0x1},
        {0xFFFF, 0, 0x0},
        {0x1, 32, 0x80000000u},
        {0x80000000u, 32, 0x1},
        {0x12345678u, 32, 0x1E6A2C48u},
        {0x00F1, 8, 0x8F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VekReverseBits(c.value, c.count), c.expected) << std::hex << c.value << " over " << std::dec << c.count;
    }
}

TEST(Helpers, BannerYearIsWrittenIntoTheGlobal) {
    const char* year = VekGetBannerYear();
    EXPECT_EQ(year, Global_Year);
    EXPECT_STREQ(year, "2019");
}

// A configuration-space copy with a capability list.
class PciCapabilityWalk : public testing::Test {
protected:
    void SetUp() override {
        config_[0x06] = 0x10;  // status: capability list present
        config_[0x34] = 0x40;
        Link(0x40, 0x01, 0x50);  // power management
        Link(0x50, 0x05, 0x70);  // MSI
        Link(0x70, 0x10, 0x00);  // PCI Express, end of list
    }
    void Link(uint8_t at, uint8_t id, uint8_t next) {
        config_[at] = id;
        config_[at + 1] = next;
    }
    uint8_t config_[256] = {};
};

TEST_F(PciCapabilityWalk, FindsEachCapabilityWithItsOffset) {
    // The library's walk and the configuration-buffer search the core's
    // capability checks use.
    for (auto find : {VekFindPciCapability, _VekFindCapabilityInConfigBuffer}) {
        for (uint8_t id : {0x01, 0x05, 0x10}) {
            uint8_t offset = 0;
            uint8_t* found = find(config_, id, &offset);
            ASSERT_NE(found, nullptr) << int(id);
            EXPECT_EQ(*found, id);
            EXPECT_EQ(found, config_ + offset);
        }
        EXPECT_EQ(find(config_, 0x10, nullptr), config_ + 0x70);
        EXPECT_EQ(find(config_, 0x11, nullptr), nullptr);
    }
}

TEST_F(PciCapabilityWalk, AbsentOrUnwalkableListsGiveNull) {
    uint8_t offset = 0xAA;
    EXPECT_EQ(VekFindPciCapability(config_, 0x11, &offset), nullptr);
    EXPECT_EQ(offset, 0xAA);  // untouched when nothing is found
    EXPECT_EQ(VekFindPciCapability(config_, 0, &offset), nullptr);
    EXPECT_EQ(VekFindPciCapability(nullptr, 0x10, &offset), nullptr);

    config_[0x06] = 0xEF;  // every status bit but the capability-list bit
    EXPECT_EQ(VekFindPciCapability(config_, 0x01, &offset), nullptr);
    config_[0x06] = 0x10;

    config_[0x51] = 0xFF;  // 0xFF ends the list like 0
    EXPECT_EQ(VekFindPciCapability(config_, 0x10, &offset), nullptr);
    EXPECT_EQ(offset, 0xAA);
}

TEST_F(PciCapabilityWalk, LoopingListEnds) {
    Link(0x70, 0x10, 0x40);  // the last entry points back to the first
    EXPECT_EQ(VekFindPciCapability(config_, 0x11, nullptr), nullptr);
    Link(0x40, 0x01, 0x40);  // an entry pointing at itself
    EXPECT_EQ(VekFindPciCapability(config_, 0x05, nullptr), nullptr);
}

TEST_F(PciCapabilityWalk, ReachesTheLastEntryOfALongList) {
    // 48 entries (the most a walk follows), 4 bytes apart from 0x40; the last
    // holds the wanted id.
    config_[0x34] = 0x40;
    uint8_t at = 0x40;
    for (int i = 0; i < 48; ++i, at += 4) Link(at, 0x09, i == 47 ? 0 : static_cast<uint8_t>(at + 4));
    const uint8_t last = static_cast<uint8_t>(at - 4);
    config_[last] = 0x13;
    uint8_t offset = 0;
    EXPECT_EQ(VekFindPciCapability(config_, 0x13, &offset), config_ + last);
    EXPECT_EQ(offset, last);
}
