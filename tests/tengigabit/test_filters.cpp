// Receive-address entries and pools, unicast and multicast lists, the VLAN
// filter and pool tables, the unicast table and anti-spoofing over the model.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace filters_cases {

// Walks a packed list of 6-byte addresses.
uint8_t* NextAddress(varn_hw*, uint8_t** list, uint32_t* pool) {
    // The current entry is saved before the list pointer moves on, so each call yields one address
    // and leaves the list at the next. Nothing marks the end, so the count passed to an update
    // must not exceed the entries in the list.
    uint8_t* addr = *list;
    *list += 6;
    *pool = 0;
    return addr;
}

// The addresses differ only in the last byte, which counts up from first: Addresses(5) ends in
// 0x10 to 0x14. That byte wraps after 0xFF, so up to 256 addresses stay distinct.
std::vector<uint8_t> Addresses(uint32_t count, uint8_t first = 0x10) {
    std::vector<uint8_t> list;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t addr[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, static_cast<uint8_t>(first + i)};
        list.insert(list.end(), addr, addr + 6);
    }
    return list;
}

class FiltersTest : public TengigabitTest {
protected:
    // The base set-up runs first, then every test gets a newly installed device, so register
    // contents and access counts do not carry over between tests.
    void SetUp() override {
        TengigabitTest::SetUp();
        InstallGeneric(0x10FB);
    }
};

TEST_F(FiltersTest, EntriesUseTwoRegisterBanks) {
    uint8_t addr[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(varn_set_rar_generic(&hw_, 15, addr, 0, 1), 0);
    // The first address byte goes to the lowest bits, so 00 1B 21 AA becomes 0xAA211B00. The last
    // two bytes form 0xCCBB in the high register, with bit 31 marking the entry valid.
    EXPECT_EQ(device_->Peek(0x05478), 0xAA211B00u);
    EXPECT_EQ(device_->Peek(0x0547C), 0x8000CCBBu);
    // Entry 15 sits at 0x5400 + 8 * 15, but entry 16 at 0xA200 + 8 * 16. A single base for all
    // entries would miss from 16 on, so the same address is written on both sides of the change.
    EXPECT_EQ(varn_set_rar_generic(&hw_, 16, addr, 0, 1), 0);
    EXPECT_EQ(device_->Peek(0x0A280), 0xAA211B00u);
    EXPECT_EQ(device_->Peek(0x0A284), 0x8000CCBBu);
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8 * 16), 1u);  // pool 0

    // Entries run from 0 to 127, so 128 is the first index to be refused, both for setting and for
    // clearing.
    EXPECT_EQ(varn_set_rar_generic(&hw_, 128, addr, 0, 1), VARN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(varn_clear_rar_generic(&hw_, 128), VARN_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(Logged("varn_set_rar_generic: RAR index 128 is out of range.\n\n"));
}

TEST_F(FiltersTest, EnableZeroWritesWithoutValidAndKeepsBits30To16) {
    // The preset has bit 31 set, 0x40AB in bits 30 to 16 and an old address below. Only the middle
    // part may survive: the result 0x40AB0605 has lost the valid bit and taken the new bytes.
    device_->Set(VARN_RAH(3), 0xC0AB1234);
    uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(varn_set_rar_generic(&hw_, 3, addr, 33, 0), 0);
    EXPECT_EQ(device_->Peek(VARN_RAL(3)), 0x04030201u);
    EXPECT_EQ(device_->Peek(VARN_RAH(3)), 0x40AB0605u);
    // Each entry has two pool words. Pool 33 is bit 33 - 32 = 1 of the second one, hence the value
    // 2 at offset 4.
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8 * 3 + 4), 2u);  // pool 33

    EXPECT_EQ(varn_clear_rar_generic(&hw_, 3), 0);
    EXPECT_EQ(device_->Peek(VARN_RAL(3)), 0u);
    EXPECT_EQ(device_->Peek(VARN_RAH(3)), 0x40AB0000u);
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8 * 3 + 4), 0u);
}

