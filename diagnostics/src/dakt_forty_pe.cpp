// The 40-gigabit protocol-engine tests: the basic test brings the engine up
// on VSI 0, adds one ARP cache entry with the adapter's MAC address, deletes
// it again and takes the engine down; the iWARP loopback test builds two
// endpoints on the adapter, sends five random 1024-byte payloads from the
// first to the second and checks that each arrived unchanged. Whatever step
// fails, both tests take down what they built before answering, so a failed
// run leaves nothing up.
#include <cstdint>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_forty.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_tosk_dakt.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/tosk_d"

namespace {

constexpr VEK_STATUS kFortyPeNoHandle = 0xC86A2001u;
constexpr VEK_DEBUG_PRINT_MASK kFortyPeProgress = 0x10000u;
// The engine's failure lines go under the engine's own categories.
constexpr VEK_DEBUG_PRINT_MASK kFortyPeFailure = 0x2000200u;

// 0xC86B6009, with its text.
VEK_STATUS FortyPeFailedStatus() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x6009, "VEK could not initialize adapter");
}

VEK_STATUS FortyPeFailed(const char* message) {
    VekMaskedDebugPrint(kFortyPeFailure, "%s", message);
    return FortyPeFailedStatus();
}

constexpr uint32_t kFortyPeBuffers = 5;
constexpr uint32_t kFortyPeBufferBytes = 1024;
constexpr uint32_t kFortyPePolls = 100;
constexpr uint32_t kFortyPePollWaitUs = 100;
constexpr uint32_t kFortyPeRandomPayload = 1;

// Copies out of DMA memory: a plain copy while it is mapped into this
// process, the kernel module's copy while mapping is off.
void FortyPeCopyFromDma(void* destination, const void* dma, uint32_t length) {
    if (Global_OsVariables.MappingToUserSpaceDisabled) {
        VekKtoUMemcpy(destination, dma, length);
    } else {
        VekKtoKMemcpy(destination, dma, length);
    }
}

// Polls an endpoint until a completion comes, a bounded number of times.
VEK_STATUS FortyPePoll(VEK_TOSK_IWARP_RESOURCES* endpoint, void* completion) {
    for (uint32_t i = 0; i < kFortyPePolls; ++i) {
        if (_VekToskGetWorkQueueCompletion(endpoint, completion) == VEK_SUCCESS) return VEK_SUCCESS;
        VekDelayMicroseconds(kFortyPePollWaitUs);
    }
    return FortyPeFailedStatus();
}

// Everything the loopback test builds, taken down in reverse order on every
// path.
struct FortyPeLoopback {
    VEK_ADAPTER_HANDLE handle = nullptr;
    bool engine = false;
    VEK_TOSK_IWARP_RESOURCES* endpoint[2] = {};
    bool built[2] = {};
    VEK_TOSK_PE_MEMORY_REGION send[kFortyPeBuffers] = {};
    VEK_TOSK_PE_MEMORY_REGION receive[kFortyPeBuffers] = {};
    uint8_t* payload[kFortyPeBuffers] = {};

    ~FortyPeLoopback() {
        for (uint32_t k = 0; k < kFortyPeBuffers; ++k) {
            if (receive[k].address != nullptr) (void)_VekToskFreePeSteeringTag(handle, &receive[k]);
            if (send[k].address != nullptr) (void)_VekToskFreePeSteeringTag(handle, &send[k]);
            if (payload[k] != nullptr) VEK_FREE(payload[k]);
        }
        for (int e = 1; e >= 0; --e) {
            if (built[e] && _VekToskFreeIwarpResources(handle, endpoint[e]) != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFortyPeFailure, "Failed to free iWARP resources for queue #%d\n", e + 1);
            }
            _VekToskFreeIwarpResourceRecord(endpoint[e]);
        }
        if (engine && _VekToskReleaseProtocolEngine(handle) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFortyPeFailure, "Failed to free PE\n");
        }
    }
};

