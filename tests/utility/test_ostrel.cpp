// Golden transcripts of the IO-mode utility: its standard output for the
// cases that matter, over simulated PCI functions whose NVM a fake family
// module serves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "fake_family.h"
#include "ostrel.h"
#include "test_support.h"
#include "tosk_private.h"
#include "tosk_private.h"
#include "vek_device.h"

using testing_support::FakeFamily;
using testing_support::ScopedMachine;

namespace {

const std::string kBanner =
    "Ostrel v1.34.11.0 - Ostrel Project Network Adapter IO Mode Switch\n"
    "Copyright (C) 2019 Ostrel Project. All rights reserved.\n\n";
const std::string kUsage =
    "Usage:\n"
    "    Run with no arguments to list adapters and usage.\n"
    "    /NIC=X  Adapter to modify\n"
    "    /ALL    Modify all adapters\n"
    "    /E      Enable IO mode\n"
    "    /D      Disable IO mode\n";
const std::string kTableHead =
    "NIC B/D/F    Ven-Dev   MAC          IO  Branding string\n"
    "=== ======== ========= ============ === =======================================\n";

// One simulated adapter: where it sits, its IDs, its NVM and how its family behaves.
struct Adapter {
    uint8_t bus = 0;
    uint16_t device_id = 0x10D3;
    VEK_MAC_TYPE mac_type = 20;
    uint32_t module = 0;
    std::vector<uint16_t> nvm = std::vector<uint16_t>(0x40, 0);
    uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x00};
    std::string branding = "Gigabit Test Adapter";
    VEK_STATUS init_status = VEK_SUCCESS;
    bool write_fails = false;
    int writes_left = -1;  // writes that land before every later one is refused (-1: no limit)
    bool checksum_fails = false;
    bool overheated = false;
    uint16_t aq_major = 1, aq_minor = 9;  // admin-queue API version of a 40-gigabit family adapter
    int checksum_updates = 0;
};

std::map<uint8_t, Adapter>& Adapters() {
    static std::map<uint8_t, Adapter> adapters;
    return adapters;
}

Adapter& Of(VEK_ADAPTER_HANDLE handle) { return Adapters().at(handle->Location.Bus); }

VEK_STATUS ReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    Adapter& adapter = Of(handle);
    if (word >= adapter.nvm.size()) return 0xC86A200Au;
    *value = adapter.nvm[word];
    return VEK_SUCCESS;
}

VEK_STATUS WriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    Adapter& adapter = Of(handle);
    if (adapter.write_fails || adapter.writes_left == 0 || word >= adapter.nvm.size()) return 0xC86A200Cu;
    if (adapter.writes_left > 0) --adapter.writes_left;
    adapter.nvm[word] = value;
    return VEK_SUCCESS;
}

// Words 0x00..0x3F sum to 0xBABA.
VEK_STATUS UpdateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    Adapter& adapter = Of(handle);
    if (adapter.checksum_fails) return 0xC86A200Cu;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < 0x3F; ++i) sum = static_cast<uint16_t>(sum + adapter.nvm[i]);
    adapter.nvm[0x3F] = static_cast<uint16_t>(0xBABA - sum);
    ++adapter.checksum_updates;
    return VEK_SUCCESS;
}

VEK_STATUS ReadMac(VEK_ADAPTER_HANDLE handle, uint8_t* mac) {
    std::memcpy(mac, Of(handle).mac, 6);
    return VEK_SUCCESS;
}

VEK_STATUS CheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* state) {
    *state = Of(handle).overheated ? 1 : 0;
    return VEK_SUCCESS;
}

std::string Pci(const Adapter& adapter) {
    char line[128];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 rev=01 class=020000 bar0=mem:0x%x:128K\n",
                  adapter.bus, adapter.device_id, 0xF0000000u + adapter.bus * 0x100000u);
    return line;
}