TEST_F(FiltersTest, ClearingTheLastPoolClearsTheEntryExceptZeroAndTheSanEntry) {
    uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    hw_.mac.san_mac_rar_index = 127;
    // Each entry gets pool 7 as its only pool and then loses it. Entry 5 is cleared with it, while
    // entry 0 and the entry named by san_mac_rar_index stay valid with no pool at all.
    for (const uint32_t entry : {0u, 5u, 127u}) {
        ASSERT_EQ(varn_set_rar_generic(&hw_, entry, addr, 7, 1), 0);
        EXPECT_EQ(varn_clear_quplex_generic(&hw_, entry, 7), 0);
        const bool kept = entry != 5;
        EXPECT_EQ((device_->Peek(VARN_RAH(entry)) & VARN_RAH_AV) != 0, kept) << entry;
    }
    // A remaining pool keeps the entry.
    ASSERT_EQ(varn_set_rar_generic(&hw_, 6, addr, 7, 1), 0);
    // Pool 40 is bit 8 of the second pool word. After pool 7 goes, the first word is zero, so the
    // entry survives only if both words are looked at before it is cleared.
    ASSERT_EQ(varn_set_quplex_generic(&hw_, 6, 40), 0);
    EXPECT_EQ(varn_clear_quplex_generic(&hw_, 6, 7), 0);
    EXPECT_NE(device_->Peek(VARN_RAH(6)) & VARN_RAH_AV, 0u);
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8 * 6), 0u);
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8 * 6 + 4), 1u << 8);

    // The call takes no entry number and works on san_mac_rar_index, here 127. Pool 35 is bit 3 of
    // the second word.
    EXPECT_EQ(varn_set_quplex_san_mac_generic(&hw_, 35), 0);
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8 * 127), 0u);
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8 * 127 + 4), 1u << 3);
}

TEST_F(FiltersTest, InsertReusesAPresentAddressFillsAGapOrGrows) {
    hw_.mac.num_rar_entries = 4;
    hw_.mac.rar_highwater = 1;
    uint8_t station[6] = {0x00, 0x1B, 0x21, 0x01, 0x02, 0x03};
    ASSERT_EQ(varn_set_rar_generic(&hw_, 0, station, 0, 1), 0);

    // Present: only the pool bit is added; at entry 0 pool 0 is cleared.
    EXPECT_EQ(varn_insert_mac_addr_generic(&hw_, station, 3), 0);
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE), 1u << 3);
    EXPECT_EQ(hw_.mac.rar_highwater, 1u);

    auto list = Addresses(4);
    // The high-water mark is 1, so the two new addresses go to entries 1 and 2 and raise it to 3.
    // Offsets into the list step by 6, one address each.
    EXPECT_EQ(varn_insert_mac_addr_generic(&hw_, &list[0], 1), 1);
    EXPECT_EQ(varn_insert_mac_addr_generic(&hw_, &list[6], 1), 2);
    EXPECT_EQ(hw_.mac.rar_highwater, 3u);
    EXPECT_EQ(varn_insert_mac_addr_generic(&hw_, &list[0], 2), 1);  // present again
    EXPECT_EQ(device_->Peek(VARN_MPSAR_BASE + 8), (1u << 1) | (1u << 2));

    // A cleared entry below the high-water mark is taken first.
    ASSERT_EQ(varn_clear_rar_generic(&hw_, 1), 0);
    EXPECT_EQ(varn_insert_mac_addr_generic(&hw_, &list[12], 5), 1);
    // With the gap filled, the table grows into entry 3, the last of the four. The next new
    // address finds neither a gap nor room to grow and is refused.
    EXPECT_EQ(varn_insert_mac_addr_generic(&hw_, &list[18], 5), 3);
    EXPECT_EQ(varn_insert_mac_addr_generic(&hw_, &list[0], 5), VARN_ERR_INVALID_MAC_ADDR);  // full
}

