// Pluggable modules over the model's I2C bus: SFP+ and QSFP+ identification,
// the supported-module rule, the physical layer, the NVM's initialisation
// sequences and the NL PHY's script.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace module_cases {

using sim::i2c::ByteMemory;
using sim::tengigabit::PhyConfig;

// Drives module identification, the physical-layer query, the init sequence lookup and the NL PHY
// reset against a simulated device, then compares status codes, hw_ fields and log messages with
// expected values. A test describes a module as EEPROM bytes, and InstallModule puts those on the
// simulated I2C bus and the chosen words in the NVM before the driver is called. The media type
// reaches the driver through the global g_media, which Media returns, so it must be set before the
// call that asks for it. NlScriptTest reuses that setup with an empty bus and a PHY script in the
// NVM.
uint32_t g_media = varn_media_type_fiber;
uint32_t Media(varn_hw*) { return g_media; }

// Module EEPROM contents by field.
struct Module {
    uint8_t identifier = 0x03;
    uint8_t comp_10g = 0;
    uint8_t comp_1g = 0;
    uint8_t cable = 0;
    uint8_t cable_compliance = 0;
    // Holds the three vendor bytes in bits 31:8 with the low byte unused. The default belongs to
    // no vendor the tests expect to be recognised, so a case that leaves it alone is a module of
    // unknown make.
    uint32_t oui = 0x00AABB00;
};

std::vector<uint8_t> SfpImage(const Module& m) {
    std::vector<uint8_t> bytes(256, 0);
    bytes[0] = m.identifier;
    bytes[3] = m.comp_10g;
    bytes[6] = m.comp_1g;
    bytes[8] = m.cable;
    bytes[60] = m.cable_compliance;
    // The vendor value is stored high byte first: 0x00407600 becomes 0x00, 0x40, 0x76 in bytes 37
    // to 39.
    bytes[37] = static_cast<uint8_t>(m.oui >> 24);
    bytes[38] = static_cast<uint8_t>(m.oui >> 16);
    bytes[39] = static_cast<uint8_t>(m.oui >> 8);
    return bytes;
}

class SfpModuleTest : public TengigabitTest {
protected:
    // A device with the generic tables, a module in its cage (none when the
    // image is empty), and NVM words given.
    void InstallModule(uint16_t device_id, uint32_t media, std::vector<uint8_t> image, uint32_t function = 0,
                       std::vector<std::pair<uint16_t, uint16_t>> words = {}, std::vector<PhyConfig> phys = {}) {
        // Words not listed by the caller read as 0, not as the erased value 0xFFFF, so a test that
        // needs a blank pointer must write 0xFFFF itself.
        std::vector<uint16_t> nvm(0x200, 0);
        for (const auto& [offset, value] : words) nvm[offset] = value;
        Config config;
        config.nvm_image = nvm;
        config.function = function;
        config.phys = std::move(phys);
        InstallGeneric(device_id, config);
        UseRegisters();
        // A failed ASSERT here leaves only this helper; the calling test carries on with a
        // half-prepared device.
        ASSERT_EQ(varn_init_phy_ops_generic(&hw_), 0);
        g_media = media;
        // Replaced after the install and the PHY initialisation, so that neither can overwrite the
        // test's own media type.
        hw_.mac.ops.get_media_type = Media;
        hw_.phy.phy_semaphore_mask = 2;
        // With an empty image nothing is added at 0xA0, which is how the tests model an empty
        // cage.
        if (!image.empty()) device_->i2c.Add(std::make_unique<ByteMemory>(0xA0, std::move(image)));
    }
};