VEK_STATUS FortyPeExchange(DAKT_ADAPTER_NODE* node, FortyPeLoopback& run) {
    uint8_t* station = DaktGetStationAddress(node);
    if (VekReadAdapterMacAddress(run.handle, station) != VEK_SUCCESS) return FortyPeFailed("Failed to read MAC address\n");
    if (_VekToskInitializeProtocolEngine(run.handle, 0, 1) != VEK_SUCCESS) {
        run.engine = true;  // what the failed bring-up left is taken down
        return FortyPeFailed("Failed to initialize PE: Protocol Engine is disabled\n");
    }
    run.engine = true;
    for (uint32_t e = 0; e < 2; ++e) {
        VEK_TOSK_IWARP_REQUEST request = {};
        request.mac_address = station;
        request.arp_index = static_cast<uint16_t>(e + 1);
        request.local_ipv4 = 0xC0A80101u + e;
        request.peer_ipv4 = 0xC0A80102u - e;
        request.local_port = 1234;
        request.peer_port = 1234;
        request.qp_id = e + 1;
        request.cq_id = e + 1;
        run.endpoint[e] = _VekToskAllocateIwarpResourceRecord();
        if (run.endpoint[e] == nullptr) return FortyPeFailedStatus();
        run.built[e] = true;  // removal takes back exactly what its marks show
        if (_VekToskInitializeIwarpResources(run.handle, &request, run.endpoint[e]) != VEK_SUCCESS) {
            return FortyPeFailed(e == 0 ? "Failed to allocate iWARP resources for queue #1\n"
                                        : "Failed to allocate iWARP resources for queue #2\n");
        }
    }
    void* domain = _VekToskIwarpProtectionDomain(run.endpoint[0]);
    for (uint32_t k = 0; k < kFortyPeBuffers; ++k) {
        run.payload[k] = static_cast<uint8_t*>(VEK_ALLOCATE(kFortyPeBufferBytes));
        if (run.payload[k] == nullptr) return FortyPeFailedStatus();
        // Each region its own steering tag: 1-5 send, 6-10 receive.
        if (_VekToskRegisterPeSteeringTag(run.handle, domain, k + 1, kFortyPeBufferBytes, 0, &run.send[k]) !=
            VEK_SUCCESS) {
            return FortyPeFailed("Failed to allocate STag resources for queue #1\n");
        }
        _DaktGeneratePayload(node, kFortyPeRandomPayload, run.payload[k], kFortyPeBufferBytes, nullptr, 0);
        VekCopyToDma(run.send[k].address, run.payload[k], kFortyPeBufferBytes);
    }
    for (uint32_t k = 0; k < kFortyPeBuffers; ++k) {
        if (_VekToskRegisterPeSteeringTag(run.handle, domain, kFortyPeBuffers + k + 1, kFortyPeBufferBytes, 0,
                                          &run.receive[k]) != VEK_SUCCESS) {
            return FortyPeFailed("Failed to allocate STag resources for queue #1\n");
        }
    }
    for (uint32_t k = 0; k < kFortyPeBuffers; ++k) {
        if (_VekToskPostWorkRequestToIwarpReceiveQueue(&run.receive[k], run.endpoint[1], k, 0) != VEK_SUCCESS) {
            return FortyPeFailed("Failed to post a receive on queue #2\n");
        }
    }
    uint8_t completion[VEK_TOSK_PE_COMPLETION_BYTES] = {};
    for (uint32_t k = 0; k < kFortyPeBuffers; ++k) {
        uint64_t wr_id = 0;
        uint32_t status = 1;
        if (_VekToskPostWorkRequestToIwarpSendQueue(&run.send[k], run.endpoint[0], k, 0) != VEK_SUCCESS ||
            FortyPePoll(run.endpoint[0], completion) != VEK_SUCCESS) {
            return FortyPeFailed("Failed to send on queue #1\n");
        }
        _VekToskIwarpCompletionFields(completion, &wr_id, nullptr, &status);
        if (wr_id != k || status != 0) return FortyPeFailed("Failed to send on queue #1\n");
    }
    uint8_t* arrived = static_cast<uint8_t*>(VEK_ALLOCATE(kFortyPeBufferBytes));
    if (arrived == nullptr) return FortyPeFailedStatus();
    VEK_STATUS verdict = VEK_SUCCESS;
    for (uint32_t k = 0; k < kFortyPeBuffers && verdict == VEK_SUCCESS; ++k) {
        uint64_t wr_id = 0;
        uint32_t bytes = 0;
        uint32_t status = 1;
        if (FortyPePoll(run.endpoint[1], completion) != VEK_SUCCESS) {
            verdict = FortyPeFailed("Failed to receive on queue #2\n");
            break;
        }
        _VekToskIwarpCompletionFields(completion, &wr_id, &bytes, &status);
        std::memset(arrived, 0xA5, kFortyPeBufferBytes);
        FortyPeCopyFromDma(arrived, run.receive[k].address, kFortyPeBufferBytes);
        if (wr_id != k || status != 0 || bytes != kFortyPeBufferBytes ||
            std::memcmp(arrived, run.payload[k], kFortyPeBufferBytes) != 0) {
            verdict = FortyPeFailed("Received data differs from the data sent\n");
        }
    }
    VEK_FREE(arrived);
    return verdict;
}

}  // namespace

extern "C" {

VEK_STATUS _DaktToskPreconfiguredPeBasicTest(DAKT_ADAPTER_NODE* node) {
    VekMaskedDebugPrint(kFortyPeProgress, "Entering %s\n", __func__);
    VEK_ADAPTER_HANDLE handle = node != nullptr ? DaktGetAdapterHandle(node) : nullptr;
    if (handle == nullptr) return kFortyPeNoHandle;
    if (_VekToskInitializeProtocolEngine(handle, 0, 1) != VEK_SUCCESS) {
        const VEK_STATUS status = FortyPeFailed("Failed to initialize PE: Protocol Engine is disabled\n");
        (void)_VekToskReleaseProtocolEngine(handle);
        return status;
    }
    uint8_t* station = DaktGetStationAddress(node);
    VEK_STATUS status = VEK_SUCCESS;
    if (VekReadAdapterMacAddress(handle, station) != VEK_SUCCESS) {
        status = FortyPeFailed("Failed to read MAC address\n");
    } else if (_VekToskManagePeArpTable(handle, station, 0) != VEK_SUCCESS) {
        status = FortyPeFailed("Failed to initialize PE: Protocol Engine is disabled\n");
    } else if (_VekToskManagePeArpTable(handle, nullptr, 0) != VEK_SUCCESS) {
        status = FortyPeFailed("Manage ARP Table failed to remove entry\n");
    }
    if (_VekToskReleaseProtocolEngine(handle) != VEK_SUCCESS) status = FortyPeFailed("Failed to free PE\n");
    return status;
}

VEK_STATUS _DaktToskPreconfiguredIwarpLoopbackTest(DAKT_ADAPTER_NODE* node) {
    VekMaskedDebugPrint(kFortyPeProgress, "Entering %s\n", __func__);
    VEK_ADAPTER_HANDLE handle = node != nullptr ? DaktGetAdapterHandle(node) : nullptr;
    if (handle == nullptr) return kFortyPeNoHandle;
    if (!_DaktNodeOpenForModule(node, kFortyModule)) return _DaktNotSupportedOnAdapter();
    FortyPeLoopback run;
    run.handle = handle;
    return FortyPeExchange(node, run);
}

}  // extern "C"