TEST_F(FiltersTest, UnicastOverflowEntersAndLeavesPromiscuousModeOnce) {
    hw_.mac.num_rar_entries = 4;
    hw_.addr_ctrl.rar_used_count = 1;
    auto big = Addresses(5);
    // One of four entries is in use, so three of the five addresses fit and two overflow. Any
    // overflow turns on unicast promiscuous mode, because the addresses left out could not be
    // received otherwise.
    EXPECT_EQ(varn_update_uc_addr_list_generic(&hw_, big.data(), 5, NextAddress), 0);
    EXPECT_EQ(hw_.addr_ctrl.rar_used_count, 4u);
    EXPECT_EQ(hw_.addr_ctrl.overflow_promisc, 2u);
    EXPECT_EQ(device_->Peek(VARN_FCTRL), VARN_FCTRL_UPE);
    EXPECT_EQ(device_->Peek(VARN_RAL(3)), 0x00211B00u);
    // Entry 3 holds the third address, whose last byte is 0x12. Bytes 00 and 12 give 0x1200, plus
    // the valid bit.
    EXPECT_EQ(device_->Peek(VARN_RAH(3)), 0x80001200u);

    // The same overflow again must neither log nor write the control register a second time, as
    // the mode is already on.
    EXPECT_EQ(varn_update_uc_addr_list_generic(&hw_, big.data(), 5, NextAddress), 0);
    EXPECT_EQ(Occurrences("Entering address overflow promisc mode"), 1u);
    EXPECT_EQ(Writes(VARN_FCTRL), 1u);

    auto small = Addresses(2, 0x40);
    EXPECT_EQ(varn_update_uc_addr_list_generic(&hw_, small.data(), 2, NextAddress), 0);
    EXPECT_EQ(device_->Peek(VARN_FCTRL), 0u);
    EXPECT_EQ(device_->Peek(VARN_RAH(3)), 0u);  // the old entries are cleared
    EXPECT_TRUE(Logged("varn_update_uc_addr_list_generic:  Leaving address overflow promisc mode\n"));

    // Promiscuous mode the user set is left alone either way.
    hw_.addr_ctrl.user_set_promisc = true;
    device_->Set(VARN_FCTRL, VARN_FCTRL_UPE);
    EXPECT_EQ(varn_update_uc_addr_list_generic(&hw_, big.data(), 5, NextAddress), 0);
    EXPECT_EQ(varn_update_uc_addr_list_generic(&hw_, small.data(), 2, NextAddress), 0);
    EXPECT_EQ(device_->Peek(VARN_FCTRL), VARN_FCTRL_UPE);
    // The two writes counted are the entry and the exit above. With user_set_promisc set, going
    // into overflow and out again adds none.
    EXPECT_EQ(Writes(VARN_FCTRL), 2u);
}

TEST_F(FiltersTest, MulticastVectorByFilterType) {
    uint8_t addr[6] = {0x01, 0x00, 0x5E, 0x00, 0xA5, 0xC3};
    // Each type picks 12 bits from the last two address bytes read as 0xC3A5. Types 0 to 3 shift
    // it right by 4, 3, 2 and 0: a shift of 3 gives 0x1874, cut to 0x874. An unknown type gives 0
    // and a message.
    const std::pair<int32_t, uint32_t> cases[] = {
        {0, 0xC3A}, {1, 0x874}, {2, 0x0E9}, {3, 0x3A5}, {4, 0},
    };
    for (const auto& [type, vector] : cases) {
        hw_.mac.mc_filter_type = type;
        EXPECT_EQ(varn_mta_vector(&hw_, addr), vector) << type;
    }
    EXPECT_TRUE(Logged("varn_mta_vector: MC filter type param set incorrectly\n"));
}

TEST_F(FiltersTest, MulticastListFillsTheTableAndEnablesIt) {
    hw_.mac.mc_filter_type = 0;
    // A stale bit in the shadow table checks that an update replaces the old list instead of
    // adding to it.
    hw_.mac.mta_shadow[5] = 0x1;
    std::vector<uint8_t> list = {0x01, 0x00, 0x5E, 0x00, 0xA5, 0xC3, 0x01, 0x00, 0x5E, 0x00, 0x00, 0x00};
    EXPECT_EQ(varn_update_mc_addr_list_generic(&hw_, list.data(), 2, NextAddress, true), 0);
    EXPECT_EQ(hw_.addr_ctrl.mta_in_use, 2u);
    // The upper 7 bits of the vector choose the register and the lower 5 the bit: 0xC3A gives
    // register 97 and bit 26. The second address ends in zeros, so its vector is 0 and it sets bit
    // 0 of the first register.
    EXPECT_EQ(device_->Peek(VARN_MTA_BASE + 4 * (0xC3A >> 5)), 1u << (0xC3A & 0x1F));
    EXPECT_EQ(device_->Peek(VARN_MTA_BASE), 1u);
    EXPECT_EQ(device_->Peek(VARN_MTA_BASE + 4 * 5), 0u);  // the shadow was cleared
    EXPECT_EQ(Writes(VARN_MTA_BASE + 4 * 127), 1u);
    EXPECT_EQ(device_->Peek(VARN_MCSTCTRL), VARN_MCSTCTRL_MFE);
    EXPECT_EQ(varn_disable_mc_generic(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_MCSTCTRL), 0u);
    EXPECT_EQ(varn_enable_mc_generic(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_MCSTCTRL), VARN_MCSTCTRL_MFE);

    // Without any address the enable switches do nothing.
    EXPECT_EQ(varn_update_mc_addr_list_generic(&hw_, list.data(), 0, NextAddress, true), 0);
    // The count is taken after the update, so that writes made by the update itself are not
    // charged to the disable call.
    const uint32_t writes = Writes(VARN_MCSTCTRL);
    EXPECT_EQ(varn_disable_mc_generic(&hw_), 0);
    EXPECT_EQ(Writes(VARN_MCSTCTRL), writes);
}

