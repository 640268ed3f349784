// The 40-gigabit firmware's cloud filters on the main VSI (add 0x025C,
// remove 0x025D): the 64-byte elements as the host sent them. The firmware
// takes the main VSI only and at most kCloudFilterLimit of them; it refuses
// to remove a filter it does not hold.
#include <algorithm>
#include <array>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace cloud_model {
// 64-byte elements in the buffer.
constexpr size_t kCloudElement = 64;
constexpr uint16_t kCloudMainVsi = 512;
constexpr size_t kCloudFilterLimit = 32;

bool CloudElements(adminq::Command& command, std::vector<std::array<uint8_t, 64>>* out) {
    const adminq::Descriptor& desc = command.desc;
    const uint8_t count = desc.Byte(adminq::cloud_filters::kElementCount);
    if (desc.Word(adminq::cloud_filters::kVsiSeid) != kCloudMainVsi || (desc.flags & adminq::kFlagBuffer) == 0 ||
        count == 0 ||
        command.data.size() < count * kCloudElement) {
        return false;
    }
    for (uint8_t i = 0; i < count; ++i) {
        std::array<uint8_t, 64> element{};
        std::copy_n(command.data.begin() + i * kCloudElement, kCloudElement, element.begin());
        out->push_back(element);
    }
    return true;
}
}  // namespace cloud_model

void FortygigabitDevice::AddCloudFilters(adminq::Command& command, adminq::Reply&) {
    std::vector<std::array<uint8_t, 64>> added;
    if (!cloud_model::CloudElements(command, &added)) {
        command.desc.retval = kRcInvalid;
        return;
    }
    if (cloud_filters.size() + added.size() > cloud_model::kCloudFilterLimit) {
        command.desc.retval = kRcNoMemory;
        return;
    }
    cloud_filters.insert(cloud_filters.end(), added.begin(), added.end());
}

void FortygigabitDevice::RemoveCloudFilters(adminq::Command& command, adminq::Reply&) {
    ++cloud_removes;
    std::vector<std::array<uint8_t, 64>> removed;
    if (!cloud_model::CloudElements(command, &removed)) {
        command.desc.retval = kRcInvalid;
        return;
    }
    bool missing = false;
    for (const auto& element : removed) {
        auto found = std::find(cloud_filters.begin(), cloud_filters.end(), element);
        if (found == cloud_filters.end()) {
            missing = true;
            continue;
        }
        cloud_filters.erase(found);
    }
    if (missing) command.desc.retval = adminq::kRcNoEntry;
}

}  // namespace sim::fortygigabit
