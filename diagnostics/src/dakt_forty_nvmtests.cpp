// The 40-gigabit family's tests of its NVM and firmware interfaces and of
// its external PHY: the EEPROM checksum test, the shadow-RAM commit test,
// the NVM autoload verification after a reset, the admin-queue loopback,
// the PHY's temperature alarm and the cable test through the PHY's
// time-domain reflectometer.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_forty.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_tosk_dakt.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/tosk_d"

namespace dakt_forty_nvmtests {

constexpr uint32_t kMaskError = 0x800000u;
constexpr uint32_t kMaskAlarm = 0x180u;

// The tests fold their various failures into one fixed status each; which step went wrong shows in
// the debug output, where the step prints a message.
VEK_STATUS EepromFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8006, "EEPROM test failed"); }
VEK_STATUS ShadowRamFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8015, "The flash test failed"); }
VEK_STATUS AutoLoadFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8032, "NVM Auto-load test failed"); }
VEK_STATUS AlarmFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8021,
                       "Adapter is reporting incorrect failure, or not reporting expected failures.");
}
constexpr VEK_STATUS kAdminQueueFailed = 0xC86A0A02u;

// The control word's bits 6-7 read 01 on a valid bank.
bool BankValid(uint16_t control) { return (control & 0xC0) == 0x40; }

// Autoload: the structure pointers of reset types 5 and 6, the strides
// of a type-2 record, and the tolerated mismatches.
constexpr uint32_t kGlobalResetStructure = 0x3B;
constexpr uint32_t kCoreResetStructure = 0x3C;
// Indexed by the selector of a record. The last entry is a stride of 0, so all values of such a
// type-2 record are compared with one and the same register.
constexpr uint32_t GlobalAutoLoadAddressSkip[4] = {4, 0x20, 0x80, 0};
// The limit is inclusive and holds for a whole structure, not for one record: 24 differing
// registers still pass, 25 fail.
constexpr uint32_t kToleratedMismatches = 24;

// The stride a record's D word selects: bits 3-4 for a type-2 record,
// bits 0-2 for types 3 and 4, whose entries 4-7 do not exist and count
// as no stride.
uint32_t Stride(uint32_t selector) { return selector < 4 ? GlobalAutoLoadAddressSkip[selector] & 0xFFFF : 0; }

// Admin-queue loopback.
constexpr uint16_t kLoopbackOpcode = 0x0803;
// The wait loop makes 801 reads with 800 pauses of 100 ms between them, so one command can take
// about 80 seconds before it fails.
constexpr uint32_t kEventWaits = 800;
constexpr uint32_t kEventWaitMs = 100;

// External PHY.
constexpr uint32_t kAlarmDevice = 31;
constexpr uint32_t kAlarmRegister = 0xF705;
constexpr uint16_t kAlarmBit = 0x40;
constexpr uint32_t kTdrDevice = 30;
constexpr uint32_t kTdrResult = 0xC800;
constexpr int kThresholdBelow = 20;
// A starting fault distance beyond any cable, so that a fault at any
// length is nearer.
constexpr uint32_t kNoFaultYet = 0xFFFFFFFFu;

// Logs a failed read itself, which is why the callers' branches for false are empty. Reading is
// expected to clear the alarm, so an extra call between two checks would change what the second
// one sees.
bool ReadAlarm(VEK_ADAPTER_HANDLE handle, uint16_t* value) {
    if (VekReadPhyRegister16Ex(handle, kAlarmDevice, kAlarmRegister, value) == VEK_SUCCESS) return true;
    VekMaskedDebugPrint(kMaskAlarm, "Can't read temperature configuration register.\n");
    return false;
}

