// Platform services over Linux: start-up and exit, time, timers, locks, the
// thread shim, port I/O, shell helpers, bounded copies and the kernel-module
// connection with its request records.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "vek_base.h"

#define VEK_OS_TABLE_ENTRIES 50000
#define VEK_MAX_CONTIGUOUS_ALLOCATION 0x20000u

// One mapping of a physical range through the memory device.
struct VEK_MAPPING_ENTRY {
    uintptr_t InUse;
    uintptr_t Address;      // handed to the caller: base + offset within the page
    uintptr_t MappingBase;  // page-aligned address the mapping call returned
    uint32_t PhysicalLow;
    uint32_t PhysicalHigh;
    uintptr_t PageSize;
    uintptr_t MappedLength;  // offset within the page + requested size
};

struct VEK_NON_PAGED_ENTRY {
    uintptr_t InUse;
    uintptr_t KernelAddress;
    uintptr_t UserAddress;
};

struct VEK_DEVICE_DMA_ENTRY {
    uintptr_t InUse;
    uintptr_t UserAddress;
    uintptr_t KernelAddress;
    uint32_t PhysicalLow;
    uint32_t PhysicalHigh;
    uintptr_t Size;
};

typedef void (*VEK_TIMER_CALLBACK)(void* context);

struct VEK_TIMER_SLOT {
    VEK_TIMER_CALLBACK Callback;
    uint32_t TimerId;
    long IntervalSeconds;
    long IntervalMicroseconds;
    long FirstExpirySeconds;
    long FirstExpiryMicroseconds;
    void* Context;
};

struct VEK_OS_VARIABLES {
    BOOLEAN KernelDriverMode;
    BOOLEAN MappingToUserSpaceDisabled;
    int32_t KwDriverDescriptor;      // the open "/dev/vek"; -1 while not connected
    int32_t MemoryDeviceDescriptor;  // "/dev/mem", or the module's descriptor when it can map
    VEK_MAPPING_ENTRY Mappings[VEK_OS_TABLE_ENTRIES];
    VEK_TIMER_SLOT Timers[2];
    VEK_NON_PAGED_ENTRY NonPaged[VEK_OS_TABLE_ENTRIES];
    VEK_DEVICE_DMA_ENTRY DeviceDma[VEK_OS_TABLE_ENTRIES];
};

typedef void (*VEK_THREAD_FUNCTION)(void* context);

struct VEK_THREAD {
    uint32_t Reserved;
    void* Context;
    VEK_THREAD_FUNCTION Function;
    BOOLEAN Running;
};

typedef pthread_mutex_t VEK_MUTEX;

// A device's place on the bus: bus, device (bits 0-4) and function (bits 5-7),
// reserved, segment, then the extended form's words.
struct VEK_DEVICE_LOCATION {
    uint8_t Bus;
    uint8_t DeviceFunction;
    uint8_t Reserved;
    uint8_t Segment;
    uint8_t Extended[12];
};
static_assert(sizeof(VEK_DEVICE_LOCATION) == 16, "locations travel as four 32-bit words");

// One resource as the module reports it for a device.
struct VEK_KW_RESOURCE {
    uint32_t Type;
    uint32_t AddressLow;
    uint32_t AddressHigh;
};

// The kernel-module request record. Its layout is what the module reads.
#define VEK_IOCTL_PAYLOAD_SIZE 4088
struct VEK_IOCTL_REQUEST {
    uint32_t FunctionId;
    uint32_t Reserved;
    uint32_t PayloadSize;
    uint8_t Payload[VEK_IOCTL_PAYLOAD_SIZE];
};
static_assert(sizeof(VEK_IOCTL_REQUEST) == 4100, "the module reads a 4100-byte record");

#define VEK_IOCTL_GENERAL 0x801u
#define VEK_IOCTL_PCI_CONFIG 0x802u
#define VEK_IOCTL_INTERRUPTS 0x803u
#define VEK_IOCTL_DEVICE 0x804u