TEST_F(SfpModuleTest, SfpTypesAndVendors) {
    struct Case {
        uint16_t device;
        // The port takes part in the numbering: a passive cable gets 3 on function 0 and 4 on
        // function 1, and the optics here and in the next test get 5 and 6 in the same way.
        uint32_t function;
        Module module;
        // 0xFFFF marks a module that is identified with status 0 but gets no number of its own.
        uint32_t sfp_type;
        uint32_t phy_type;
    };
    const Case cases[] = {
        // passive cable from an unknown vendor: accepted
        {0x10FB, 0, {.cable = 0x04}, 3, varn_phy_sfp_passive_unknown},
        {0x10FB, 1, {.cable = 0x04, .oui = 0x00407600}, 4, varn_phy_sfp_passive_tyco},
        {0x10FB, 0, {.cable = 0x08, .cable_compliance = 0x04, .oui = 0x00906500}, 7, varn_phy_sfp_ftl_active},
        {0x10FB, 0, {.cable = 0x08}, 0xFFFF, varn_phy_sfp_active_unknown},
        {0x10FB, 1, {.comp_10g = 0x10, .oui = 0x001B2100}, 6, varn_phy_sfp_maker},
        {0x10FB, 0, {.comp_10g = 0x80, .oui = 0x00176A00}, 15, varn_phy_sfp_avago},
        // a 1000BASE-T module on port 1: accepted whoever made it
        {0x10FB, 1, {.comp_1g = 0x08}, 10, varn_phy_sfp_unknown},
        {0x10FB, 0, {.comp_1g = 0x01}, 11, varn_phy_sfp_unknown},
        {0x10FB, 1, {.comp_1g = 0x02}, 14, varn_phy_sfp_unknown},
        // the Q351 numbers its own way and accepts everything
        {0x10DB, 0, {.comp_10g = 0x20}, 2, varn_phy_sfp_unknown},
        {0x10DB, 0, {.comp_1g = 0x08}, 0xFFFF, varn_phy_sfp_unknown},
    };
    for (const Case& c : cases) {
        InstallModule(c.device, varn_media_type_fiber, SfpImage(c.module), c.function);
        EXPECT_EQ(varn_identify_module_generic(&hw_), 0) << std::hex << c.device << " " << c.sfp_type;
        EXPECT_EQ(hw_.phy.sfp_type, c.sfp_type);
        EXPECT_EQ(hw_.phy.type, c.phy_type) << c.sfp_type;
        // phy.id takes the identifier byte, which is the default 0x03 in each row.
        EXPECT_EQ(hw_.phy.id, 3u);
        // The flag follows the numbering: the two rows ending in 0xFFFF must leave it false
        // although identification succeeded.
        EXPECT_EQ(hw_.phy.sfp_setup_needed, c.sfp_type != 0xFFFF);
    }
}