// One phase of the loopback: `commands` commands, each answered by an event
// echoing the phase in its cookie. A command that is not sent, or whose
// event never comes or comes wrong, fails the phase whatever the commands
// after it show.
VEK_STATUS LoopbackPhase(VEK_ADAPTER_HANDLE handle, uint32_t phase, uint32_t commands) {
    // Starts as failed, so a phase with no commands does not pass.
    VEK_STATUS result = kAdminQueueFailed;
    VekInitializeAdminQ(handle, 2);
    for (uint32_t c = 0; c < commands; ++c) {
        if (_VekToskDaktSendDirectCommand(handle, kLoopbackOpcode, 0, phase) != 0) {
            result = kAdminQueueFailed;
            break;
        }
        // Set back for each command, since otherwise the success of the command before would hide
        // an event that never comes.
        result = kAdminQueueFailed;
        for (uint32_t wait = 0; wait <= kEventWaits; ++wait) {
            uint16_t opcode = 0, retval = 0;
            uint32_t cookie_high = 0, cookie_low = 0;
            // Events with another opcode are dropped and the wait goes on. The first one with the
            // loopback opcode settles the command, right or wrong, without a further read.
            if (_VekToskDaktReceiveEvent(handle, &opcode, &retval, &cookie_high, &cookie_low) == 0 &&
                opcode == kLoopbackOpcode) {
                result = retval == 0 && cookie_low == phase ? VEK_SUCCESS : kAdminQueueFailed;
                break;
            }
            // No pause after the last read, as nothing is read after it.
            if (wait < kEventWaits) VekDelayMilliseconds(kEventWaitMs);
        }
        // Leaves the loop instead of returning, so that the queue opened for this phase is shut
        // down on each way out.
        if (result != VEK_SUCCESS) break;
    }
    VekShutdownAdminQ(handle);
    return result;
}

}  // namespace dakt_forty_nvmtests

extern "C" {

// ---------------------------------------------------------------- NVM

VEK_STATUS _DaktToskTestEeprom(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_forty_nvmtests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Holds the failure until the checksum test itself returns 0, so a refusal of either resource
    // below also ends as a failed test.
    VEK_STATUS result = EepromFailed();
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", __func__);
    VekStopAdapter(handle);
    // The tools queue is taken before the flash and given back after it. If it is refused nothing
    // is held yet, and the function can return at once.
    if (_VekToskDaktAcquireToolsAq(handle, TRUE) != VEK_SUCCESS) return result;
    if (VekAcquireFlashOwnership(handle, FALSE) == VEK_SUCCESS) {
        if (_VekToskDaktTestEeprom(handle) == 0) result = VEK_SUCCESS;
        VekReleaseFlashOwnership(handle);
    }
    _VekToskDaktReleaseToolsAq(handle);
    return result;
}

VEK_STATUS _DaktToskTestShadowRam(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_forty_nvmtests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Shadow RAM test: Verifying firmware status.");
    uint32_t firmware = 0;
    // A failed query and a nonzero firmware status count alike, and both stop the test before
    // anything is committed.
    if (VekGetFirmwareStatus(handle, &firmware) != VEK_SUCCESS || firmware != 0) {
        VekMaskedDebugPrint(kMaskFailure, "Shadow RAM test failed: Flash not present or not valid!\n");
        return ShadowRamFailed();
    }
    uint16_t first = 0;
    // The starting state of the first bank is the reference for both commits, so it has to be read
    // before the first of them.
    if (VekReadFlash16(handle, 0, &first) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "ERROR - failed to read first basic bank control word\n");
        return ShadowRamFailed();
    }
    // Each commit writes the shadow RAM to the other bank, which then
    // leads: the first bank's validity flips with every commit.
    for (int commit = 1; commit <= 2; ++commit) {
        if (VekUpdateEepromChecksum(handle) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Shadow RAM test failed: Update SW XSum failed!\n");
            return ShadowRamFailed();
        }
        uint16_t control = 0;
        if (VekReadFlash16(handle, 0, &control) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest, "ERROR - failed to read first basic bank control word\n");
            return ShadowRamFailed();
        }
        // With first = 0x40 the bank must read as not valid after commit 1 and as valid again
        // after commit 2. Two commits therefore bring the lead back to the bank that had it; a
        // commit that does not switch banks fails here.
        const bool expected = commit == 1 ? !BankValid(first) : BankValid(first);
        if (BankValid(control) != expected) {
            VekMaskedDebugPrint(kMaskFailure, "Shadow RAM test failed: ShadowRAM commit failed!\n");
            return ShadowRamFailed();
        }
    }
    return VEK_SUCCESS;
}