// Function ids of the requests, by command.
enum VEK_KW_FUNCTION : uint32_t {
    // VEK_IOCTL_GENERAL
    VEK_KW_READ_PORT8 = 1,
    VEK_KW_READ_PORT16 = 2,
    VEK_KW_READ_PORT32 = 3,
    VEK_KW_WRITE_PORT8 = 7,
    VEK_KW_WRITE_PORT16 = 8,
    VEK_KW_WRITE_PORT32 = 9,
    VEK_KW_READ_REGISTER8 = 13,
    VEK_KW_READ_REGISTER16 = 14,
    VEK_KW_READ_REGISTER32 = 15,
    VEK_KW_WRITE_REGISTER8 = 19,
    VEK_KW_WRITE_REGISTER16 = 20,
    VEK_KW_WRITE_REGISTER32 = 21,
    VEK_KW_MAP_ADDRESS = 25,
    VEK_KW_UNMAP_ADDRESS = 26,
    VEK_KW_DELAY_MICROSECONDS = 36,
    VEK_KW_PHYSICAL_ADDRESS = 37,
    VEK_KW_ALLOCATE_NON_PAGED = 38,
    VEK_KW_FREE_NON_PAGED = 39,
    VEK_KW_FORWARD_40 = 40,
    VEK_KW_FORWARD_41 = 41,
    VEK_KW_FORWARD_42 = 42,
    VEK_KW_MEMSET = 48,
    VEK_KW_COPY_KERNEL_TO_USER = 49,
    VEK_KW_COPY_KERNEL_TO_KERNEL = 50,
    VEK_KW_COPY_USER_TO_KERNEL = 51,
    VEK_KW_LOG_SWITCH = 54,
    // VEK_IOCTL_PCI_CONFIG
    VEK_KW_READ_CONFIG_DWORD = 4,
    VEK_KW_WRITE_CONFIG_DWORD = 5,
    VEK_KW_WRITE_CONFIG_MASKED = 6,
    // VEK_IOCTL_INTERRUPTS
    VEK_KW_INTERRUPT_DETECTION_START = 1,
    VEK_KW_INTERRUPT_DETECTION_STOP = 3,
    // VEK_IOCTL_DEVICE
    VEK_KW_IS_DEVICE_IN_USE = 1,
    VEK_KW_MARK_DEVICE_IN_USE = 2,
    VEK_KW_REQUEST_MEMORY_REGIONS = 3,
    VEK_KW_RELEASE_MEMORY_REGIONS = 4,
    VEK_KW_GET_REFERENCE_COUNTER = 5,
    VEK_KW_INCREMENT_REFERENCE_COUNTER = 6,
    VEK_KW_DECREMENT_REFERENCE_COUNTER = 7,
    VEK_KW_GET_MEMORY_REGIONS = 8,
    VEK_KW_GET_VERSION = 9,
    VEK_KW_ALLOCATE_DEVICE_DMA = 10,
    VEK_KW_FREE_DEVICE_DMA = 11,
    VEK_KW_READ_EXTENDED_CONFIG8 = 12,
    VEK_KW_WRITE_EXTENDED_CONFIG8 = 13,
    VEK_KW_QUERY_VIRTUALIZATION = 14,
    VEK_KW_QUERY_IOMMU = 15,
};

// The initialisation flags of VekInitializeOsEx, read by bytes.
#define VEK_INIT_SKIP_KW_DRIVER 0x000001u
#define VEK_INIT_DRIVERLESS_FALLBACK 0x000100u
#define VEK_INIT_ANY_KW_DRIVER_VERSION 0x010000u

#define VEK_KW_DRIVER_NAME "kwlinux"
#define VEK_KW_DEVICE_PATH "/dev/vek"
#define VEK_KW_DRIVER_MAJOR_VERSION 1
#define VEK_KW_DRIVER_MINOR_VERSION 2

