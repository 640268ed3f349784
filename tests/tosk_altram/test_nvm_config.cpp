// NVM configuration fields over the Tools queue and the base driver, the
// feature-configuration list in the device and in images, and the ANVM test.
#include <cstring>

#include "altram_fixture.h"

namespace tosk_altram_test {
namespace {

using Item = VEK_TOSK_FEATURE_CONFIG_ITEM;

// Checks how NVM configuration fields and the feature list are read and written, on three kinds of
// set-up. ConfigFields sends the calls over the Tools queue and inspects the last descriptor
// there; BaseDriverConfigFields sends them through a served base driver and checks the ownership
// commands around them. FeatureList needs no configuration command: it plants pointers and lists
// in the shadow RAM or in an image held in memory and checks item counts, byte order and bounds.
// The field tests share element 0x0034, seeded in SetUp, so a later read or write can be traced to
// it.
constexpr const char* kDriverless =
    "kw-module absent\n"
    "pci-driver tosk version=2.3.4-k\n"
    "pci 0000:04:00.0 id=8086:1085 class=020000 bar0=mem:0xc0000000:4K driver=tosk if=eth4\n";

using ReadOperation = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint16_t, uint16_t*);
using WriteOperation = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, uint8_t*, uint16_t, uint16_t);

class ConfigFields : public AltRamTest {
protected:
    void SetUp() override {
        AltRamTest::SetUp();
        Install(Config(), kNvmInitFlags, true);
        device_->config_elements[0x0034] = 0x5A5A;
    }
};