TEST_F(FiltersTest, InitRxAddrsKeepsOrOverridesEntryZeroAndClearsTheRest) {
    // The initialisation reaches the unicast table through this pointer, so it has to be set
    // before the call.
    hw_.mac.ops.init_uta_tables = varn_init_uta_tables_generic;
    hw_.mac.mc_filter_type = 2;
    // Entry 0 holds an address before the driver starts. As hw_.mac.addr is still zero, the driver
    // reads the address from here: 0x44332200 and 0x6655 yield 00 22 33 44 55 66, and the entry is
    // not written.
    device_->Set(VARN_RAL(0), 0x44332200);
    device_->Set(VARN_RAH(0), 0x80006655);
    device_->Set(VARN_RAH(100), 0x8000FFFF);
    device_->Set(VARN_MTA_BASE + 4 * 9, 0xFF);
    device_->Set(VARN_UTA_BASE + 4 * 9, 0xFF);
    EXPECT_EQ(varn_init_rx_addrs_generic(&hw_), 0);  // current address all zeros
    const uint8_t kept[6] = {0x00, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(std::memcmp(hw_.mac.addr, kept, 6), 0);
    EXPECT_EQ(Writes(VARN_RAL(0)), 0u);
    EXPECT_EQ(device_->Peek(VARN_RAH(100)), 0u);
    EXPECT_EQ(device_->Peek(VARN_MTA_BASE + 4 * 9), 0u);
    EXPECT_EQ(device_->Peek(VARN_UTA_BASE + 4 * 9), 0u);
    // The filter type is written without the enable bit, since no multicast address is in use yet.
    EXPECT_EQ(device_->Peek(VARN_MCSTCTRL), 2u);
    EXPECT_EQ(hw_.addr_ctrl.rar_used_count, 1u);
    EXPECT_TRUE(Logged("varn_init_rx_addrs_generic: Clearing RAR[1-127]\n"));

    const uint8_t override_addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // With an address already set, the same call works the other way round and writes it to entry
    // 0.
    std::memcpy(hw_.mac.addr, override_addr, 6);
    EXPECT_EQ(varn_init_rx_addrs_generic(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_RAL(0)), 0x33221102u);
    EXPECT_EQ(device_->Peek(VARN_RAH(0)), 0x80005544u);
    EXPECT_TRUE(Logged("varn_init_rx_addrs_generic: Overriding MAC Address in RAR[0]\n"));
}

TEST_F(FiltersTest, AddressCheckRefusesMulticastAndZero) {
    // The broadcast address has the lowest bit of its first byte set, as every multicast address
    // does, so the same check refuses it.
    uint8_t multicast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t zero[6] = {};
    // Only the last byte is nonzero, so a zero check that looked at fewer than six bytes would
    // wrongly refuse this address.
    uint8_t good[6] = {0x00, 0, 0, 0, 0, 1};
    EXPECT_EQ(varn_validate_mac_addr(multicast), VARN_ERR_INVALID_MAC_ADDR);
    EXPECT_EQ(varn_validate_mac_addr(zero), VARN_ERR_INVALID_MAC_ADDR);
    EXPECT_EQ(varn_validate_mac_addr(good), 0);
}

TEST_F(FiltersTest, VlvfSlotLookup) {
    // VLAN 0 is answered with slot 0 without a search, which the loop below proves by finding no
    // read of any slot.
    EXPECT_EQ(varn_find_vlvf_slot(&hw_, 0, false), 0);
    for (uint32_t s = 0; s < 64; ++s) EXPECT_EQ(Reads(VARN_VLVF_BASE + 4 * s), 0u);

    EXPECT_EQ(varn_find_vlvf_slot(&hw_, 100, false), 63);  // the highest empty slot
    // With the last argument true, an empty slot is no longer acceptable: the lookup succeeds only
    // for a VLAN that is already in the table.
    EXPECT_EQ(varn_find_vlvf_slot(&hw_, 100, true), VARN_ERR_NO_SPACE);
    device_->Set(VARN_VLVF_BASE + 4 * 10, 0x80000064);
    EXPECT_EQ(varn_find_vlvf_slot(&hw_, 100, true), 10);
    // Slots 1 to 63 now hold VLANs 201 to 263. This overwrites slot 10 as well, so VLAN 100 has
    // neither a match nor an empty slot left.
    for (uint32_t s = 1; s < 64; ++s) device_->Set(VARN_VLVF_BASE + 4 * s, 0x80000000 | (200 + s));
    EXPECT_EQ(varn_find_vlvf_slot(&hw_, 100, false), VARN_ERR_NO_SPACE);
    EXPECT_TRUE(Logged("varn_find_vlvf_slot: No space in VLVF.\n\n"));
}

TEST_F(FiltersTest, VlanFilterAndPoolTables) {
    // Valid VLANs end at 4095 and valid pools at 63, so both calls go one past the limit.
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 4096, 0, true, false), VARN_ERR_PARAM);
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 5, 64, true, false), VARN_ERR_PARAM);
    EXPECT_EQ(varn_set_vlvf_generic(&hw_, 4096, 0, true, nullptr, 0, false), VARN_ERR_PARAM);

    // Virtualisation off: only the filter table.
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 100, 3, true, false), 0);
    // VLAN 100 is register 100 / 32 = 3, bit 100 % 32 = 4.
    EXPECT_EQ(device_->Peek(VARN_VFTA_BASE + 4 * 3), 1u << 4);
    EXPECT_EQ(Writes(VARN_VLVF_BASE + 4 * 63), 0u);

    // Setting this register turns the pool table on. The same call now also takes slot 63, the
    // highest empty one, and records pool 3 in the first pool word and pool 40 as bit 8 of the
    // second.
    device_->Set(VARN_PFVTCTL, 1);
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 100, 3, true, false), 0);
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 100, 40, true, false), 0);
    EXPECT_EQ(device_->Peek(VARN_VLVF_BASE + 4 * 63), 0x80000064u);
    EXPECT_EQ(device_->Peek(VARN_VLVFB_BASE + 8 * 63), 1u << 3);
    EXPECT_EQ(device_->Peek(VARN_VLVFB_BASE + 8 * 63 + 4), 1u << 8);

    // A pool left: the VLAN stays in the filter table.
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 100, 3, false, false), 0);
    EXPECT_EQ(device_->Peek(VARN_VFTA_BASE + 4 * 3), 1u << 4);
    EXPECT_EQ(device_->Peek(VARN_VLVF_BASE + 4 * 63), 0x80000064u);
    // The last pool: slot and filter bit go.
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 100, 40, false, false), 0);
    EXPECT_EQ(device_->Peek(VARN_VFTA_BASE + 4 * 3), 0u);
    EXPECT_EQ(device_->Peek(VARN_VLVF_BASE + 4 * 63), 0u);
    EXPECT_EQ(device_->Peek(VARN_VLVFB_BASE + 8 * 63 + 4), 0u);

    // A full pool table is refused unless bypassed.
    for (uint32_t s = 1; s < 64; ++s) device_->Set(VARN_VLVF_BASE + 4 * s, 0x80000000 | (200 + s));
    // The refusal comes before the filter table is touched, so a failed call leaves no VLAN half
    // set. With the bypass the filter bit is set even though no slot holds VLAN 7.
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 7, 1, true, false), VARN_ERR_NO_SPACE);
    EXPECT_EQ(device_->Peek(VARN_VFTA_BASE), 0u);
    EXPECT_EQ(varn_set_vfta_generic(&hw_, 7, 1, true, true), 0);
    EXPECT_EQ(device_->Peek(VARN_VFTA_BASE), 1u << 7);

    EXPECT_EQ(varn_clear_vfta_generic(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_VFTA_BASE), 0u);
    // Slot 40 was filled by the loop above, so its zero shows that clearing covers the pool table
    // as well as the filter table.
    EXPECT_EQ(device_->Peek(VARN_VLVF_BASE + 4 * 40), 0u);
}

TEST_F(FiltersTest, AntiSpoofingBitsPerVirtualFunction) {
    varn_set_mac_anti_spoofing(&hw_, true, 10);
    varn_set_vlan_anti_spoofing(&hw_, true, 10);
    // Eight functions share a register: function 10 is register 1, bit 2. The VLAN bit sits eight
    // places above the MAC bit, at 10, and switching one off must leave the other.
    EXPECT_EQ(device_->Peek(VARN_PFVFSPOOF_BASE + 4), (1u << 2) | (1u << 10));
    varn_set_mac_anti_spoofing(&hw_, false, 10);
    EXPECT_EQ(device_->Peek(VARN_PFVFSPOOF_BASE + 4), 1u << 10);

    // On this device the same call must do nothing, and the absence of any write to the register
    // shows it.
    InstallGeneric(0x10B6);
    varn_set_mac_anti_spoofing(&hw_, true, 10);
    EXPECT_EQ(Writes(VARN_PFVFSPOOF_BASE + 4), 0u);
}

}  // namespace
}  // namespace tengigabit_test