extern "C" {

extern VEK_OS_VARIABLES Global_OsVariables;

// Start and stop.
VEK_STATUS VekInitializeOsEx(uint32_t flags);
VEK_STATUS VekInitializeOs();
VEK_STATUS VekExitOs();
VEK_STATUS VekInitializeKwDriverMode(BOOLEAN any_version);
VEK_STATUS VekInitializeDriverlessMode();
VEK_STATUS _VekOsSpecInitializeKwDriverConnection(BOOLEAN any_version);
VEK_STATUS VekIsVirtualMachine(BOOLEAN* is_virtual);
VEK_STATUS _VekOsSpecInitializeShared();
VEK_STATUS _VekOsSpecConnectMemoryDevice();
VEK_STATUS _VekOsSpecDisconnectMemoryDevice();
void _VekOsSpecClearGlobals();
// Zeroes the mapping, non-paged and device DMA tables of Global_OsVariables.
void _VekOsSpecClearMemoryTables();
BOOLEAN _VekOsSpecIsOsSupported(uint32_t* os_type);
VEK_STATUS _VekOsSpecCheckRootAccess();
BOOLEAN _VekOsSpecIsDriverlessMode();
void _VekOsSpecForceDriverlessMode();
BOOLEAN _VekOsSpecIsMappingByKwDriverPossible();
// Descriptors 0, 1 and 2 are made open (on /dev/null) before the library
// opens anything, so that no device file can become standard output.
VEK_STATUS _VekOsSpecEnsureStandardDescriptors();
// The run lock: an exclusive lock on the file NAME in VEK_RUN_LOCK_DIRECTORY,
// a directory only root can make in /run (made here, mode 0700, as /run
// itself where a system has none). The directory and the file are opened
// without following links and must belong to this user and be writable by
// no one else; anything else refuses (VEK_ACCESS_DENIED). One try, no wait:
// a lock another process holds answers VEK_RESOURCE_UNAVAILABLE with
// *holder the process id it wrote into the file (0 when unknown). The
// holder of the lock writes its own process id there.
#define VEK_RUN_LOCK_DIRECTORY "/run/ostrel"
VEK_STATUS _VekOsSpecLockRunFile(const char* name, int32_t* descriptor, uint32_t* holder);
// What was wrong the last time the run lock was refused or found held, as
// "PATH WHAT" (the kind, owner, mode or link at fault, the holder, or the
// error); empty after a lock taken.
void _VekOsSpecRunLockProblem(char* text, uint32_t size);
void _VekOsSpecUnlockRunFile(int32_t descriptor);
// A pause that sleeps (the delays spin, for the short waits of hardware).
void _VekOsSpecSleepMilliseconds(uint32_t milliseconds);

// The terminating signals a process can catch (SIGHUP, SIGINT, SIGQUIT,
// SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR), held over a critical section: one that arrives meanwhile
// waits and takes effect when they are released. SIGALRM is not held: the
// library's own timers use it.
struct VEK_SIGNAL_HOLD {
    sigset_t Previous;
    BOOLEAN Held;
};
void _VekOsSpecHoldTerminatingSignals(VEK_SIGNAL_HOLD* hold);
void _VekOsSpecReleaseTerminatingSignals(VEK_SIGNAL_HOLD* hold);

// Time.
uint64_t VekGetTimeStamp();
void VekDelayMicroseconds(uint32_t microseconds);
void VekDelayMilliseconds(uint32_t milliseconds);
uint64_t VekGetTimeStampsPerMillisecond();
uint64_t VekGetTimeStampsPerMicrosecond();

// Timer.
VEK_STATUS VekRegisterTimerCallback(VEK_TIMER_CALLBACK callback, uint32_t* period_ms, void* context,
                                    uint32_t* timer_id);
VEK_STATUS VekUnregisterTimerCallback(uint32_t timer_id);
void _VekOsSpecBeginTimerCallbackLoop(int signal_number);
void _VekOsSpecDoNothingTimerCallback(int signal_number);

// Locks.
void VekInitializeMutex(VEK_MUTEX* mutex);
void VekDestroyMutex(VEK_MUTEX* mutex);
void VekAcquireMutex(VEK_MUTEX* mutex);
void VekReleaseMutex(VEK_MUTEX* mutex);

// Threads.
VEK_STATUS VekCreateThread(VEK_THREAD_FUNCTION function, void* context, VEK_THREAD* thread);
BOOLEAN VekIsThreadRunning(VEK_THREAD* thread);
VEK_STATUS VekMarkThreadFinished(VEK_THREAD* thread);
void _VekOsSpecThreadEntry(VEK_THREAD* thread);

// Port I/O.
VEK_STATUS VekEnableIoPortAccess(uint16_t base_port);
uint8_t VekReadPort8(uint16_t port);
uint16_t VekReadPort16(uint16_t port);
uint32_t VekReadPort32(uint16_t port);
BOOLEAN VekWritePort8(uint16_t port, uint8_t value);
BOOLEAN VekWritePort16(uint16_t port, uint16_t value);
BOOLEAN VekWritePort32(uint16_t port, uint32_t value);
BOOLEAN VekIsPortIoSupported();

// Shell commands.
VEK_STATUS _VekSilentCommand(const char* command, VEK_STATUS failure_status);
VEK_STATUS _VekScanResponseOfCommand(const char* command, VEK_STATUS failure_status, const char* format, ...)
    __attribute__((format(scanf, 3, 4)));
const char* _VekGetCurrentShell();
VEK_STATUS VekRebootSystem();
VEK_STATUS VekClearScreenCommand();

// Bounded copies and C-library equivalents.
char* VekStringCopySafe(char* destination, size_t destination_size, const char* source, size_t source_length);
char* VekStringConcatenateSafe(char* destination, size_t destination_size, const char* source, size_t count);
void VekMemoryCopySafe(void* destination, size_t destination_size, const void* source, size_t source_size);
void VekMemoryCopy(void* destination, const void* source, size_t length);
int VekPrintStringFormatted(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int VekScanFormattedString(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int VekFileScanFormattedString(FILE* stream, const char* format, ...) __attribute__((format(scanf, 2, 3)));
FILE* VekOpenFile(const char* path, const char* mode);
void VekCloseFile(FILE* stream);
char* VekStringTokenize(char* text, const char* delimiters);
const char* VekGetEnvironmentVariable(const char* name, char* buffer, size_t buffer_size);
FILE* _VekOpenLogFileNoFollow(const char* path);

// Small queries.
uint32_t VekGetNumberOfProcessors();
VEK_STATUS VekGetDebugPrintCapabilities(uint32_t* capabilities);
extern uint32_t Global_VekDebugPrintCapabilities;  // what VekGetDebugPrintCapabilities answers
uint32_t VekGetMaximumContiguousAllocationSize();
uint64_t _VekOsSpecGetEfiAcpi20Address();
VEK_STATUS _VekOsSpecErrnoToStatus(int error_number, VEK_STATUS fallback);

// Kernel-module connection and management.
BOOLEAN VekIsKwDriverConnected();
BOOLEAN _VekIsKwDriverInstalled();
BOOLEAN _VekIsKwDriverLoaded();
VEK_STATUS _VekLoadKwDriver();
VEK_STATUS _VekUnloadKwDriver();
VEK_STATUS _VekReloadKwDriver();
VEK_STATUS _VekConnectKwDriver();
VEK_STATUS _VekDisconnectKwDriver();
VEK_STATUS _VekCreateKwDeviceNode();
VEK_STATUS VekGetDriverVersion(char* version);
BOOLEAN _VekIsKwDriverVersionCorrect();
int32_t _VekGetKwDriverReferenceCounter();
VEK_STATUS _VekIncrementKwDriverReferenceCounter();
VEK_STATUS _VekDecrementKwDriverReferenceCounter();
VEK_STATUS _VekEnableKwDriverLogs();
VEK_STATUS _VekDisableKwDriverLogs();
BOOLEAN _VekOsIsIommuEnabled();
VEK_STATUS _VekShowSystemLog();
int32_t _VekOsIoctlAccessTypeTranslation(uint32_t type, uint8_t* state);
VEK_STATUS _VekOsQueryVirtualization(uint32_t* domain);

// Base drivers.
VEK_STATUS VekGetBaseDriverVersionById(uint32_t id, char* version, uint32_t size);

// Mapped memory, registers and DMA memory. Register addresses are mapped
// addresses, or the module's kernel-side addresses while mapping is off.
BOOLEAN VekIsMappingToUserSpaceEnabled();
void VekDisableMappingToUserSpace();
void VekEnableMappingToUserSpace();
BOOLEAN VekWriteRegister32(volatile void* address, uint32_t value);
BOOLEAN VekWriteRegister16(volatile void* address, uint16_t value);
BOOLEAN VekWriteRegister8(volatile void* address, uint8_t value);
uint32_t VekReadRegister32(volatile void* address);
uint16_t VekReadRegister16(volatile void* address);
uint8_t VekReadRegister8(volatile void* address);
void* VekUtoKMemcpy(void* kernel_destination, const void* source, uint32_t length);
void* VekKtoKMemcpy(void* destination, const void* source, uint32_t length);
void* VekKtoUMemcpy(void* destination, const void* kernel_source, uint32_t length);
void* VekKMemset(void* kernel_buffer, uint32_t value, uint32_t length);
// Copies into a family's DMA memory (rings, buffers): a plain copy while it
// is mapped into this process, the kernel module's copy while mapping is off
// (the module's user-to-kernel copy never reaches a mapping).
inline void* VekCopyToDma(void* dma, const void* source, uint32_t length) {
    return Global_OsVariables.MappingToUserSpaceDisabled ? VekUtoKMemcpy(dma, source, length)
                                                         : VekKtoKMemcpy(dma, source, length);
}
VEK_STATUS VekMmapAddress(void** address, uint64_t physical, uint32_t* size);
VEK_STATUS VekUnmapAddress(void* address, uint64_t physical, uint32_t size);
uint64_t VekGetPhysicalMemoryAddress(void* address);
BOOLEAN _VekOsSpecIsPhysicalPageMappable(uint64_t physical);
void* _VekAllocateMemoryNonPaged(uint32_t size, uint32_t alignment, uint64_t* physical, const char* file, int line);
void _VekFreeMemoryNonPaged(void* address, const char* file, int line);
void* _VekAllocateMemoryNonPagedPci(uint32_t kernel_handle, uint32_t size, uint32_t alignment, uint64_t* physical,
                                    const char* file, int line);
void _VekFreeMemoryNonPagedPci(uint32_t kernel_handle, void* address);
// The kernel-side address of non-paged memory given by its user address (the
// same address while mapping is off); 0 when no allocation has it.
uint32_t _VekOsSpecKernelAddressOfNonPaged(const void* address);

// Sends one request on the connection; answers the ioctl's return value, or -1
// without a connection. The record is prepared by the caller.
int _VekSendKwRequest(uint32_t command, VEK_IOCTL_REQUEST* request);

// The module's requests, one wrapper each. Without a connection none is sent
// and each answers its preset result. Kernel-side addresses are the module's
// 32-bit handles; user-side addresses are pointer-sized fields.
uint32_t _VekKwReadPort(uint16_t port, uint32_t width);
uint8_t _VekKwWritePort(uint16_t port, uint32_t width, uint32_t value);
uint32_t _VekKwReadRegister(uint32_t address, uint32_t width);
uint8_t _VekKwWriteRegister(uint32_t address, uint32_t width, uint32_t value);
VEK_STATUS _VekKwMapAddress(uint64_t physical, uint32_t length, uint32_t* mapped);
VEK_STATUS _VekKwUnmapAddress(uint32_t mapped, uint64_t physical, uint32_t length);
void _VekKwDelayMicroseconds(uint32_t microseconds);
uint64_t _VekKwGetPhysicalAddress(uint32_t kernel_address);
uint32_t _VekKwAllocateNonPaged(uint32_t size, uint32_t alignment, uint64_t* physical);
void _VekKwFreeNonPaged(uint32_t kernel_address);
uint32_t _VekKwMemset(uint32_t value, uint32_t destination, uint32_t length);
void* _VekKwCopyKernelToUser(uint32_t source, void* destination, uint32_t length);
uint32_t _VekKwCopyKernelToKernel(uint32_t source, uint32_t destination, uint32_t length);
uint32_t _VekKwCopyUserToKernel(const void* source, uint32_t destination, uint32_t length);
VEK_STATUS _VekKwForward40(uint32_t argument);
VEK_STATUS _VekKwForward41(uint32_t argument);
VEK_STATUS _VekKwForward42(uint32_t first, uint32_t second, uint32_t third);
VEK_STATUS _VekKwReadConfigDword(const VEK_DEVICE_LOCATION* location, uint32_t index, uint32_t* value);
// The same read for the bus scan's probes (one record reused per thread).
VEK_STATUS _VekKwProbeConfigDword(const VEK_DEVICE_LOCATION* location, uint32_t index, uint32_t* value);
VEK_STATUS _VekKwWriteConfigDword(const VEK_DEVICE_LOCATION* location, uint32_t index, uint32_t value);
VEK_STATUS _VekKwWriteConfigDwordMasked(const VEK_DEVICE_LOCATION* location, uint32_t index, uint8_t byte_enable,
                                        uint32_t value);
VEK_STATUS _VekKwInterruptRequest(uint32_t function, uint32_t kernel_context);
BOOLEAN _VekKwIsDeviceInUse(const VEK_DEVICE_LOCATION* location);
BOOLEAN _VekKwMarkDeviceInUse(const VEK_DEVICE_LOCATION* location, BOOLEAN used);
VEK_STATUS _VekKwPciMemoryRegions(uint32_t function, const VEK_DEVICE_LOCATION* location,
                                  VEK_KW_RESOURCE resources[6], uint32_t* kernel_handle);
VEK_STATUS _VekKwReleasePciMemoryRegions(const VEK_DEVICE_LOCATION* location, uint32_t kernel_handle);
uint32_t _VekOsAllocateDeviceDmaMemory(uint32_t kernel_handle, uint32_t size, uint32_t alignment, uint64_t* physical);
void _VekOsFreeDeviceDmaMemory(uint32_t kernel_handle, uint32_t kernel_address, uint64_t physical, uint32_t size);
VEK_STATUS _VekOsReadExtendedPciConfig8(const VEK_DEVICE_LOCATION* location, uint32_t offset, uint8_t* value);
VEK_STATUS _VekOsWriteExtendedPciConfig8(const VEK_DEVICE_LOCATION* location, uint32_t offset, uint8_t value);

}  // extern "C"