TEST_F(ConfigFields, ReadsAndWritesTakeTheToolsQueueWithTheirFlags) {
    struct Case {
        const char* name;
        ReadOperation read;
        WriteOperation write;
        uint32_t id;
        uint16_t flags;
        bool answered;  // the model serves single immediate fields only
    };
    // In the flags, 2 marks immediate fields and 1 asks for all of them, which goes with an id of
    // 0. All immediate fields therefore give 3, and a single feature element gives 0.
    const Case cases[] = {
        {"immediate field", _VekToskReadNvmImmediateFields, nullptr, 0x00120034u, 2, true},
        {"all immediate fields", _VekToskReadNvmImmediateFields, nullptr, 0, 3, false},
        {"feature element", _VekToskReadNvmFeatureConfig, nullptr, 0x00120034u, 0, false},
        {"all features", _VekToskReadNvmFeatureConfig, nullptr, 0, 1, false},
        {"write immediate fields", nullptr, _VekToskWriteNvmImmediateFields, 0, 2, true},
        {"write features", nullptr, _VekToskWriteNvmFeatureConfig, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[12];
        std::memset(buffer, 0xC3, sizeof(buffer));
        uint16_t count = 0xBEEF;
        VEK_STATUS status;
        if (c.read != nullptr) {
            status = c.read(handle_, c.id, buffer, sizeof(buffer), &count);
        } else {
            // One record is six bytes: the id in bytes 0-1, low byte first, two zero bytes here,
            // and the value in bytes 4-5. This one writes 0x6677 to element 0x0034.
            const uint8_t record[6] = {0x34, 0x00, 0x00, 0x00, 0x77, 0x66};
            std::memcpy(buffer, record, sizeof(record));
            status = c.write(handle_, buffer, 6, 1);
        }
        // A refused read still has to leave a correct descriptor behind, so the checks below run
        // for the unanswered rows too.
        EXPECT_EQ(status, c.answered ? VEK_SUCCESS : 0xC86A0A02u);
        const auto& desc = Last(Tools()).desc;
        EXPECT_EQ(desc.opcode, c.read != nullptr ? 0x0704 : 0x0705);
        EXPECT_EQ(desc.Word(16), c.flags);
        if (c.read != nullptr) {
            EXPECT_EQ(desc.Word(20), c.id & 0xFFFF);
            // The id 0x00120034 is split: 0x0034 goes to word 20 and 0x0012 to word 22. Without
            // the immediate flag the upper half is dropped and word 22 stays 0.
            EXPECT_EQ(desc.Word(22), (c.flags & 2) != 0 ? c.id >> 16 : 0u);
        } else {
            EXPECT_EQ(desc.Word(18), 1);
        }
        // The Tools queue is given back whatever the answer.
        EXPECT_EQ(block().tools_aq_references, 0);
        // A clear bit 31 means the send queue is disabled again, so the reference count and the
        // hardware state agree.
        EXPECT_EQ(Tools().send.length & 0x80000000u, 0u);
    }
    EXPECT_EQ(device_->config_elements[0x0034], 0x6677);
    uint8_t buffer[12];
    uint16_t count = 0;
    // The read returns the value written in the loop and not the seeded 0x5A5A, in the same record
    // layout: value bytes 4 and 5, low byte first.
    ASSERT_EQ(_VekToskReadNvmImmediateFields(handle_, 0x34, buffer, sizeof(buffer), &count), VEK_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer[4], 0x77);
    EXPECT_EQ(buffer[5], 0x66);
}

class BaseDriverConfigFields : public AltRamTest {
protected:
    // The description is a host without the kw-module, with one network function at 04:00.0 bound
    // to the tosk driver as eth4.
    BaseDriverConfigFields() : AltRamTest(kDriverless, true) {}
    void SetUp() override {
        AltRamTest::SetUp();
        Install(Config());
        device_->ServeBaseDriver(*function_);
        // A negative connection means there is no base driver to talk to. The set-up stops here
        // because the calls under test would have nothing to carry them.
        ASSERT_GE(handle_->BaseDriverConnection, 0);
        ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
        device_->config_elements[0x0034] = 0x5A5A;
    }
};

TEST_F(BaseDriverConfigFields, TheCommandsGoUnderNvmOwnership) {
    // The set-up may already have sent commands through the driver, so the sequence check starts
    // from this index.
    const size_t from = device_->base_driver_commands.size();
    uint8_t buffer[6];
    std::memset(buffer, 0xC3, sizeof(buffer));
    uint16_t count = 0;
    ASSERT_EQ(_VekToskBaseDriverReadNvmImmediateFields(handle_, 0x34, buffer, sizeof(buffer), &count), VEK_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer[4], 0x5A);
    const uint8_t record[6] = {0x34, 0x00, 0x00, 0x00, 0x21, 0x43};
    std::memcpy(buffer, record, sizeof(record));
    ASSERT_EQ(_VekToskBaseDriverWriteNvmImmediateFields(handle_, buffer, 6, 1), VEK_SUCCESS);
    EXPECT_EQ(device_->config_elements[0x0034], 0x4321);
    // The model does not answer a feature read. The call is kept in the sequence to show that a
    // failed command still gives up NVM ownership.
    EXPECT_EQ(_VekToskBaseDriverReadNvmFeatureConfig(handle_, 0, buffer, sizeof(buffer), &count), 0xC86A0A02u);
    EXPECT_EQ(_VekToskBaseDriverWriteNvmFeatureConfig(handle_, buffer, 6, 1), VEK_SUCCESS);

    // Request (read, then write access), command, release, each time.
    const std::vector<sim::adminq::Command> commands(device_->base_driver_commands.begin() + from,
                                                     device_->base_driver_commands.end());
    // Four calls make three commands each. A missing release after the failed read would leave 11.
    ASSERT_EQ(commands.size(), 12u);
    const uint16_t expected[] = {0x0704, 0x0705, 0x0704, 0x0705};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[3 * i].desc.opcode, 0x0008);
        // Word 18 of the request is the access kind: 1 for the two reads and 2 for the two writes.
        // For i = 1, command 3 asks for write access, command 4 is 0x0705 and command 5 is the
        // release.
        EXPECT_EQ(commands[3 * i].desc.Word(18), expected[i] == 0x0704 ? 1 : 2);
        EXPECT_EQ(commands[3 * i + 1].desc.opcode, expected[i]);
        EXPECT_EQ(commands[3 * i + 2].desc.opcode, 0x0009);
    }
    EXPECT_FALSE(device_->nvm_held());
}

// The slots have different function types. Turning them into void* lets EXPECT_EQ compare and
// print them all in the same way.
template <typename F>
void* P(F function) {
    return reinterpret_cast<void*>(function);
}

TEST_F(BaseDriverConfigFields, DriverlessSlotsAreTheBaseDriverFormsWithoutAltRam) {
    // The table was already filled by the set-up. Clearing it first proves that the pointers found
    // below come from this call, and that an empty slot was left empty.
    std::memset(&handle_->Functions, 0, sizeof(handle_->Functions));
    handle_->InitFlags = 0x60000000u;
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, handle_->InitFlags), VEK_SUCCESS);
    const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
    EXPECT_EQ(P(slots.ReadNvmImmediateFields), P(_VekToskBaseDriverReadNvmImmediateFields));
    EXPECT_EQ(P(slots.WriteNvmImmediateFields), P(_VekToskBaseDriverWriteNvmImmediateFields));
    EXPECT_EQ(P(slots.ReadNvmFeatureConfig), P(_VekToskBaseDriverReadNvmFeatureConfig));
    EXPECT_EQ(P(slots.WriteNvmFeatureConfig), P(_VekToskBaseDriverWriteNvmFeatureConfig));
    EXPECT_EQ(P(slots.IsAnvmSupported), P(_VekToskIsAnvmSupported));
    EXPECT_EQ(slots.GetAltRamSize, nullptr);
    // Without a connection to the driver nothing serves them.
    std::memset(&handle_->Functions, 0, sizeof(handle_->Functions));
    const int32_t connection = handle_->BaseDriverConnection;
    handle_->BaseDriverConnection = -1;
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, handle_->InitFlags), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.ReadNvmFeatureConfig, nullptr);
    // The real connection is put back so that the handle holds it again when the fixture is torn
    // down.
    handle_->BaseDriverConnection = connection;
}