class UtilityTest : public testing::Test {
protected:
    // Builds the machine with the adapters and puts a fake family at each module they use.
    // The runs are driverless unless `extra` installs the kernel module: the
    // module's bus probe is checked where it is the subject, not in every transcript.
    void Machine(const std::vector<Adapter>& adapters, const char* extra = "kw-module absent\n") {
        std::string description = extra;
        driverless_ = description.find("kw-module absent") != std::string::npos;
        Adapters().clear();
        for (const Adapter& adapter : adapters) {
            description += Pci(adapter);
            Adapters()[adapter.bus] = adapter;
        }
        machine_.reset();
        machine_.emplace(description);
        for (auto& family : families_) family = nullptr;
        for (const Adapter& adapter : adapters) {
            FakeFamily* family = families_[adapter.module];
            if (family == nullptr) {
                family = families_[adapter.module] = &testing_support::InstallFakeFamily(adapter.module);
                family->mac_type = adapter.mac_type;
                family->fill = [](VEK_ADAPTER_STRUCTURE* structure) {
                    Adapter& served = Adapters().at(structure->Location.Bus);
                    structure->MacType = served.mac_type;
                    structure->Functions.ReadEeprom16 = ReadEeprom16;
                    structure->Functions.WriteEeprom16 = WriteEeprom16;
                    structure->Functions.UpdateEepromChecksum = UpdateEepromChecksum;
                    structure->Functions.ReadAdapterMacAddress = ReadMac;
                    structure->Functions.CheckOverheating = CheckOverheating;
                    if (served.module == 5) {
                        // The 40-gigabit family keeps its admin-queue API version in its private block.
                        static VEK_TOSK_ADAPTER_INTERFACE block;
                        block.hw.aq.api_maj_ver = served.aq_major;
                        block.hw.aq.api_min_ver = served.aq_minor;
                        structure->FamilyPrivate = &block;
                    }
                };
                family->branding_of = [](const VEK_DEVICE_LOCATION* location) {
                    return Adapters().at(location->Bus).branding;
                };
            }
            VEK_DEVICE_LOCATION location = {};
            location.Bus = adapter.bus;
            family->claimed.push_back(location);
            family->claimed_ids.push_back(VEK_DEVICE_IDS{0x8086, adapter.device_id, 0x8086, 0x0001, 0x01});
            if (adapter.init_status != VEK_SUCCESS) family->initialize_status = adapter.init_status;
        }
    }

    // Runs the utility as main does and answers its standard output.
    std::string Run(std::vector<std::string> arguments) { return testing_support::RunOstrelHere(std::move(arguments)); }

    std::string Row(int number, const Adapter& adapter, const char* io) {
        char mac[13];
        std::snprintf(mac, sizeof(mac), "%02X%02X%02X%02X%02X%02X", adapter.mac[0], adapter.mac[1], adapter.mac[2],
                      adapter.mac[3], adapter.mac[4], adapter.mac[5]);
        char row[300];
        std::snprintf(row, sizeof(row), "%2d) %02d/00/00 8086-%04X %s %s %s", number, adapter.bus, adapter.device_id,
                      mac, io, adapter.branding.c_str());
        return std::string(row).substr(0, 79) + "\n";
    }

    // What the run prints before its results: the banner, after the failed
    // module connection and followed by the mode line when driverless.
    std::string Banner() const {
        return driverless_ ? "Connection to KW driver failed - please reinstall it!\n" + kBanner + "Driverless Mode\n\n"
                           : kBanner;
    }

    std::optional<ScopedMachine> machine_;
    bool driverless_ = true;
    FakeFamily* families_[VEK_MODULE_COUNT] = {};
};

Adapter Gigabit(uint8_t bus, VEK_MAC_TYPE mac_type, uint32_t io_word = 0, uint16_t io_bits = 0) {
    Adapter adapter;
    adapter.bus = bus;
    adapter.mac_type = mac_type;
    adapter.mac[5] = bus;
    if (io_word != 0) adapter.nvm[io_word] = io_bits;
    return adapter;
}

}  // namespace

TEST_F(UtilityTest, NoAdaptersWithOrWithoutArguments) {
    const std::string expected = Banner() + "Error: no adapters present.\n\nAll operations completed.\n\n";
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{}, {"/NIC=1", "/E"}, {"/ALL", "/D"}}) {
        Machine({});
        EXPECT_EQ(Run(arguments), expected);
    }
}

TEST_F(UtilityTest, NoAdaptersAndAParseError) {
    Machine({});
    EXPECT_EQ(Run({"/E", "/D"}),
              Banner() + "Error: no adapters present.\n" +
                  "\nError: Conflicting parameters such as /e and /d or /nic and /all were detected\n" + kUsage + "\n" +
                  kTableHead + "\n");
}

TEST(UtilityProcess, DriverlessFallbackIsAnnounced) {
    auto result = testing_support::RunOstrel("kw-module absent\n", {});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "Connection to KW driver failed - please reinstall it!\n" + kBanner +
                                 "Driverless Mode\n\n" + "Error: no adapters present.\n\nAll operations completed.\n\n");
}