// Follows the pointer word to a structure whose first word is its length, walks the records after
// it and compares the stored values of types 1 and 2 with the live registers. Registers are read
// and not written. A failed EEPROM read is returned as it is, ahead of the mismatch verdict.
VEK_STATUS _DaktToskVerifyNvmAutoLoadModule(VEK_ADAPTER_HANDLE handle, uint32_t pointer_word) {
    using namespace dakt_forty_nvmtests;
    VekMaskedDebugPrint(kMaskTest, "%s: for module offset 0x%X\n", __func__, pointer_word);
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, pointer_word, &pointer);
    uint16_t length = 0;
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, pointer, &length);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "ERROR: auto load structure offset 0x%X. CSR: 0x%X != NVM: 0x%X\n",
                            pointer_word, 0u, 0u);
        return status;
    }
    // The length counts from the structure's first word. With pointer 0x100 and length 8, records
    // start at 0x101 and none starts at 0x108 or beyond.
    const uint32_t end = uint32_t(pointer) + length;
    uint32_t at = uint32_t(pointer) + 1;
    uint32_t mismatches = 0;
    // These keep the latest mismatch for the closing message; a type-1 mismatch has no message of
    // its own.
    uint32_t last_at = pointer, last_register = 0, last_nvm = 0;
    // After the first failed read this gives 0 without touching the EEPROM again. The record in
    // hand is then finished with zeros, which does no harm, as the failed status is returned
    // before the mismatches are judged.
    auto word = [&](uint32_t offset) {
        uint16_t value = 0;
        if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, offset, &value);
        return uint32_t(value);
    };
    while (at < end && status == VEK_SUCCESS) {
        // The low word comes first. Words 0x4321 and 0x0008 make 0x00084321: type 1, register
        // address 0x8432.
        const uint32_t header = word(at + 1) << 16 | word(at);
        const uint32_t type = header & 0xF;
        const uint32_t address = header >> 4;
        const uint32_t d = word(at + 2);
        // For a type-2 record, d = 0x0048 gives a count of 2 and selector 1, a stride of 0x20. Two
        // registers 0x20 apart are compared, and the next record starts 7 words on.
        const uint32_t count = (d >> 5) & 0x7FF;
        if (type == 1) {
            // In a type-1 record this third word is no count but the low half of the value, so the
            // record is always 4 words long.
            const uint32_t nvm = word(at + 3) << 16 | d;
            uint32_t value = 0;
            VekReadMacRegister32(handle, address, &value);
            if (value != nvm) {
                ++mismatches;
                last_at = at + 2, last_register = value, last_nvm = nvm;
            }
            at += 4;
        } else if (type == 2) {
            const uint32_t stride = Stride((d >> 3) & 3);
            for (uint32_t k = 0; k < count && status == VEK_SUCCESS; ++k) {
                const uint32_t nvm = word(at + 4 + 2 * k) << 16 | word(at + 3 + 2 * k);
                const uint32_t reg = address + stride * k;
                uint32_t value = 0;
                VekReadMacRegister32(handle, reg, &value);
                if (value != nvm) {
                    VekMaskedDebugPrint(kMaskTest,
                                        "ERROR: auto load (%d) structure offset 0x%X to reg 0x%X. CSR: 0x%X != "
                                        "NVM: 0x%X\n",
                                        static_cast<int>(2 * k), at + 3, reg, value, nvm);
                    ++mismatches;
                    last_at = at + 3 + 2 * k, last_register = value, last_nvm = nvm;
                }
            }
            at += 3 + 2 * count;
        } else if (type == 3) {
            // Types 3 and 4 are stepped over, not compared. With d = 0x0041, count 2 and stride
            // 0x20, a type-3 record takes 3 + 32 * 2 * 2 = 131 words.
            at += 3 + Stride(d & 7) * 2 * count;
        } else if (type == 4) {
            // Here two more units go with each entry: the same d gives 3 + 34 * 2 * 2 = 139 words.
            at += 3 + (Stride(d & 7) + 2) * 2 * count;
        } else {
            // Each branch moves on by at least 3 words, even for a count or stride of 0, so the
            // walk always comes to an end.
            at += 3;
        }
    }
    if (status != VEK_SUCCESS) return status;
    if (mismatches <= kToleratedMismatches) return VEK_SUCCESS;
    VekMaskedDebugPrint(kMaskTest, "ERROR: auto load structure offset 0x%X. CSR: 0x%X != NVM: 0x%X\n", last_at,
                        last_register, last_nvm);
    return AutoLoadFailed();
}

// Picks the structure that belongs to the reset just made; any type other than 5 and 6 is refused
// without reading the NVM.
VEK_STATUS _DaktToskVerifyNvmAutoLoad(VEK_ADAPTER_HANDLE handle, uint32_t reset_type) {
    using namespace dakt_forty_nvmtests;
    VekMaskedDebugPrint(kMaskTest, "%s: for reset type 0x%X\n", __func__, reset_type);
    if (reset_type == 5) return _DaktToskVerifyNvmAutoLoadModule(handle, kGlobalResetStructure);
    if (reset_type == 6) return _DaktToskVerifyNvmAutoLoadModule(handle, kCoreResetStructure);
    return VEK_INVALID_PARAMETER;
}