// The same optic is installed three times, and only the allow flag or NVM word 0x2C differs. With
// neither it is refused, and either one alone is enough to have it accepted.
TEST_F(SfpModuleTest, UnlistedOpticNeedsTheCapabilityOrTheAllowFlag) {
    const Module optic = {.comp_10g = 0x10, .comp_1g = 0x01, .oui = 0x00906500};
    InstallModule(0x10FB, varn_media_type_fiber, SfpImage(optic));
    EXPECT_EQ(varn_identify_module_generic(&hw_), VARN_ERR_SFP_NOT_SUPPORTED);
    EXPECT_EQ(hw_.phy.type, static_cast<uint32_t>(varn_phy_sfp_unsupported));
    // Refusal replaces phy.type but leaves the number already worked out, so a valid sfp_type does
    // not show that a module was accepted.
    EXPECT_EQ(hw_.phy.sfp_type, 5u);
    // The image carries both a 10G code (0x10) and a 1G code (0x01), and the flag is set even
    // though the module is then refused.
    EXPECT_TRUE(hw_.phy.multispeed_fiber);
    EXPECT_TRUE(Logged("varn_identify_sfp_module_generic: SFP+ module not supported\n"));

    InstallModule(0x10FB, varn_media_type_fiber, SfpImage(optic));
    hw_.allow_unsupported_sfp = true;
    EXPECT_EQ(varn_identify_module_generic(&hw_), 0);
    EXPECT_TRUE(Logged("varn_identify_sfp_module_generic: WARNING:"));

    // Bit 0 of word 0x2C lifts the restriction, and the vendor-specific type is now kept.
    InstallModule(0x10FB, varn_media_type_fiber, SfpImage(optic), 0, {{0x2C, 0x0001}});
    EXPECT_EQ(varn_identify_module_generic(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, static_cast<uint32_t>(varn_phy_sfp_ftl));
}

// The media type selects the identification path, and each path takes only its own identifier:
// 0x03 for SFP+ and 0x0D for QSFP+. The mismatch is tried in both directions, with a matching
// QSFP+ module in between.
TEST_F(SfpModuleTest, IdentifierBelongsToItsCage) {
    InstallModule(0x10FB, varn_media_type_fiber, SfpImage({.identifier = 0x0D, .cable = 0x04}));
    EXPECT_EQ(varn_identify_module_generic(&hw_), VARN_ERR_SFP_NOT_SUPPORTED);
    EXPECT_EQ(hw_.phy.type, static_cast<uint32_t>(varn_phy_sfp_unsupported));

    std::vector<uint8_t> qsfp(256, 0);
    qsfp[0] = 0x0D;
    qsfp[131] = 0x08;  // passive cable
    InstallModule(0x10FB, varn_media_type_fiber_qsfp, qsfp, 1);
    EXPECT_EQ(varn_identify_module_generic(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, static_cast<uint32_t>(varn_phy_qsfp_passive_unknown));
    EXPECT_EQ(hw_.phy.sfp_type, 4u);

    // Changing the vector here does not touch the module installed above, since InstallModule
    // takes its image by value.
    qsfp[0] = 0x03;
    InstallModule(0x10FB, varn_media_type_fiber_qsfp, qsfp);
    EXPECT_EQ(varn_identify_module_generic(&hw_), VARN_ERR_SFP_NOT_SUPPORTED);
}

// Each row lists only the bytes that differ from a zeroed QSFP+ image. Byte 131 alone can mark an
// active cable; otherwise bytes 130, 146 and 147 decide together, and 0x0F against 0x10 in byte
// 147 brackets the point where the cable stops qualifying. A refused cable keeps 0xFFFF, while a
// refused optic has already been numbered 5.
TEST_F(SfpModuleTest, QsfpCablesAndOptics) {
    struct Case {
        std::vector<std::pair<uint8_t, uint8_t>> bytes;
        bool allow;
        int32_t status;
        uint32_t phy_type;
        uint32_t sfp_type;
    };
    const Case cases[] = {
        {{{131, 0x01}}, false, 0, varn_phy_qsfp_active_unknown, 7},
        {{{130, 0x23}, {146, 3}, {147, 0x0F}}, false, 0, varn_phy_qsfp_active_unknown, 7},
        {{{130, 0x23}, {146, 3}, {147, 0x10}}, false, VARN_ERR_SFP_NOT_SUPPORTED, varn_phy_sfp_unsupported, 0xFFFF},
        {{{131, 0x10}, {165, 0x00}, {166, 0x1B}, {167, 0x21}}, false, 0, varn_phy_qsfp_maker, 5},
        {{{131, 0x20}}, false, VARN_ERR_SFP_NOT_SUPPORTED, varn_phy_sfp_unsupported, 5},
        {{{131, 0x20}}, true, 0, varn_phy_qsfp_unknown, 5},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> qsfp(256, 0);
        qsfp[0] = 0x0D;
        for (const auto& [offset, value] : c.bytes) qsfp[offset] = value;
        InstallModule(0x10FB, varn_media_type_fiber_qsfp, qsfp);
        hw_.allow_unsupported_sfp = c.allow;
        EXPECT_EQ(varn_identify_module_generic(&hw_), c.status);
        EXPECT_EQ(hw_.phy.type, c.phy_type);
        EXPECT_EQ(hw_.phy.sfp_type, c.sfp_type);
    }
    EXPECT_TRUE(Logged("varn_identify_qsfp_module_generic: QSFP module not supported\n"));
}

TEST_F(SfpModuleTest, NoModuleAndOtherMedia) {
    InstallModule(0x10FB, varn_media_type_fiber, {});
    // A stale id is planted so that the later check for 0 proves it was cleared.
    hw_.phy.id = 0x1234;
    EXPECT_EQ(varn_identify_module_generic(&hw_), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(hw_.phy.sfp_type, 0xFFFEu);
    EXPECT_EQ(hw_.phy.id, 0u);
    EXPECT_EQ(varn_get_supported_phy_sfp_layer_generic(&hw_), 0u);

    // With copper media the answer is the same, but it must come without a single I2C start.
    InstallModule(0x10FB, varn_media_type_copper, {});
    EXPECT_EQ(varn_identify_module_generic(&hw_), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(hw_.phy.sfp_type, 0xFFFEu);
    EXPECT_EQ(device_->i2c.starts, 0u);
}

// No row calls varn_identify_module_generic first, so the layer query has to identify the module
// itself. Byte 0 is given in each row because the image starts as zeros, which would be no valid
// identifier.
TEST_F(SfpModuleTest, PhysicalLayerOfTheModule) {
    struct Case {
        uint32_t media;
        std::vector<std::pair<uint8_t, uint8_t>> bytes;
        uint64_t layer;
    };
    const Case cases[] = {
        {varn_media_type_fiber, {{0, 3}, {8, 0x04}}, 0x8},
        {varn_media_type_fiber, {{0, 3}, {8, 0x08}, {60, 0x04}}, 0x2000},
        {varn_media_type_fiber, {{0, 3}, {3, 0x20}, {37, 0x00}, {38, 0x1B}, {39, 0x21}}, 0x10},
        {varn_media_type_fiber, {{0, 3}, {6, 0x08}}, 0x2},
        {varn_media_type_fiber, {{0, 3}, {6, 0x01}}, 0x4000},
        {varn_media_type_fiber_qsfp, {{0, 0x0D}, {131, 0x10}, {165, 0x00}, {166, 0x1B}, {167, 0x21}}, 0x40},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(256, 0);
        for (const auto& [offset, value] : c.bytes) image[offset] = value;
        InstallModule(0x10FB, c.media, image);
        EXPECT_EQ(varn_get_supported_phy_sfp_layer_generic(&hw_), c.layer);
    }
}

// The NVM list holds pairs of type and data offset up to 0xFFFF, starting one word after the
// address in word 0x2B. Types 7 and 13 have no entry and resolve through the one for 5. Type 3 has
// an entry, but its offset 0 makes it unsupported, just like type 4, which is not listed.
TEST_F(SfpModuleTest, InitSequenceLookup) {
    // List at 0x101: {5, 0x120}, {3, 0}, {0xFFFF}.
    const std::vector<std::pair<uint16_t, uint16_t>> words = {
        {0x2B, 0x100}, {0x101, 5}, {0x102, 0x120}, {0x103, 3}, {0x104, 0}, {0x105, 0xFFFF}};
    struct Case {
        uint32_t sfp_type;
        int32_t status;
        uint16_t data;
    };
    const Case cases[] = {
        {5, 0, 0x120}, {7, 0, 0x120}, {13, 0, 0x120}, {3, VARN_ERR_SFP_NOT_SUPPORTED, 0},
        {4, VARN_ERR_SFP_NOT_SUPPORTED, 0}, {0xFFFF, VARN_ERR_SFP_NOT_SUPPORTED, 0},
        {0xFFFE, VARN_ERR_SFP_NOT_PRESENT, 0},
    };
    for (const Case& c : cases) {
        // No module is needed: the lookup works from sfp_type, set by hand below, and the NVM.
        InstallModule(0x10FB, varn_media_type_fiber, {}, 0, words);
        hw_.phy.sfp_type = c.sfp_type;
        uint16_t list = 0;
        uint16_t data = 0;
        EXPECT_EQ(varn_get_sfp_init_sequence_offsets(&hw_, &list, &data), c.status) << c.sfp_type;
        // The data column means something only on success; in the failing rows it is filler.
        if (c.status == 0) {
            EXPECT_EQ(data, c.data);
        }
    }
    EXPECT_TRUE(Logged("varn_get_sfp_init_sequence_offsets: No matching SFP+ module found\n"));

    // A blank list pointer has its own status, distinct from a list without a matching entry.
    InstallModule(0x10FB, varn_media_type_fiber, {}, 0, {{0x2B, 0xFFFF}});
    hw_.phy.sfp_type = 5;
    uint16_t list = 0;
    uint16_t data = 0;
    EXPECT_EQ(varn_get_sfp_init_sequence_offsets(&hw_, &list, &data), VARN_ERR_SFP_NO_INIT_SEQ_PRESENT);
}

class NlScriptTest : public SfpModuleTest {
protected:
    // A Q351 with an NL PHY and the script after the data pointer's header.
    void InstallScript(std::vector<uint16_t> script) {
        std::vector<std::pair<uint16_t, uint16_t>> words = {{0x2B, 0x100}, {0x101, 1}, {0x102, 0x120}, {0x103, 0xFFFF}};
        // Word 0x120 is the header and is not run, so script[0] lands at 0x121 and script[1] at
        // 0x122.
        for (size_t i = 0; i < script.size(); ++i) words.emplace_back(static_cast<uint16_t>(0x121 + i), script[i]);
        PhyConfig phy;
        phy.identifier = 0x03429850;
        InstallModule(0x10DB, varn_media_type_fiber, {}, 0, words, {phy});
        ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
        // Set by hand because no module is on the bus; it must match the type in word 0x101, or
        // the script is not found.
        hw_.phy.sfp_type = varn_sfp_type_sr;
    }
};

TEST_F(NlScriptTest, EmptyScriptRunsNothing) {
    InstallScript({0xF000, 0xFFFF});
    // Taken after the setup, so that writes made while identifying the PHY do not count.
    const uint32_t writes = device_->Phy(0)->writes;
    EXPECT_EQ(varn_reset_phy_nl(&hw_), 0);
    EXPECT_EQ(device_->Phy(0)->writes, writes + 1);  // the reset only
    EXPECT_TRUE(Logged("varn_reset_phy_nl: SOL\n"));
    EXPECT_TRUE(Logged("varn_reset_phy_nl: EOL\n"));
}

// The top four bits of a command select its kind and the low twelve its value. 0x1002 writes two
// words to the register that follows and the one after it, 0x0014 waits 20 ms, and 0xF000 or
// 0xFFFF mark start and end.
TEST_F(NlScriptTest, CommandsWaitWriteAndEnd) {
    // Write two registers from 0xC000, write none (its register word still
    // taken), wait 20 ms, end.
    InstallScript({0x1002, 0xC000, 0xAAAA, 0xBBBB, 0x1000, 0xC100, 0x0014, 0xFFFF});
    const uint64_t start = Now();
    EXPECT_EQ(varn_reset_phy_nl(&hw_), 0);
    EXPECT_EQ(device_->Phy(0)->Peek(1, 0xC000), 0xAAAA);
    EXPECT_EQ(device_->Phy(0)->Peek(1, 0xC001), 0xBBBB);
    // Simulated time is in nanoseconds; a lower bound is used because the reset may take time as
    // well.
    EXPECT_GE(Now() - start, 20'000'000u);
    EXPECT_TRUE(Logged("varn_reset_phy_nl: Wrote bbbb to c001\n"));
    EXPECT_TRUE(Logged("varn_reset_phy_nl: DELAY: 20 MS\n"));

    // Kind 2 is unknown. In 0xF001 below the kind is known, but value 1 is neither start nor end.
    // Both return the same status, so the message tells them apart.
    InstallScript({0x2000});
    EXPECT_EQ(varn_reset_phy_nl(&hw_), VARN_ERR_PHY);
    EXPECT_TRUE(Logged("varn_reset_phy_nl: Bad control type\n"));
    InstallScript({0xF001});
    EXPECT_EQ(varn_reset_phy_nl(&hw_), VARN_ERR_PHY);
    EXPECT_TRUE(Logged("varn_reset_phy_nl: Bad control value\n"));
}

// The script errors return VARN_ERR_PHY too, so the logged message is what shows that the reset
// itself failed.
TEST_F(NlScriptTest, ResetThatNeverEndsStopsBeforeTheScript) {
    std::vector<std::pair<uint16_t, uint16_t>> words = {{0x2B, 0x100}};
    PhyConfig phy;
    phy.identifier = 0x03429850;
    phy.reset_never_completes = true;
    InstallModule(0x10DB, varn_media_type_fiber, {}, 0, words, {phy});
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    EXPECT_EQ(varn_reset_phy_nl(&hw_), VARN_ERR_PHY);
    EXPECT_TRUE(Logged("varn_reset_phy_nl: PHY reset did not complete.\n"));
}

}  // namespace
}  // namespace tengigabit_test