TEST_F(UtilityTest, NoArgumentsPrintsUsageAndTheTable) {
    Adapter q311 = Gigabit(3, 20, 0x1A, 0x0200);
    Adapter q316 = Gigabit(5, 62);
    q316.branding = std::string(60, 'B');  // longer than the row has room for
    Adapter other = Gigabit(7, 69);
    Machine({q316, q311, other}, "kw-module installed\n");  // the listing through the module's bus probe
    // The branding text is cut to its 50-byte buffer, then the row to 79 characters.
    Adapter shown = q316;
    shown.branding = std::string(49, 'B');
    EXPECT_EQ(Run({}), Banner() + kUsage + "\n" + kTableHead + Row(1, q311, "ENA") + Row(2, shown, "DIS") +
                           Row(3, other, "NA ") + "\n");
}

TEST_F(UtilityTest, SelectionErrorsFollowEachOther) {
    Adapter first = Gigabit(3, 20), second = Gigabit(4, 20);
    const std::string table = kUsage + "\n" + kTableHead + Row(1, first, "DIS") + Row(2, second, "DIS") + "\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    } cases[] = {
        {{"/NIC=3"}, "Error: Selected adapter index 3 out of range.\nError: No action selected.\n\n"},
        // The last adapter is the last valid index.
        {{"/NIC=2"}, "Error: No action selected.\n\n"},
        {{"/ALL", "/NIC=1", "/E"},
         "\nError: Conflicting parameters such as /e and /d or /nic and /all were detected\n"
         "Error: No action selected.\n\n"},
        {{"/NIC=1", "/E", "/E"},
         "\nError: Parameter \"E\" was found on the command line more than once\nError: No action selected.\n\n"},
        // After a parse error the missing adapter is not reported again; /E was taken before /D clashed.
        {{"/E", "/D"}, "\nError: Conflicting parameters such as /e and /d or /nic and /all were detected\n\n"},
        {{"/NIC=1"}, "Error: No action selected.\n\n"},
        {{"/E"}, "Error: No adapter selected.\n\n"},
        {{"/NIC=0", "/E"}, "Error: Selected adapter index 0 out of range.\n\n"},
        // Hexadecimal values beyond 32 bits saturate instead of keeping their low bits (2).
        {{"/NIC=0x100000002", "/E"}, "Error: Selected adapter index -1 out of range.\n\n"},
        {{"/FOO"}, "\nError: Bad command line parameter \"/FOO\"\nError: No action selected.\n\n"},
    };
    for (const auto& c : cases) {
        Machine({first, second});
        EXPECT_EQ(Run(c.arguments), Banner() + c.errors + table) << c.arguments.front();
    }
}

TEST_F(UtilityTest, EnableSetsTheBitAndRewritesTheChecksum) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{"/NIC=1", "/E"}, {"-nic=1", "-e"}}) {
        Adapter q316 = Gigabit(3, 62, 0x19, 0x0001);
        Machine({q316, Gigabit(4, 20)});
        EXPECT_EQ(Run(arguments),
                  Banner() + "\n" + "    Adapter  1: IO is enabled. Reboot is required.\n\nAll operations completed.\n\n");
        const Adapter& changed = Adapters().at(3);
        EXPECT_EQ(changed.nvm[0x19], 0x4001);
        EXPECT_EQ(changed.checksum_updates, 1);
        uint16_t sum = 0;
        for (uint16_t word : changed.nvm) sum = static_cast<uint16_t>(sum + word);
        EXPECT_EQ(sum, 0xBABA);
        EXPECT_EQ(Adapters().at(4).checksum_updates, 0);
    }
}

TEST_F(UtilityTest, DisableAllWithAnUnsupportedAdapterAmongOthers) {
    Adapter q311 = Gigabit(3, 20, 0x1A, 0x0203);
    Adapter q402 = Gigabit(4, 69, 0x19, 0x4000);
    Adapter tenGig = Gigabit(5, 0x30001);
    tenGig.module = 3;
    tenGig.nvm[6] = 0x20;
    tenGig.nvm[0x27] = 0x1000;
    Machine({q311, q402, tenGig});
    EXPECT_EQ(Run({"/ALL", "/D"}), Banner() + "\n" +
                                       "    Adapter  1: IO is disabled. Reboot is required.\n"
                                       "    Adapter  2: IO is not supported. No action.\n"
                                       "    Adapter  3: IO is disabled. Reboot is required.\n"
                                       "\nWarning: when IO is disabled NDIS2, PXE and iSCSI will not operate.\n"
                                       "All operations completed.\n\n");
    EXPECT_EQ(Adapters().at(3).nvm[0x1A], 0x0003);
    EXPECT_EQ(Adapters().at(4).nvm[0x19], 0x4000);
    EXPECT_EQ(Adapters().at(5).nvm[0x27], 0x0000);
}