VEK_STATUS _DaktToskTestResetAndCheckNvmAutoLoad(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (!_DaktNodeOpenForModule(node, kFortyModule)) return _DaktNotSupportedOnAdapter();
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "%s", __func__);
    // The compare has to follow the reset directly, while the registers still hold what the
    // autoload put there. A failed reset returns first, since the compare would then say nothing
    // about the autoload.
    VEK_STATUS status = VekResetAdapterEx(handle, 5);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "ERROR: Reset (0x%X) falied.\n", 5u);
        return status;
    }
    status = _DaktToskVerifyNvmAutoLoad(handle, 5);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMaskTest, "ERROR: Autoload verification failed.\n");
    return status;
}

// ---------------------------------------------------------------- admin queue

VEK_STATUS _DaktToskTestAdminQueue(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_forty_nvmtests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (!_DaktNodeOpenForModule(node, kFortyModule)) return _DaktNotSupportedOnAdapter();
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Starting Admin Queue test");
    VEK_STATUS result = VEK_SUCCESS;
    // The queue is closed first so that the test opens it from a known state, and closed again
    // after the version read because LoopbackPhase opens its own.
    VekShutdownAdminQ(handle);
    VekInitializeAdminQ(handle, 2);
    const int32_t version = _VekToskDaktReadFirmwareVersion(handle);
    VekShutdownAdminQ(handle);
    // The value is used as a status despite its name: 0 is success, and anything else skips both
    // loopback phases.
    if (version != 0) {
        VekMaskedDebugPrint(kMaskTest, "ERROR: Reading FW version failed");
        result = kAdminQueueFailed;
    }
    // Phase 1 sends 2 commands and phase 2 sends 4; a failed phase 1 keeps phase 2 from starting.
    for (uint32_t phase = 1; phase <= 2 && result == VEK_SUCCESS; ++phase) {
        if (LoopbackPhase(handle, phase, 2 * phase) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest, "ERROR: AQ Loopback phase %d test failed", static_cast<int>(phase));
            result = kAdminQueueFailed;
        }
    }
    // Runs after a failure too, so the adapter is reset once the test has used its admin queue.
    VekResetAdapter(handle);
    return result;
}

// ---------------------------------------------------------------- external PHY

VEK_STATUS _DaktToskQsmTemperatureThresholdTest(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_forty_nvmtests;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // A PHY the firmware will not hand over cannot show its alarm: that is
    // no pass.
    if (VekAcquirePhyInterfaceOwnership(handle) != VEK_SUCCESS) {
        VekReleasePhyInterfaceOwnership(handle);
        return AlarmFailed();
    }
    // The chain below has one path to success: the alarm rises with a lowered threshold, clears on
    // being read, and stays clear once the old threshold is back.
    VEK_STATUS result = AlarmFailed();
    int8_t temperature = 0;
    int8_t threshold = 0;
    if (_VekToskDaktGetPhyTemperature(handle, &temperature) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskError, "Can't read PHYs temperature.\n");
    } else if (_VekToskDaktGetPhyTemperatureThreshold(handle, &threshold) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskError, "Can't read PHYs temperature threshold.\n");
    } else {
        bool restored = false;
        // Worked out as int and then limited: 45 gives 25, but -120 gives -140, which would wrap
        // to 116 as int8_t and put the threshold above the temperature.
        const int lowered = temperature - kThresholdBelow;
        const auto below = static_cast<int8_t>(lowered < -128 ? -128 : lowered);
        uint16_t alarm = 0;
        if (_VekToskDaktSetPhyTemperatureThreshold(handle, below) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskError, "Can't write PHYs temperature threshold for test.\n");
        } else {
            VekDelayMilliseconds(500);
            _VekToskDaktGetPhyTemperature(handle, &temperature);
            // The first read must find the bit set and the second, right after it, must find it
            // clear, so the order of the two is part of the test.
            if (!ReadAlarm(handle, &alarm)) {
            } else if ((alarm & kAlarmBit) == 0) {
                VekMaskedDebugPrint(kMaskAlarm,
                                    "Alarm bit is not set in control register, despite that Temperature threshold is "
                                    "below curent temperature reading\n");
            } else if (!ReadAlarm(handle, &alarm)) {
            } else if ((alarm & kAlarmBit) != 0) {
                VekMaskedDebugPrint(kMaskAlarm,
                                    "Alarm bit is not cleared in control register, despite that it was cleared and "
                                    "should be ceared on read\n");
            } else {
                // Set before the write, so it means that the restore was tried; the fallback below
                // then does not write a second time.
                restored = true;
                if (_VekToskDaktSetPhyTemperatureThreshold(handle, threshold) != VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMaskError, "Can't restore PHYs temperature threshold.\n");
                } else {
                    VekDelayMilliseconds(500);
                    if (!ReadAlarm(handle, &alarm)) {
                    } else if ((alarm & kAlarmBit) != 0) {
                        VekMaskedDebugPrint(kMaskAlarm,
                                            "Alarm bit should go back to normal state, instead of that is "
                                            "sillsignalize temperature alarm.\n");
                    } else {
                        result = VEK_SUCCESS;
                    }
                }
            }
        }
        // Covers the paths that left before the restore, so the lowered threshold does not stay
        // behind. A failure is just logged, as the result is already a failure on these paths.
        if (!restored && _VekToskDaktSetPhyTemperatureThreshold(handle, threshold) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskError, "Can't restore PHYs temperature threshold.\n");
        }
    }
    VekReleasePhyInterfaceOwnership(handle);
    return result;
}

