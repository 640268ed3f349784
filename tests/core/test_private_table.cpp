// The private operation table's wrappers and virtual-function handles, and
// the core's small shared routines: IPsec defaults and the current SA, the
// packet context, the default segment size, derived MAC addresses, the
// EEPROM image copy, extended PHY addressing and descriptor printing.
#include <cstring>
#include <vector>

#include "core_fixture.h"

namespace core_test {
namespace private_table_cases {

// The fake family's functions capture nothing, so this record is their only link with a test: the
// test sets answers in it before a call and reads afterwards what the wrapper passed on.
struct Seen {
    // Handles in call order, kept as untyped pointers because adapter handles and VF handles go
    // into the same list. A wrapper that passed the parent where the VF belongs would be seen
    // here.
    std::vector<const void*> first_arguments;
    uint32_t vf_number = 0;
    uint32_t flags = 0;
    bool replace_handle = false;
    VEK_STATUS answer = VEK_SUCCESS;
    // Part of the record and not a heap block, so a test that receives its address must not pass
    // it to VEK_FREE.
    VEK_VF_HANDLE own_context = {};
    // With 4 SAs the valid indexes are 0 to 3, which is why the tests use 3 as the last good index
    // and 4 as the first bad one.
    uint32_t sa_count = 4;
    std::vector<uint32_t> phy_registers;
    uint16_t size_word_updates = 0;
    std::vector<uint32_t> words;  // what the admin-queue wrappers handed on
};
Seen g;

// Writes to out only when replace_handle is set. In the other cases a VF handle that reaches the
// test was made by the wrapper itself. The status is returned last, so a test can combine either
// behaviour with a failure.
VEK_STATUS FamilyVfInitialize(VEK_ADAPTER_HANDLE parent, uint32_t vf_number, VEK_VF_HANDLE** out, uint32_t flags) {
    g.first_arguments.push_back(parent);
    g.vf_number = vf_number;
    g.flags = flags;
    if (g.replace_handle) {
        // The VF wrappers find the function table through Parent, so a substituted context has to
        // carry it too.
        g.own_context.Parent = parent;
        *out = &g.own_context;
    }
    return g.answer;
}

// The slots left unset matter as well: VekDisableQueue, VekPreserveFeatureConfig and
// VekVfEnableQueue are expected to answer VEK_NOT_IMPLEMENTED because nothing is filled in for
// them here.
void FillPrivate(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_PRIVATE_ADAPTER_FUNCTIONS* table = adapter->PrivateFunctions;
    table->VfInitializeAdapter = FamilyVfInitialize;
    table->VfReset = [](VEK_VF_HANDLE* vf) -> VEK_STATUS {
        g.first_arguments.push_back(vf);
        return VEK_SUCCESS;
    };
    table->VfSendMessageToPf = [](VEK_VF_HANDLE* vf, void*, uint16_t) -> VEK_STATUS {
        g.first_arguments.push_back(vf);
        // This status and the two of the admin-queue fakes differ from each other and from
        // VEK_SUCCESS, so a test can tell which slot answered and that the wrapper returned the
        // status unchanged.
        return 0x1234;
    };
    table->VfSendAdminQCmd = [](VEK_VF_HANDLE* vf, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                uint8_t e) -> VEK_STATUS {
        g.first_arguments.push_back(vf);
        g.words = {a, b, c, d, e};
        return 0x2345;
    };
    table->VfReceiveAdminQCmd = [](VEK_VF_HANDLE* vf, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                   uint32_t e) -> VEK_STATUS {
        g.first_arguments.push_back(vf);
        g.words = {a, b, c, d, e};
        return 0x3456;
    };
    table->EnableQueue = [](VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t) -> VEK_STATUS {
        g.first_arguments.push_back(handle);
        return VEK_SUCCESS;
    };
    // A 40-gigabit family keeps its original ETrack id at word 52.
    table->GetOriginalETrackIdOffset = [](uint32_t* offset) -> VEK_STATUS {
        *offset = 52;
        return VEK_SUCCESS;
    };
    // The count is read at each call, not when the table is filled, so a test can still set it to
    // 0 after the adapter is open.
    adapter->Functions.GetIpSecMaxSaCount = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.sa_count; };
    adapter->Functions.ReadPhyRegister16 = [](VEK_ADAPTER_HANDLE, uint32_t reg, uint16_t* value) -> VEK_STATUS {
        // Keeps the register number as the family receives it, after any page and address bits
        // have been combined.
        g.phy_registers.push_back(reg);
        *value = 0xBEEF;
        return VEK_SUCCESS;
    };
    adapter->Functions.UpdateEepromSizeWord = [](VEK_ADAPTER_HANDLE, uint16_t*, uint32_t, BOOLEAN*) -> VEK_STATUS {
        // Only counts the call and leaves the image words alone, so comparisons of the target
        // buffer see nothing but the copy.
        ++g.size_word_updates;
        return VEK_SUCCESS;
    };
}

class PrivateTable : public CoreTest {
protected:
    // The family's record starts as a new process has it.
    void SetUp() override {
        g = Seen();
        CoreTest::SetUp();
    }
    // The family gets its fill function before the device is opened, because the tests expect the
    // tables to be complete when this returns. The parameter is a plain function pointer, so a
    // lambda passed here cannot capture anything.
    VEK_ADAPTER_HANDLE Open(void (*fill)(VEK_ADAPTER_STRUCTURE*) = FillPrivate) {
        FakeFamily& family = InstallFakeFamily(5);
        family.fill = fill;
        return OpenClaimed(family, 4);
    }
};

TEST_F(PrivateTable, HandleChecksComeBeforeTheTable) {
    // A made-up address that was never returned by an open. The expected refusals must come from
    // checking the handle value itself, since nothing valid can be read behind it.
    VEK_ADAPTER_HANDLE bogus = reinterpret_cast<VEK_ADAPTER_HANDLE>(uintptr_t{0x1000});
    VEK_VF_HANDLE* vf = nullptr;
    EXPECT_EQ(VekVfInitializeAdapter(bogus, 0, &vf, 0), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(vf, nullptr);
    EXPECT_EQ(VekEnableQueue(bogus, 0, 1), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekVfReset(nullptr), VEK_INVALID_ADAPTER_HANDLE);
    // The message is required: refused before the parent's table is read,
    // even through a record whose parent is not an adapter at all.
    VEK_VF_HANDLE dangling = {0, bogus};
    // A bad parent gives this same status. The receive call below, made with an open handle, is
    // the one that isolates the missing message.
    EXPECT_EQ(VekVfSendMessageToPf(&dangling, nullptr, 4), VEK_INVALID_ADAPTER_HANDLE);
    uint16_t length = 0;
    VEK_ADAPTER_HANDLE handle = Open();
    EXPECT_EQ(VekVfReceiveMessageFromVf(handle, nullptr, &length), VEK_INVALID_ADAPTER_HANDLE);
    // The handle is good here, so the answer comes from the empty slot and not from the handle
    // check.
    EXPECT_EQ(VekDisableQueue(handle, 0, 1), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekPreserveFeatureConfig(handle, nullptr, 0), VEK_NOT_IMPLEMENTED);
}

TEST_F(PrivateTable, VfWrappersReachTheParentsTableWithTheVfHandle) {
    VEK_ADAPTER_HANDLE handle = Open();
    VEK_VF_HANDLE* vf = nullptr;
    // The fake leaves the output alone in this test, so the record and its Parent field are the
    // wrapper's own work.
    ASSERT_EQ(VekVfInitializeAdapter(handle, 3, &vf, 0x55), VEK_SUCCESS);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->Parent, handle);
    EXPECT_EQ(g.vf_number, 3u);
    EXPECT_EQ(g.flags, 0x55u);
    EXPECT_EQ(VekVfReset(vf), VEK_SUCCESS);
    uint32_t message = 1;
    EXPECT_EQ(VekVfSendMessageToPf(vf, &message, 1), 0x1234u);
    EXPECT_EQ(VekEnableQueue(handle, 0, 1), VEK_SUCCESS);
    // Initialization and VekEnableQueue pass the adapter, while reset and send pass the VF handle
    // itself and not its parent.
    const std::vector<const void*> expected = {handle, vf, vf, handle};
    EXPECT_EQ(g.first_arguments, expected);
    EXPECT_EQ(VekVfEnableQueue(vf, 0, 1), VEK_NOT_IMPLEMENTED);
    // The admin-queue wrappers hand every word on as given.
    EXPECT_EQ(VekVfSendAdminQCmd(vf, 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55), 0x2345u);
    EXPECT_EQ(g.words, (std::vector<uint32_t>{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55}));
    // The last word is 32 bits wide here but 8 bits in the send call. If it were narrowed in the
    // same way, 0xA5A5A5A5 would arrive as 0xA5.
    EXPECT_EQ(VekVfReceiveAdminQCmd(vf, 0x61616161u, 0x72727272u, 0x83838383u, 0x94949494u, 0xA5A5A5A5u),
              0x3456u);
    EXPECT_EQ(g.words, (std::vector<uint32_t>{0x61616161u, 0x72727272u, 0x83838383u, 0x94949494u, 0xA5A5A5A5u}));
    EXPECT_EQ(g.first_arguments.back(), vf);
    EXPECT_EQ(VekVfSendAdminQCmd(nullptr, 0, 0, 0, 0, 0), VEK_INVALID_ADAPTER_HANDLE);
    // After a successful initialization the caller owns the record and frees it.
    VEK_FREE(vf);
    // A VF of a parent that was released reaches nothing.
    VEK_VF_HANDLE stale = {0, handle};
    ASSERT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
    EXPECT_EQ(VekVfReset(&stale), VEK_INVALID_ADAPTER_HANDLE);
}

TEST_F(PrivateTable, VfRecordIsFreedWhenTheFamilyFailsOrReplacesIt) {
    VEK_ADAPTER_HANDLE handle = Open();
    VEK_VF_HANDLE* vf = nullptr;
    // On failure the wrapper has to pass on the family's status, free the record it allocated and
    // leave the caller's pointer null.
    g.answer = 0xC86A0004u;
    EXPECT_EQ(VekVfInitializeAdapter(handle, 0, &vf, 0), 0xC86A0004u);
    EXPECT_EQ(vf, nullptr);
    g.answer = VEK_SUCCESS;
    // Now the family succeeds but returns its own context. The caller gets that one, and the
    // wrapper must free the record that nobody will see. The test frees nothing, because vf points
    // into g.
    g.replace_handle = true;
    EXPECT_EQ(VekVfInitializeAdapter(handle, 0, &vf, 0), VEK_SUCCESS);
    EXPECT_EQ(vf, &g.own_context);
    // (The sanitizer build reports the record if either path leaked it.)
}

TEST_F(PrivateTable, EmptyVfSlotAllocatesNothing) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE*) {});
    // Starts as a non-null value that is never dereferenced, so the null found afterwards proves
    // that the wrapper cleared the output even though the slot was empty.
    VEK_VF_HANDLE* vf = reinterpret_cast<VEK_VF_HANDLE*>(uintptr_t{1});
    EXPECT_EQ(VekVfInitializeAdapter(handle, 0, &vf, 0), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(vf, nullptr);
    uint32_t offset = 7;
    EXPECT_EQ(VekGetOriginalETrackIdOffset(handle, &offset), VEK_NOT_IMPLEMENTED);
}

