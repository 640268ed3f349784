// Basic types of the adapter access library: status codes, booleans, memory,
// debug print and the small helpers every library of the system uses.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t BOOLEAN;
typedef uint32_t VEK_STATUS;
typedef uint32_t VEK_DEBUG_PRINT_MASK;

// Composition of a status code: (severity << 30) | 0x08600000 | (component << 16) | code.
#define VEK_COMPONENT_ADAPTER 0xAu
#define VEK_COMPONENT_DIAGNOSTICS 0xBu
#define VEK_COMPONENT_CONSOLE 0xCu

// The composition alone: VekMakeCode composes with it and registers the
// code's text; this registers nothing, for naming a code to compare with.
constexpr VEK_STATUS VekComposeStatus(uint32_t severity, uint32_t component, uint32_t code) {
    return (severity << 30) | 0x08600000u | (component << 16) | code;
}

#define VEK_SUCCESS 0x00000000u
#define VEK_INVALID_PARAMETER 0x00000001u
#define VEK_NOT_ENOUGH_SPACE 0xC86A0002u
#define VEK_NOT_IMPLEMENTED 0xC86A0003u
#define VEK_TIMEOUT 0xC86A0004u
#define VEK_STATUS_NOT_SET 0xC86A0008u
#define VEK_RSDP_NOT_FOUND 0xC86A1001u
#define VEK_ACPI_TABLE_NOT_FOUND 0xC86A1002u
#define VEK_INVALID_PCI_SLOT 0xC86A4002u
#define VEK_PCI_CONFIG_NOT_AVAILABLE 0xC86A4003u
#define VEK_NOT_A_VALID_PCI_SLOT 0xC86A4006u
#define VEK_PCI_CAPABILITY_NOT_FOUND 0xC86A4008u
#define VEK_INITIALIZATION_FAILED 0xC86A8001u
#define VEK_IO_FAILURE 0xC86A8002u
#define VEK_MEMORY_MAP_IN_USE 0xC86A8003u
#define VEK_MEMORY_MAPPING_FAILED 0xC86A8004u
#define VEK_MEMORY_NOT_MAPPED 0xC86A8005u
#define VEK_ACCESS_DENIED 0xC86A8009u
#define VEK_TIMER_CALLBACK_FAILED 0xC86A800Cu
#define VEK_NO_PCI_RESOURCES 0xC86A800Eu
#define VEK_INCORRECT_OS 0xC86A800Fu
#define VEK_DEBUG_STACK_FULL 0xC86A8010u
#define VEK_BASE_DRIVER_CANNOT_UNLOAD 0xC86A8014u
#define VEK_DRIVER_IN_USE 0xC86A8015u
#define VEK_BASE_DRIVER_CANNOT_LOAD 0xC86A8016u
#define VEK_KW_DRIVER_CANNOT_LOAD 0xC86A8017u
#define VEK_KW_DRIVER_CANNOT_UNLOAD 0xC86A8018u
#define VEK_KW_DRIVER_NOT_LOADED 0xC86A8019u
#define VEK_KW_DRIVER_NOT_INSTALLED 0xC86A8020u
#define VEK_KW_DRIVER_WRONG_VERSION 0xC86A8021u
#define VEK_KW_DRIVER_NOT_CONNECTED 0xC86A8022u
#define VEK_INTERFACE_NAME_NOT_FOUND 0xC86A8023u
#define VEK_BASE_DRIVER_NOT_CONNECTED 0xC86A8024u
#define VEK_IO_DRIVER_CALL_FAILED 0xC86A4009u
#define VEK_INVALID_ADAPTER_HANDLE 0xC86A2001u
#define VEK_FLASH_REGION_PROTECTED 0xC86A2035u
#define VEK_RESOURCE_ALLOCATION_FAILED 0xC86A2013u
#define VEK_RESOURCE_UNAVAILABLE 0xC86A2014u
#define VEK_DRIVER_CONNECTION_FAILED 0xC86A2015u
#define VEK_INVALID_DRIVER_HANDLE 0xC86A2016u
#define VEK_IOCTL_FAILED 0xC86A2017u
#define VEK_ADAPTER_IN_USE 0xC86A201Au
#define VEK_FLASH_BUSY 0xC86A2045u
#define VEK_UNKNOWN_BASE_DRIVER_NAME 0xC86A2048u
#define VEK_BASE_DRIVER_NOT_FOUND 0xC86A2050u
#define VEK_FLASH_WRITE_FAILED 0xC86A2051u
#define VEK_FLASH_READ_FAILED 0xC86A2052u
#define VEK_BASE_DRIVER_FEATURE_NOT_SUPPORTED 0xC86A205Bu
#define VEK_DEBUG_PRINT_FAILED 0xC86A800Bu