VEK_STATUS _DaktToskGetCableQualityAq(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    using namespace dakt_forty_nvmtests;
    if (node == nullptr || quality == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering function _DaktToskGetCableQualityAq ...");
    if (VekAcquirePhyInterfaceOwnership(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Can't disable FW link management for Cable Test!\n");
        VekReleasePhyInterfaceOwnership(handle);
        return CableFailure();
    }
    VEK_STATUS result = VEK_SUCCESS;
    uint32_t distances[4] = {};
    uint8_t good = 0;
    uint16_t codes = 0;
    // Three outcomes follow: no measurement is a failure, a good channel clears the whole record,
    // and anything else is decoded pair by pair from the result register.
    if (_DaktGetCableQualityAq(node, distances, &good) != 1) {
        result = CableFailure();
    } else if (good == 1) {
        VekMaskedDebugPrint(kMaskTest, "Final Result: Channel Good\n");
        std::memset(record, 0, sizeof(*record));
        *quality = DAKT_CABLE_QUALITY_GOOD;
    } else if (VekReadPhyRegister16Ex(handle, kTdrDevice, kTdrResult, &codes) != VEK_SUCCESS) {
        result = CableFailure();
    } else {
        uint32_t fault_distance = kNoFaultYet;
        uint32_t faulty = 0;
        bool open_or_short = false;
        for (uint32_t pair = 0; pair < 4 && result == VEK_SUCCESS; ++pair) {
            // Each pair has four bits, of which the lower three are the code. With codes = 0x0040,
            // pair 1 has code 4 and gets PairStatus 1, and the other pairs have code 0.
            const uint32_t code = (codes >> (4 * pair)) & 7;
            // The distance entries follow the result word's pairs.
            const uint32_t distance = distances[pair];
            DAKT_CABLE_PAIR& fields = record->Pair[pair];
            if (code == 4 || code == 7) {
                fields.PairStatus = code == 4 ? 1 : 2;
                fields.PairDistance = distance;
                // The record keeps the nearest fault: with 30 on pair 0 and 12 on pair 2 it ends
                // at 12. On equal distances the earlier pair stays.
                if (distance < fault_distance) {
                    fault_distance = distance;
                    record->FaultType = fields.PairStatus;
                    record->FaultDistance = distance;
                    *quality = 0;
                }
                open_or_short = true;
                ++faulty;
            } else if (code >= 1 && code <= 3) {
                fields.PairStatus = 3;
                fields.PairDistance = distance;
                // Codes 1 to 3 end the decoding as a failure, with a count of 1, if no earlier
                // pair had code 4 or 7. Otherwise the pair is marked with status 3 but neither
                // counted nor allowed to replace the fault already recorded.
                if (!open_or_short) {
                    record->FaultType = 3;
                    record->FaultDistance = distance;
                    record->FaultyPairCount = ++faulty;
                    *quality = 0;
                    result = CableFailure();
                }
            } else {
                // Codes 0, 5 and 6 come here and are written as no fault, so old values of the
                // caller's record do not remain in this pair.
                fields.PairStatus = 0;
                fields.PairDistance = 0;
            }
        }
        if (result == VEK_SUCCESS) {
            // All four pairs can turn out clear although the channel was not reported good; the
            // cable is then called good as well.
            if (faulty == 0) {
                record->FaultType = 0;
                record->FaultDistance = 0;
                *quality = DAKT_CABLE_QUALITY_GOOD;
            }
            record->FaultyPairCount = faulty;
        }
    }
    // Reached by each path after the ownership was granted, which is why the failures above set
    // result instead of returning.
    VekReleasePhyInterfaceOwnership(handle);
    return result;
}

}  // extern "C"