TEST_F(PrivateTable, OriginalETrackIdOffsetOfAFortyGigabitFamily) {
    VEK_ADAPTER_HANDLE handle = Open();
    uint32_t offset = 0;
    EXPECT_EQ(VekGetOriginalETrackIdOffset(handle, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 52u);
    // An unknown handle is reported as VEK_NOT_IMPLEMENTED by this wrapper, unlike the VF and
    // queue wrappers, which answer VEK_INVALID_ADAPTER_HANDLE.
    EXPECT_EQ(VekGetOriginalETrackIdOffset(reinterpret_cast<VEK_ADAPTER_HANDLE>(uintptr_t{8}), &offset),
              VEK_NOT_IMPLEMENTED);
}

TEST_F(PrivateTable, DefaultIpSecConfigurationAndCurrentSa) {
    VEK_ADAPTER_HANDLE handle = Open();
    ASSERT_EQ(VekSetDefaultIpSecConfiguration(handle), VEK_SUCCESS);
    VEK_IPSEC_SA sa = {};
    // The index is the return value and the entry comes back through the pointer. The defaults
    // fill entry 0 and make it current.
    EXPECT_EQ(VekGetCurrentIpSecSa(handle, &sa), 0u);
    EXPECT_EQ(sa.Ipv4Address, 0xFFFFFFFFu);
    EXPECT_EQ(sa.FrameSpi, 1u);
    EXPECT_EQ(sa.Protocol, 0u);
    EXPECT_NE(sa.HardwareSpi, 0u);
    const VEK_IPSEC_CONFIGURATION& stored = handle->IpsecConfiguration;
    EXPECT_EQ(stored.SaCount, 1u);
    EXPECT_EQ(stored.ReceiveEnable, 1);
    EXPECT_EQ(stored.TransmitEnable, 1);
    EXPECT_EQ(stored.Option, 0);
    EXPECT_EQ(stored.SetupDone, 0);

    // sa still holds entry 0 with FrameSpi 1 at this point. Entry 3 reads back as 0 below, so
    // selecting an entry does not store the caller's SA in it.
    EXPECT_EQ(VekSetCurrentIpSecSa(handle, 3, &sa), VEK_SUCCESS);
    EXPECT_EQ(VekGetCurrentIpSecSa(handle, &sa), 3u);
    EXPECT_EQ(sa.FrameSpi, 0u);  // entry 3 is empty
    // An index beyond the SAs selects nothing and reads nothing.
    EXPECT_EQ(VekSetCurrentIpSecSa(handle, 4, &sa), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetCurrentIpSecSa(handle, &sa), 3u);
    // A null SA pointer is accepted with VEK_SUCCESS but selects nothing: the current index stays
    // at 3 although 0 is a valid index.
    EXPECT_EQ(VekSetCurrentIpSecSa(handle, 0, nullptr), VEK_SUCCESS);
    EXPECT_EQ(VekGetCurrentIpSecSa(handle, &sa), 3u);
}

TEST_F(PrivateTable, CurrentSaWithoutATableTouchesNothing) {
    VEK_ADAPTER_HANDLE handle = Open();
    VEK_IPSEC_SA sa = {};
    // A marker value: if the getter wrote anything without a table, 77 would be gone. Its return
    // value of 0 therefore does not tell a missing table from entry 0.
    sa.FrameSpi = 77;
    EXPECT_EQ(VekSetCurrentIpSecSa(handle, 0, &sa), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetCurrentIpSecSa(handle, &sa), 0u);
    EXPECT_EQ(sa.FrameSpi, 77u);
    g.sa_count = 0;  // a family without SAs gets no table either
    // Success does not promise a table, so code that uses SaTable must still check it for null.
    EXPECT_EQ(VekSetDefaultIpSecConfiguration(handle), VEK_SUCCESS);
    EXPECT_EQ(handle->IpsecConfiguration.SaTable, nullptr);
}

TEST_F(PrivateTable, PacketContextAndSegmentSize) {
    VEK_ADAPTER_HANDLE handle = Open();
    handle->PacketContext.HeaderFlags = 0x12;
    handle->PacketContext.Changed = 1;
    VEK_PACKET_CONTEXT_INFO context = {};
    EXPECT_EQ(VekGetPacketContextInfo(handle, &context), VEK_SUCCESS);
    EXPECT_EQ(context.HeaderFlags, 0x12);
    EXPECT_EQ(context.Changed, 1);
    EXPECT_EQ(VekGetPacketContextInfo(reinterpret_cast<VEK_ADAPTER_HANDLE>(uintptr_t{8}), &context),
              VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekSetDefaultTsoMss(handle), VEK_SUCCESS);
    uint32_t mss = 0;
    EXPECT_EQ(VekGetTsoMss(handle, &mss), VEK_SUCCESS);
    EXPECT_EQ(mss, 560u);
}

TEST_F(PrivateTable, ExtendedPhyAddressAndImageCopy) {
    VEK_ADAPTER_HANDLE handle = Open();
    uint16_t value = 0;
    EXPECT_EQ(_VekGenericReadPhyRegister16Ex(handle, 3, 0x25, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xBEEF);
    // Only the low five bits of the address are kept and the page goes above them: 0x25 becomes
    // 0x05, page 3 becomes 0x60, and the family is asked for register 0x65.
    EXPECT_EQ(g.phy_registers, std::vector<uint32_t>{(3u << 5) | 0x05});

    std::vector<uint16_t> image = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    std::vector<uint16_t> target = {0xA, 0xB, 0xC, 0xD, 0xE};
    EXPECT_EQ(_VekGenericWriteEepromImageToBuffer(handle, image.data(), 6, 0, target.data(), 5), VEK_SUCCESS);
    // With the flag at 0 the first three target words keep their old values and copying starts at
    // word 3. The target size of 5 limits the copy, so the sixth image word, 0x6666, is dropped.
    EXPECT_EQ(target, (std::vector<uint16_t>{0xA, 0xB, 0xC, 0x4444, 0x5555}));
    EXPECT_EQ(_VekGenericWriteEepromImageToBuffer(handle, image.data(), 6, 1, target.data(), 5), VEK_SUCCESS);
    EXPECT_EQ(target, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444, 0x5555}));
    // One update for each of the two copies, so the size word is handled whether or not the first
    // three words are replaced.
    EXPECT_EQ(g.size_word_updates, 2);
    EXPECT_EQ(_VekGenericWriteEepromImageToBuffer(handle, nullptr, 6, 1, target.data(), 5), VEK_EEPROM_IMAGE_BAD);
    EXPECT_EQ(_VekGenericWriteEepromImageToBuffer(nullptr, image.data(), 6, 1, target.data(), 5),
              VEK_INVALID_PARAMETER);
}

