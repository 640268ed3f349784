// The download-type PHY: its reset and the firmware download through the
// memory window, with the verdict of the PHY's CRC.
#include <vector>

#include "devices/phy/download_phy.h"
#include "phy_fixture.h"

namespace tosk_phy_test {
namespace test_download_phy_cases {

// Drives the PHY upload and reset routines against a simulated PHY on MDIO. Each test opens a
// board, sets a fault in the model if it needs one, makes the call, then checks the status, the
// model's state and the log. The progress callback takes no context argument, so its percentages
// collect in a global that OpenBoard empties.
std::vector<uint8_t> g_progress;
void Progress(uint8_t percent) { g_progress.push_back(percent); }

class DownloadPhyTest : public PhyTest {
protected:
    void OpenBoard(sim::phy::DownloadPhyConfig config = {}) {
        Open(0x15FF);
        phy_ = std::make_unique<sim::phy::DownloadPhy>(config);
        // The interface and address must equal those Open recorded in the handle. The fixture
        // keeps ownership, so a test can still set faults through phy_.
        device_->AttachMdio(1, kPhyAddress, phy_.get());
        g_progress.clear();
    }
    // An image of `words` words whose bytes all differ from their neighbours.
    static std::vector<uint8_t> Image(uint32_t words) {
        std::vector<uint8_t> image(4 * words);
        // The step of 13 is odd, so the byte pattern repeats only after 256 bytes, or 64 words.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 0x5B);
        return image;
    }
    std::unique_ptr<sim::phy::DownloadPhy> phy_;
};

TEST_F(DownloadPhyTest, TheSlotsOfTheBoard) {
    OpenBoard();
    EXPECT_EQ(handle_->Functions.ResetPhy, &_VekToskBcmResetPhy);
    EXPECT_EQ(handle_->Functions.UploadFirmwareModule, &_VekToskBcmUploadFirmwareModule);
}

TEST_F(DownloadPhyTest, AnImageLoadsWordByWordAndTheProcessorAcceptsIt) {
    std::vector<uint8_t> image = Image(130);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < image.size(); i += 4) {
        // Low byte first: the first four bytes 5B 68 75 82 become 0x8275685B. The cast keeps the
        // shift by 24 out of the sign bit of an int.
        words.push_back(image[i] | image[i + 1] << 8 | image[i + 2] << 16 | static_cast<uint32_t>(image[i + 3]) << 24);
    }
    sim::phy::DownloadPhyConfig config;
    // The CRC has to be set before OpenBoard, which hands the configuration to the model's
    // constructor.
    config.accepted_crc = sim::phy::DownloadPhy::Crc32(words);
    OpenBoard(config);
    ASSERT_EQ(VekUploadFirmwareModule(handle_, 0, image.data(), static_cast<uint32_t>(image.size()), Progress),
              VEK_SUCCESS)
        << Log();
    EXPECT_EQ(phy_->loaded, words);
    EXPECT_TRUE(phy_->processor_started);
    EXPECT_EQ(phy_->stub_words, 11u);  // ten stub words, then the start
    // 59 + 2 x 130 + 9 writes, nothing else.
    EXPECT_EQ(phy_->writes, 59u + 260u + 9u);
    // These fit reports at words 0, 64 and 128 of 130: 6400 / 130 gives 49 and 12800 / 130 gives
    // 98.
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{0, 49, 98}));
    // The PHY interface was taken for the upload and given back.
    ASSERT_FALSE(DebugFlags().empty());
    EXPECT_EQ(DebugFlags().front(), 0x10);
    EXPECT_EQ(DebugFlags().back(), 0x00);
}

TEST_F(DownloadPhyTest, ASizeThatIsNoWordMultipleIsRefusedBeforeAnyPhyWrite) {
    OpenBoard();
    std::vector<uint8_t> image = Image(2);
    // The buffer holds 8 bytes; only the stated size of 6 leaves a remainder of 2.
    EXPECT_EQ(VekUploadFirmwareModule(handle_, 0, image.data(), 6, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(phy_->writes, 0u);
    EXPECT_TRUE(Logged("Can't upload PHY FW module."));
    // Another module kind is refused the same way.
    EXPECT_EQ(VekUploadFirmwareModule(handle_, 1, image.data(), 8, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(phy_->writes, 0u);
    EXPECT_EQ(_VekToskBcmUploadFirmware(handle_, nullptr, 8, nullptr), VEK_INVALID_PARAMETER);
}

TEST_F(DownloadPhyTest, AVerdictOutsideTheGoodRangeIsACrcError) {
    OpenBoard();
    phy_->wrong_crc = true;
    std::vector<uint8_t> image = Image(3);
    EXPECT_EQ(_VekToskBcmUploadFirmware(handle_, image.data(), 12, nullptr), VEK_FIRMWARE_CRC_INVALID);
    // The CRC error is reported only after the processor was started.
    EXPECT_TRUE(phy_->processor_started);
    EXPECT_EQ(phy_->Read(30, 0x400D, Now()) & 0xC000, 0x8000);
    EXPECT_TRUE(Logged("PHY firmware uploaded with CRC error"));
}

TEST_F(DownloadPhyTest, AProcessorThatNeverRunsTimesOut) {
    OpenBoard();
    phy_->never_runs = true;
    std::vector<uint8_t> image = Image(3);
    const uint64_t start = Now();
    EXPECT_EQ(_VekToskBcmUploadFirmware(handle_, image.data(), 12, nullptr), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("PHY processor not running after firmware upload"));
    // Two seconds in nanoseconds, the least time to wait before giving up.
    EXPECT_GE(Now() - start, 2'000'000'000u);
}

TEST_F(DownloadPhyTest, ResetWaitsForBothDevicesToRun) {
    OpenBoard();
    const uint64_t start = Now();
    ASSERT_EQ(VekResetPhy(handle_), VEK_SUCCESS) << Log();
    EXPECT_GE(Now() - start, 2'000'000u);  // the reset time of the model
    EXPECT_EQ(phy_->Read(1, 0, Now()), 0x2040);
    EXPECT_EQ(phy_->Read(3, 0, Now()), 0x2040);
    EXPECT_EQ(phy_->Read(30, 0x4191, Now()), 1);
    EXPECT_EQ(DebugFlags().back(), 0x00);
    // The same board now fails, which shows that the PHY interface is given back on the error path
    // too.
    phy_->never_runs = true;
    EXPECT_EQ(VekResetPhy(handle_), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("Can't Reset PHY."));
    EXPECT_EQ(DebugFlags().back(), 0x00);
}

TEST_F(DownloadPhyTest, AnAbsentPhyNeverRuns) {
    OpenBoard();
    // Detaches the model from the bus while phy_ still owns it.
    device_->AttachMdio(1, kPhyAddress, nullptr);
    EXPECT_EQ(VekResetPhy(handle_), VEK_TIMEOUT);
}

}  // namespace test_download_phy_cases
}  // namespace tosk_phy_test