// ---------------------------------------------------------------- the list

class FeatureList : public AltRamTest {
protected:
    void SetUp() override {
        AltRamTest::SetUp();
        Config config;
        // The RAM needs more than 4096 words, because the sector-pointer test puts its list at
        // word 4096. The zeros keep the unused words predictable.
        config.shadow_ram.assign(0x2000, 0);
        Open(config);
    }
};

TEST_F(FeatureList, ASectorPointerAndAnOddLengthFromTheDevice) {
    // With bit 15 set the low bits count sectors of 2048 words, so 0x8002 leads to 2 * 2048 =
    // 4096. With bit 15 clear the value is the word address itself.
    Words()[0x49] = 0x8002;  // sector 2: word 4096
    // The first word is the length in words, without itself. Five words make 5 / 2 = 2 items of
    // two words, and 0x2468 is left over.
    const uint16_t list[] = {5, 0x1234, 0x5678, 0x9ABC, 0xDEF1, 0x2468};
    std::copy(std::begin(list), std::end(list), Words().begin() + 4096);
    // If the length were rounded up to three items, this word would end up in the third one.
    Words()[4096 + 6] = 0x1357;  // past the list
    uint32_t count = 0;
    // A null item array asks for the count alone, which lets a caller size its buffer first.
    ASSERT_EQ(_VekToskReadFeatureConfigFromDevice(handle_, nullptr, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 2u);
    Item items[3];
    std::memset(items, 0xEE, sizeof(items));
    // Room for one item is too little for two: the call fails, reports the count needed and leaves
    // the array untouched, as the 0xEE fill shows.
    count = 1;
    EXPECT_EQ(_VekToskReadFeatureConfigFromDevice(handle_, items, &count), 0xC86A0002u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(items[0].Bytes[0], 0xEE);
    count = 3;
    ASSERT_EQ(_VekToskReadFeatureConfigFromDevice(handle_, items, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The high byte of a word comes first, so 0x1234 becomes 0x12, 0x34 whatever the byte order of
    // the host.
    const uint8_t expected[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1};
    EXPECT_EQ(std::memcmp(items, expected, sizeof(expected)), 0);
    EXPECT_EQ(items[2].Bytes[0], 0xEE);  // the odd word is not an item

    // A word pointer; no list at all.
    Words()[0x49] = 0x0300;
    Words()[0x300] = 2;
    Words()[0x301] = 0xA1B2;
    Words()[0x302] = 0xC3D4;
    count = 3;
    ASSERT_EQ(_VekToskReadFeatureConfigFromDevice(handle_, items, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(items[0].Bytes[3], 0xD4);
    // 0xFFFF means there is no list. That is an error of its own, and the count is set to 0 so
    // that stale items are not used.
    Words()[0x49] = 0xFFFF;
    count = 3;
    EXPECT_EQ(_VekToskReadFeatureConfigFromDevice(handle_, items, &count), 0xC86A0005u);
    EXPECT_EQ(count, 0u);
}

TEST_F(FeatureList, ImagesAreReadAndWrittenInsideTheirBounds) {
    // The image has words 0 to 0x11F. Its filler 0x0F0F makes any write outside the list visible.
    std::vector<uint16_t> image(0x120, 0x0F0F);
    image[0x49] = 0x0100;
    image[0x100] = 4;  // two items
    const uint16_t old_items[] = {0x1111, 0x2222, 0x3333, 0x4444};
    std::copy(std::begin(old_items), std::end(old_items), image.begin() + 0x101);
    const std::vector<uint16_t> before = image;

    Item items[3] = {{{0xA1, 0xA2, 0xA3, 0xA4}}, {{0xB1, 0xB2, 0xB3, 0xB4}}, {{0xC1, 0xC2, 0xC3, 0xC4}}};
    // The old list length is the room available: three items do not fit where two were. The call
    // returns 1 and must not change even the length word.
    EXPECT_EQ(_VekToskWriteFeatureConfigToImage(handle_, image.data(), image.size(), items, 3), 1u);
    EXPECT_EQ(image, before);
    ASSERT_EQ(_VekToskWriteFeatureConfigToImage(handle_, image.data(), image.size(), items, 1), VEK_SUCCESS);
    // The length word shrinks to the new size, one item of two words.
    EXPECT_EQ(image[0x100], 2);
    EXPECT_EQ(image[0x101], 0xA1A2);
    EXPECT_EQ(image[0x102], 0xA3A4);
    EXPECT_EQ(image[0x103], 0x3333);  // beyond the new length: left as it was

    Item read[2];
    std::memset(read, 0xEE, sizeof(read));
    uint32_t count = 2;
    ASSERT_EQ(_VekToskReadFeatureConfigFromImage(handle_, image.data(), image.size(), read, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::memcmp(read, items, sizeof(Item)), 0);

    // A list running past the image: the items before the end, then 0xC86A2010.
    image[0x100] = 0x40;
    count = 0x20;
    std::vector<Item> many(0x20);
    EXPECT_EQ(_VekToskReadFeatureConfigFromImage(handle_, image.data(), image.size(), many.data(), &count),
              0xC86A2010u);
    EXPECT_EQ(count, 15u);  // words 0x101 .. 0x11E
    std::vector<Item> fill(0x20, Item{{1, 2, 3, 4}});
    // The 32 items fit the claimed length, so the write starts and stops at the end of the image.
    // Unlike the refusal for lack of room, this failure leaves a partly changed image.
    EXPECT_EQ(_VekToskWriteFeatureConfigToImage(handle_, image.data(), image.size(), fill.data(), 0x20), 0xC86A2010u);
    EXPECT_EQ(image[0x11D], 0x0102);  // items up to the end were written
    // The last word could hold just half an item, so it keeps its filler.
    EXPECT_EQ(image[0x11F], 0x0F0F);
    // Pointers outside the image, none at all, and a list too short for an item.
    image[0x49] = 0x8001;
    count = 4;
    EXPECT_EQ(_VekToskReadFeatureConfigFromImage(handle_, image.data(), image.size(), read, &count), 0xC86A2010u);
    EXPECT_EQ(count, 0u);
    // 0x7FFF also counts as no list, so it gives the error for a missing list and not the one for
    // a pointer out of bounds.
    image[0x49] = 0x7FFF;
    EXPECT_EQ(_VekToskReadFeatureConfigFromImage(handle_, image.data(), image.size(), read, &count), 0xC86A0005u);
    EXPECT_EQ(_VekToskWriteFeatureConfigToImage(handle_, image.data(), image.size(), items, 1), 0xC86A0005u);
    image[0x49] = 0x0100;
    // One word is less than an item: 1 / 2 = 0 items, which is success with an empty result.
    image[0x100] = 1;
    count = 4;
    EXPECT_EQ(_VekToskReadFeatureConfigFromImage(handle_, image.data(), image.size(), read, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(FeatureList, TheAnvmTestByMacCodeDeviceAndWords) {
    struct Case {
        uint32_t mac;
        uint16_t device;
        uint16_t word49, word4d, word4e;
        BOOLEAN supported;
    };
    // MAC code 0x50003 gives TRUE even with unset words, and 0x50064 gives FALSE even with good
    // ones. For 0x50001 device 0x1572 is refused; the other devices need all three words to hold
    // something other than 0x7FFF or 0xFFFF, and a sector pointer such as 0x8001 will do.
    const Case cases[] = {
        {0x50003, 0x1572, 0xFFFF, 0xFFFF, 0xFFFF, TRUE},
        {0x50064, 0x1583, 0x0100, 0x0200, 0x0300, FALSE},
        {0x50001, 0x1572, 0x0100, 0x0200, 0x0300, FALSE},  // the words do not matter
        {0x50001, 0x1583, 0x0100, 0x0200, 0x0300, TRUE},
        {0x50001, 0x1585, 0x8001, 0x0200, 0x0300, TRUE},
        {0x50001, 0x1584, 0x7FFF, 0x0200, 0x0300, FALSE},
        {0x50001, 0x1584, 0x0100, 0xFFFF, 0x0300, FALSE},
        {0x50001, 0x1584, 0x0100, 0x0200, 0x7FFF, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mac << " " << c.device << " " << c.word49);
        handle_->MacType = c.mac;
        handle_->DeviceId = c.device;
        Words()[0x49] = c.word49;
        Words()[0x4D] = c.word4d;
        Words()[0x4E] = c.word4e;
        EXPECT_EQ(_VekToskIsAnvmSupported(handle_), c.supported);
    }
    // A word that cannot be read answers 0.
    handle_->MacType = 0x50001;
    handle_->DeviceId = 0x1583;
    // The last row left 0x7FFF here. Putting a good word back makes the answer TRUE again, so the
    // FALSE below can come from the removed read function alone.
    Words()[0x4E] = 0x0300;
    ASSERT_EQ(_VekToskIsAnvmSupported(handle_), TRUE);
    handle_->Functions.ReadEeprom16 = nullptr;
    EXPECT_EQ(_VekToskIsAnvmSupported(handle_), FALSE);
}

}  // namespace
}  // namespace tosk_altram_test