// Debug categories.
#define VEK_DEBUG_APPLICATION 0x00000001u
#define VEK_DEBUG_SHARED_CODE 0x00000040u
#define VEK_DEBUG_INITIALIZATION 0x00000200u
#define VEK_DEBUG_OS_SPECIFIC 0x00004000u
#define VEK_DEBUG_SDK_TRACE 0x00010000u
#define VEK_DEBUG_KERNEL_LEVEL 0x00020000u
#define VEK_DEBUG_FLASH_ACCESS 0x00080000u
#define VEK_DEBUG_DIAGNOSTIC_TEST 0x00100000u
#define VEK_DEBUG_BUS_SCAN 0x00400000u
#define VEK_DEBUG_DIAGNOSTIC_FAILURES 0x00800000u
#define VEK_DEBUG_ALL 0xFFFFFFFFu

#define VEK_CODE_TABLE_SIZE 1000
#define VEK_DEBUG_MASK_STACK_SIZE 256

struct VEK_CODE_STRUCT {
    uint32_t InUse;  // the low byte is the flag
    VEK_STATUS Code;
    const char* Text;
};

extern "C" {

extern VEK_CODE_STRUCT Global_CodeStruct[VEK_CODE_TABLE_SIZE];

extern VEK_DEBUG_PRINT_MASK Global_DebugPrintMask;
extern VEK_DEBUG_PRINT_MASK Global_DebugMaskStack[VEK_DEBUG_MASK_STACK_SIZE];
extern uint32_t Global_DebugMaskStackIndex;
extern VEK_DEBUG_PRINT_MASK Global_SdkDebugPrintMask;
extern FILE* Global_DebugFilePointer;
extern BOOLEAN Global_FileDebugPrintEnabled;
extern FILE* Global_SdkDebugFilePointer;
extern BOOLEAN Global_SdkDebugPrintEnabled;
extern BOOLEAN Global_DebugPrintToSyslog;
extern char Global_Year[5];

// Status codes.
VEK_STATUS VekMakeCode(uint32_t severity, uint32_t component, uint32_t code, const char* text);
const char* VekGetStatusCodeDescription(VEK_STATUS status);

// Memory with the caller's source file and line.
void* _VekAllocateMemory(size_t size, const char* file, int line);
void _VekFreeMemory(void* memory, const char* file, int line);
// Heap blocks still held that were taken in a source file whose path ends
// with `file_suffix` (every block for nullptr).
uint32_t _VekLiveAllocations(const char* file_suffix);

// Debug print.
int VekMaskedDebugPrint(VEK_DEBUG_PRINT_MASK mask, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int VekMaskedDebugPrintFileLine(VEK_DEBUG_PRINT_MASK mask, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int VekDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether a masked print would go anywhere. The family modules' print
// wrappers format their text before handing it on; they ask this first, so
// that the many trace lines of a hot path (every admin command's dump) cost
// nothing while tracing is off.
inline bool _VekDebugPrintSelected(VEK_DEBUG_PRINT_MASK mask) {
    return ((Global_DebugPrintMask | Global_SdkDebugPrintMask) & mask) != 0;
}
void VekSetDebugPrintMask(VEK_DEBUG_PRINT_MASK mask);
VEK_DEBUG_PRINT_MASK VekGetDebugPrintMask();
void VekSetSdkDebugPrintMask(VEK_DEBUG_PRINT_MASK mask);
VEK_STATUS VekPushDebugPrintMask(VEK_DEBUG_PRINT_MASK required, VEK_DEBUG_PRINT_MASK mask, uint32_t* index,
                                 BOOLEAN combine);
VEK_STATUS _VekPushDebugPrintMask(VEK_DEBUG_PRINT_MASK mask);
VEK_DEBUG_PRINT_MASK VekPopDebugPrintMask(VEK_DEBUG_PRINT_MASK required, uint32_t index);
VEK_DEBUG_PRINT_MASK _VekPopDebugPrintMask();
void VekSetDebugPrintToSyslog(BOOLEAN flag);
VEK_STATUS VekOpenDebugLogFile(const char* path);
VEK_STATUS VekOpenSdkDebugLogFile();
VEK_STATUS VekCloseDebugLogFile();
VEK_STATUS VekCloseSdkDebugLogFile();
BOOLEAN VekIsDebugLogFileOpen();
BOOLEAN _VekGetDebugMaskFromEnvironment(VEK_DEBUG_PRINT_MASK* mask);
BOOLEAN _VekIsSyslogRequestedByEnvironment();
void _VekPrintEnvironmentInfo();

// Small helpers.
const char* VekGetOsTypeName(uint32_t type);
uint32_t VekReverseBits(uint32_t value, uint32_t count);
const char* VekGetBannerYear();
uint8_t* VekFindPciCapability(uint8_t* configuration, uint8_t capability_id, uint8_t* offset);

}  // extern "C"

#define VEK_ALLOCATE(size) _VekAllocateMemory((size), __FILE__, __LINE__)
#define VEK_FREE(memory) _VekFreeMemory((memory), __FILE__, __LINE__)