TEST_F(UtilityTest, FailedWritesAndChecksumsAreNotSupportedAndLeaveTheWord) {
    Adapter write_fails = Gigabit(3, 20);
    write_fails.write_fails = true;
    Adapter checksum_fails = Gigabit(4, 20, 0x1A, 0x0001);
    checksum_fails.checksum_fails = true;
    Machine({write_fails, checksum_fails});
    // The refused write gets a note of why; the refused checksum update
    // had its IO word written, and put back.
    EXPECT_EQ(Run({"/ALL", "/E"}), Banner() + "\n" +
                                       "    Adapter  1: IO is not supported. No action.\n"
                                       "                The adapter refused the write; its NVM is as it was.\n"
                                       "    Adapter  2: IO is not supported. No action.\n"
                                       "\nAll operations completed.\n\n");
    // The word whose checksum could not follow is put back.
    EXPECT_EQ(Adapters().at(4).nvm[0x1A], 0x0001);
}

// The IO word changed, its checksum refused and the word cannot be put back:
// the line says the image is neither the old one nor the new one.
TEST_F(UtilityTest, AChangeThatCanNeitherFinishNorBeUndoneSaysSo) {
    Adapter stuck = Gigabit(3, 20, 0x1A, 0x0001);
    stuck.checksum_fails = true;
    stuck.writes_left = 1;
    Machine({stuck});
    const uint64_t before = (*machine_)->clock.Now();
    EXPECT_EQ(Run({"/NIC=1", "/E"}),
              Banner() + "\n" + "    Adapter  1: IO could not be changed and the NVM image is inconsistent.\n" +
                  "                The adapter did not finish the change; stopped trying after 4.5 s.\n" +
                  "\nAll operations completed.\n\n");
    EXPECT_EQ(Adapters().at(3).nvm[0x1A], 0x0201);
    // It kept trying for a while (the part may only have been busy: pauses
    // of 0.1, 0.2, 0.4, 0.8, 1, 1 and 1 s, 4.5 s of the 5 s pauses may
    // take), then gave up; the note gives that time, not the next second.
    const uint64_t waited_ms = ((*machine_)->clock.Now() - before) / 1000000;
    EXPECT_GE(waited_ms, 4500u);
    EXPECT_LT(waited_ms, 5000u);
}

const std::string kRunLock = VEK_RUN_LOCK_DIRECTORY "/run.lock";

// Every run, a listing too, reaches the adapters only under the run lock.
TEST_F(UtilityTest, ARunThatCannotTakeTheRunLockReachesNoAdapter) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{"/NIC=1", "/E"}, {}}) {
        Machine({Gigabit(3, 20)});
        (*machine_)->fail_next["Lock:" + kRunLock] = EIO;
        EXPECT_EQ(Run(arguments), Banner() + "Error: /run/ostrel/run.lock cannot be locked (Input/output error).\n" +
                                      "Error: the run lock could not be taken. No adapter was changed.\n\n");
        EXPECT_EQ(Adapters().at(3).nvm[0x1A], 0);
        EXPECT_EQ(Adapters().at(3).checksum_updates, 0);
        EXPECT_EQ(families_[0]->Count("InitializeAdapterByLocation"), 0);
    }
}

// A lock place another user could have planted is refused with the path
// and what is wrong with it.
TEST_F(UtilityTest, ARefusedRunLockSaysWhichPathAndWhatIsWrong) {
    Machine({Gigabit(3, 20)});
    (*machine_)->vfs.MakeLink(VEK_RUN_LOCK_DIRECTORY, "/tmp");
    EXPECT_EQ(Run({"/NIC=1", "/E"}), Banner() + "Error: /run/ostrel is a symbolic link.\n" +
                                         "Error: the run lock could not be taken. No adapter was changed.\n\n");
    EXPECT_EQ(families_[0]->Count("InitializeAdapterByLocation"), 0);
}