TEST(SharedHelpers, DeriveMacAddress) {
    const uint8_t mac[6] = {0x00, 0x1B, 0xFF, 0x10, 0x20, 0x30};
    uint8_t derived[6] = {};
    EXPECT_EQ(VekDeriveMacAddress(mac, 2, derived), VEK_SUCCESS);
    // The index is added to the third byte alone and wraps without a carry: 0xFF + 2 = 0x101,
    // stored as 0x01, while 0x1B before it stays the same.
    const uint8_t expected[6] = {0x00, 0x1B, 0x01, 0x10, 0x20, 0x30};
    EXPECT_EQ(std::memcmp(derived, expected, 6), 0);
    EXPECT_EQ(VekDeriveMacAddress(mac, 255, derived), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekDeriveMacAddress(mac, 254, nullptr), VEK_INVALID_PARAMETER);
}

TEST(SharedHelpers, StringToUpper) {
    // The backquote and the opening brace are the ASCII neighbours of a and z, so a range check
    // that is off by one at either end would change them.
    char text[] = "abz AZ 09-{`}";
    VekStringToUpper(text);
    EXPECT_STREQ(text, "ABZ AZ 09-{`}");
    VekStringToUpper(nullptr);
}

TEST_F(PrivateTable, DescriptorPrintByType) {
    EnableTrace(0x20);
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Type 0 is printed first and type 4 second into the same log. The PartFour line takes
    // words[6] and words[7], which hold 7 and 8.
    VekDebugPrintDescriptor(words, 0);
    VekDebugPrintDescriptor(words, 4);
    const std::string log = Log();
    EXPECT_NE(log.find(" LowPart.LowDword:\t00000001 LowPart.HighDword:\t00000002\n"), std::string::npos);
    EXPECT_NE(log.find(" HighPart.LowDword:\t00000003 HighPart.HighDword:\t00000004\n"), std::string::npos);
    EXPECT_NE(log.find(" PartFour.LowDword:\t00000007 PartFour.HighDword:\t00000008\n"), std::string::npos);
    EXPECT_EQ(log.find("00000005 LowPart"), std::string::npos);
}

}  // namespace
}  // namespace core_test
