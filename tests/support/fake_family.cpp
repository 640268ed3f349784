#include "fake_family.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace testing_support {

namespace {

// An empty pointer means the index still holds its real family; installing and removing both
// decide by that.
std::unique_ptr<FakeFamily> g_families[VEK_MODULE_COUNT];
// The families a fake stands in for, put back by RemoveFakeFamily.
VEK_MODULE_INTERFACE g_real_interfaces[VEK_MODULE_COUNT];

// The kind byte's index is counted from 4 bytes before Extended, hence the subtraction.
bool IsVirtualFunction(const VEK_DEVICE_LOCATION* location) {
    return location->Extended[VEK_LOCATION_KIND_BYTE - 4] == VEK_LOCATION_KIND_VIRTUAL_FUNCTION;
}

// All five fields must agree, the revision included; no value acts as a wildcard.
bool SameIds(const VEK_DEVICE_IDS& a, const VEK_DEVICE_IDS& b) {
    return a.VendorId == b.VendorId && a.DeviceId == b.DeviceId && a.SubsystemVendorId == b.SubsystemVendorId &&
           a.SubsystemId == b.SubsystemId && a.RevisionId == b.RevisionId;
}

VEK_STATUS CopyBranding(const std::string& text, char* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    // The capacity has to be read first, because the next statement overwrites it with the text's
    // length.
    const uint32_t size = *length;
    *length = static_cast<uint32_t>(text.size());
    // The reported length leaves out the terminator, so a text of 5 characters needs a buffer of
    // 6. With a size of 5 the caller gets 4 characters, a terminator and VEK_NOT_ENOUGH_SPACE.
    if (size <= text.size()) {
        // As the families do: cut to the buffer and terminated.
        if (size > 0) {
            std::memcpy(buffer, text.c_str(), size - 1);
            buffer[size - 1] = '\0';
        }
        return VEK_NOT_ENOUGH_SPACE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return VEK_SUCCESS;
}

// One set of entry functions per module index, each serving that index's fake.
template <uint32_t N>
struct Entries {
    // Dereferences without a check, so these functions may run only while a fake is installed at
    // index N.
    static FakeFamily& F() { return *g_families[N]; }
    static uint32_t GetApiVersion() {
        F().calls.push_back("GetApiVersion");
        return 1;
    }
    static uint32_t GetModuleSignature() {
        F().calls.push_back("GetModuleSignature");
        return F().signature;
    }
    static VEK_STATUS ModuleGlobalHook() {
        F().calls.push_back("ModuleGlobalHook");
        return VEK_SUCCESS;
    }
    // Answers for whatever location it is given, without asking Claims; the IDs and resources in
    // the record stay zero.
    static VEK_STATUS GetVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
        F().calls.push_back("GetVirtualDeviceInformation");
        std::memset(device, 0, sizeof(*device));
        device->Signature = VEK_DEVICE_SIGNATURE;
        device->Location = location;
        return VEK_SUCCESS;
    }
    static BOOLEAN IsSpecialDevice(const VEK_DEVICE_LOCATION*) {
        F().calls.push_back("IsSpecialDevice");
        return F().special ? TRUE : FALSE;
    }
    static VEK_STATUS GetBrandingStringByIds(const VEK_DEVICE_IDS*, char* buffer, uint32_t* length) {
        F().calls.push_back("GetBrandingStringByIds");
        return CopyBranding(F().branding, buffer, length);
    }
    // The type is stored even when mac_type_status is a failure, so the caller then receives both.
    static VEK_STATUS GetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
        F().calls.push_back("GetMacTypeByLocation");
        *mac_type = F().mac_type;
        return F().mac_type_status;
    }
    static BOOLEAN IsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
        F().calls.push_back("IsDeviceSupportedByIds");
        for (const VEK_DEVICE_IDS& claimed : F().claimed_ids) {
            if (SameIds(claimed, *ids)) return TRUE;
        }
        return FALSE;
    }
    static BOOLEAN IsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
        F().calls.push_back("IsDeviceSupportedByLocation");
        return F().Claims(location) ? TRUE : FALSE;
    }
    static VEK_STATUS GetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer,
                                                  uint32_t* length) {
        F().calls.push_back("GetBrandingStringByLocation");
        // Checked before CopyBranding runs, so for an unclaimed device the buffer and length stay
        // as the caller left them.
        if (!F().Claims(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
        return CopyBranding(F().branding_of ? F().branding_of(location) : F().branding, buffer, length);
    }
    static VEK_STATUS GetCtsSiaHeaderInfo(VEK_ADAPTER_HANDLE, uint32_t kind, uint32_t* word0, uint32_t* word1,
                                          uint32_t* shift1, uint32_t* shift2, uint32_t* shift3) {
        auto found = F().switch_tags.find(kind);
        // A kind the test did not register yields five zeros and still VEK_SUCCESS.
        FakeFamily::SwitchTagWords words =
            found != F().switch_tags.end() ? found->second : FakeFamily::SwitchTagWords{0, 0, 0, 0, 0};
        uint32_t* outputs[5] = {word0, word1, shift1, shift2, shift3};
        const uint32_t values[5] = {words.word0, words.word1, words.shift1, words.shift2, words.shift3};
        for (int i = 0; i < 5; ++i) {
            // Each output is optional: a null pointer skips that word only.
            if (outputs[i] != nullptr) *outputs[i] = values[i];
        }
        return VEK_SUCCESS;
    }
    static VEK_STATUS UpdateSiaHeaderInfo(VEK_ADAPTER_HANDLE, uint32_t word0, uint32_t word1) {
        F().sia_updates.emplace_back(word0, word1);
        return VEK_SUCCESS;
    }
    static VEK_STATUS EnableDoubleVlanTag(VEK_ADAPTER_HANDLE, BOOLEAN enable) {
        F().double_vlan.push_back(enable != FALSE);
        return VEK_SUCCESS;
    }
    // As a family does: its private block, its slots and its MAC type go into
    // the structure the caller's handle variable already names.
    static VEK_STATUS InitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                                  VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
        FakeFamily& family = F();
        // The call and its arguments are recorded before either refusal below, so a test can
        // inspect them after a failed open too. Both handle and device are dereferenced here and
        // must not be null.
        family.calls.push_back("InitializeAdapterByLocation");
        family.last_init_flags = init_flags;
        family.handle_at_init = *handle;
        family.device_at_init = *device;
        // The claim is tested first: an unclaimed device gets VEK_WRONG_MODULE_FOR_DEVICE even
        // when the test has set initialize_status to another failure.
        if (!family.Claims(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
        if (family.initialize_status != VEK_SUCCESS) return family.initialize_status;
        VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(*handle);
        adapter->MacType = family.mac_type;
        if (family.serve_switch_tags) {
            adapter->Functions.GetCtsSiaHeaderInfo = GetCtsSiaHeaderInfo;
            adapter->Functions.UpdateSiaHeaderInfo = UpdateSiaHeaderInfo;
            adapter->Functions.EnableDoubleVlanTag = EnableDoubleVlanTag;
        }
        // Runs last, so the test's function can replace the MAC type and slots set above.
        if (family.fill) family.fill(adapter);
        return VEK_SUCCESS;
    }
    static VEK_MODULE_INTERFACE Interface() {
        // The initializer is positional, so this order must follow the member order of
        // VEK_MODULE_INTERFACE.
        return {GetApiVersion,          GetModuleSignature,   ModuleGlobalHook,       GetVirtualDeviceInformation,
                IsSpecialDevice,        GetBrandingStringByIds, GetMacTypeByLocation, IsDeviceSupportedByIds,
                IsDeviceSupportedByLocation, GetBrandingStringByLocation, InitializeAdapterByLocation};
    }
};

// Turns a run-time index into a compile-time one: the pack expands to one interface per index, and
// the array is then indexed by module, which must be below VEK_MODULE_COUNT.
template <uint32_t... N>
VEK_MODULE_INTERFACE InterfaceOf(uint32_t module, std::integer_sequence<uint32_t, N...>) {
    VEK_MODULE_INTERFACE interfaces[] = {Entries<N>::Interface()...};
    return interfaces[module];
}

}  // namespace

// Virtual functions are decided by the flag alone and never reach the claimed list, so listing
// such a location there has no effect.
bool FakeFamily::Claims(const VEK_DEVICE_LOCATION* location) const {
    if (location == nullptr) return false;
    if (IsVirtualFunction(location)) return claim_virtual_functions;
    return std::any_of(claimed.begin(), claimed.end(), [location](const VEK_DEVICE_LOCATION& claim) {
        return claim.Bus == location->Bus && claim.DeviceFunction == location->DeviceFunction &&
               claim.Segment == location->Segment;
    });
}

// Matches the recorded name exactly. The three switch-tag functions add nothing to calls, so they
// count as 0 here.
int FakeFamily::Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

FakeFamily& InstallFakeFamily(uint32_t module) {
    // Saved only on the first install. On a second one the table already holds the fake's entry,
    // and saving that would lose the real family.
    if (g_families[module] == nullptr) g_real_interfaces[module] = Global_VekModuleInterfaces[module];
    // Installing again starts from a fresh object and destroys the previous one, so references
    // from the earlier install become invalid.
    g_families[module] = std::make_unique<FakeFamily>();
    g_families[module]->module = module;
    g_families[module]->signature = Global_VekModuleSignatures[module];
    Global_VekModuleInterfaces[module] =
        InterfaceOf(module, std::make_integer_sequence<uint32_t, VEK_MODULE_COUNT>());
    return *g_families[module];
}

void RemoveFakeFamily(uint32_t module) {
    if (g_families[module] == nullptr) return;
    // The real entry goes back before the object is destroyed, so the table never names functions
    // whose object is gone.
    Global_VekModuleInterfaces[module] = g_real_interfaces[module];
    g_families[module].reset();
}

}  // namespace testing_support