// Another process holding the lock is named, waited for a bounded time and
// then given up on, without reaching any adapter; one that lets go in time
// is waited for.
TEST_F(UtilityTest, AnotherRunsLockIsWaitedForABoundedTime) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{"/NIC=1", "/E"}, {}}) {
        Machine({Gigabit(3, 20)});
        (*machine_)->vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
        (*machine_)->vfs.WriteFile(kRunLock, "      1234\n", 0600);
        (*machine_)->foreign_locks[kRunLock] = UINT64_MAX;
        const uint64_t before = (*machine_)->clock.Now();
        EXPECT_EQ(Run(arguments), Banner() + "Waiting for another run (process 1234) to finish.\n" +
                                      "Error: /run/ostrel/run.lock is held by process 1234 for 30 s.\n" +
                                      "Error: the run lock could not be taken. No adapter was changed.\n\n");
        const uint64_t waited_ms = ((*machine_)->clock.Now() - before) / 1000000;
        EXPECT_GE(waited_ms, 30000u);
        EXPECT_LT(waited_ms, 31000u);
        EXPECT_EQ(families_[0]->Count("InitializeAdapterByLocation"), 0);
    }
    Machine({Gigabit(3, 20)});
    (*machine_)->vfs.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
    (*machine_)->vfs.WriteFile(kRunLock, "      1234\n", 0600);
    (*machine_)->foreign_locks[kRunLock] = (*machine_)->clock.Now() + 2000000000ull;
    EXPECT_EQ(Run({"/NIC=1", "/E"}), Banner() + "Waiting for another run (process 1234) to finish.\n\n" +
                                         "    Adapter  1: IO is enabled. Reboot is required.\n" +
                                         "\nAll operations completed.\n\n");
}

TEST_F(UtilityTest, AdapterThatCannotBeInitialisedAndOverheating) {
    Adapter broken = Gigabit(3, 20);
    broken.init_status = 0xC86A2002u;
    Machine({broken});
    std::string table_row = " 1) 03/00/00 8086-10D3 ------------ NA  Can not initialize\n";
    EXPECT_EQ(Run({}), Banner() + kUsage + "\n" + kTableHead + table_row + "\n");

    Adapter hot = Gigabit(3, 20);
    hot.overheated = true;
    Machine({hot, Gigabit(4, 20)});
    EXPECT_EQ(Run({"/ALL", "/E"}),
              Banner() + "\n" + "    Adapter  1: IO is enabled. Reboot is required.\n" +
                  "                Warning: The network adapter was stopped because it overheated.\n" +
                  "    Adapter  2: IO is enabled. Reboot is required.\n\nAll operations completed.\n\n");
}

TEST_F(UtilityTest, FortyGigabitNvmVersionNotes) {
    const char* const older =
        "The application for the device detected an older version of the NVM image than expected.\n"
        "Please update the NVM image.\n";
    const char* const newer =
        "The application for the device detected a newer version of the NVM image than expected.\n"
        "Please install the most recent version of the network software.\n";
    struct Case {
        uint16_t major, minor;
        const char* note;
        const char* branding;
    } cases[] = {{0, 9, older, "Please update the NVM image."},
                 {1, 10, newer, "Please install newest network software."},
                 {1, 9, "", nullptr},
                 {1, 3, older, "Please update the NVM image."},
                 {1, 4, "", nullptr}};
    for (const auto& c : cases) {
        Adapter fortyGig = Gigabit(3, 0x50001);
        fortyGig.device_id = 0x1572;  // a 40-gigabit part: the gigabit module does not claim it first
        fortyGig.module = 5;
        fortyGig.aq_major = c.major;
        fortyGig.aq_minor = c.minor;
        Machine({fortyGig});
        EXPECT_EQ(Run({"/NIC=1", "/E"}),
                  Banner() + "\n" + c.note + "    Adapter  1: IO is not supported. No action.\n\nAll operations completed.\n\n")
            << c.major << "." << c.minor;
        Machine({fortyGig});
        Adapter shown = fortyGig;
        if (c.branding != nullptr) shown.branding = c.branding;
        EXPECT_EQ(Run({}), Banner() + kUsage + "\n" + kTableHead + Row(1, shown, "NA ") + "\n");
    }
}

TEST_F(UtilityTest, NewerAdminQueueApiStopsTheAdapter) {
    Adapter refused = Gigabit(5, 20);
    refused.module = 1;  // a family of its own, so only it refuses
    refused.init_status = 0xC86A0A05u;
    Adapter hot = Gigabit(4, 20);
    hot.overheated = true;
    Machine({hot, refused});
    EXPECT_EQ(Run({"/ALL", "/E"}),
              Banner() + "\n" + "    Adapter  1: IO is enabled. Reboot is required.\n" +
                  "                Warning: The network adapter was stopped because it overheated.\n" +
                  "The application for the device stopped because the NVM image is newer than expected.\n"
                  "You must install the most recent version of the network software.\n" +
                  "    Adapter  2: IO is not supported. No action.\n\nAll operations completed.\n\n");
}
