// The open adapter: its structure, handle, MAC type and device IDs.
//
// Records whose layout is seen outside the process keep their byte layout;
// records that hold pointers take their natural size. Blocks owned by later
// parts of the core (settings records, flash description, CSR window) are kept
// as sized areas until their owners give them a shape.
#pragma once

#include <cstdint>

#include "vek_base.h"
#include "vek_os.h"
#include "vek_settings.h"

#define VEK_MAX_ADAPTERS 128
#define VEK_ADAPTER_FUNCTION_COUNT 389
#define VEK_PRIVATE_FUNCTION_COUNT 29

typedef uint32_t VEK_MAC_TYPE;

struct VEK_ADAPTER_STRUCTURE;
typedef VEK_ADAPTER_STRUCTURE* VEK_ADAPTER_HANDLE;

#pragma pack(push, 1)
struct VEK_DEVICE_IDS {
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t SubsystemVendorId;
    uint16_t SubsystemId;
    uint8_t RevisionId;
};
#pragma pack(pop)
static_assert(sizeof(VEK_DEVICE_IDS) == 9, "device IDs are a 9-byte key");

#define VEK_LOOPBACK_MODE_NONE 0u

struct VEK_LINK_SETTINGS {
    uint32_t Size;  // 36
    BOOLEAN AutoNegEnabled;
    uint32_t AutoNegAdvertisedSpeedDuplex;
    uint32_t AutoNegAdvertisedFlowControl;
    uint32_t ForcedSpeedDuplex;
    uint32_t LoopbackMode;
    uint8_t FamilyFlag;
    uint8_t FamilyBytes[11];
};
static_assert(sizeof(VEK_LINK_SETTINGS) == 36, "link settings are a 36-byte record");

struct VEK_OTP_INFO {
    uint8_t AccessUnitSizeInBytes;
    uint16_t SizeInAccessUnits;
    uint8_t AccessUnitsPerLockBit;
    uint32_t OneBitWriteTimeoutUs;
};
static_assert(sizeof(VEK_OTP_INFO) == 12, "OTP information is 12 bytes");

// The adapter's flash description; the flash parts of the core extend it.
struct VEK_FLASH_INFO {
    uint16_t FlashId;
    uint32_t FlashSize;
    uint32_t FlashChipSize;
    uint64_t FlashPhysicalAddress;
    void* MappedFlashAddress;
    uint8_t FlashAccessWords[88];
    BOOLEAN FlashOwnershipAcquired;
    BOOLEAN FlashOwnershipRequested;
};

typedef void (*VEK_ADAPTER_EVENT_CALLBACK)(VEK_ADAPTER_HANDLE handle, uint32_t data);

struct VEK_EVENT_HOOK {
    VEK_ADAPTER_EVENT_CALLBACK Callback;
    uint32_t Data;
};

struct VEK_TRANSMIT_BUFFER;
struct VEK_TRANSMIT_BUFFER_POOL {
    VEK_TRANSMIT_BUFFER* Entries;
    uint32_t Count;
    uint32_t NextIndex;
    uint32_t BufferSize;
};

// The 389 operation slots and the 29 private slots are typed by the core's
// slot table; here they are only sized.
struct VEK_ADAPTER_FUNCTIONS;
struct VEK_PRIVATE_ADAPTER_FUNCTIONS;

struct VEK_ADAPTER_FUNCTION_SLOTS {
    void* Slot[VEK_ADAPTER_FUNCTION_COUNT];
};

struct VEK_ADAPTER_STRUCTURE {
    VEK_MAC_TYPE MacType;
    BOOLEAN HardwareInitialized;
    BOOLEAN Stopped;
    uint32_t OsAccessMode;  // 0 kernel module, 1 driverless with a base-driver connection, 3 without
    uint64_t Signature;
    uint32_t InitFlags;
    volatile uint8_t* RegisterSet;
    uint64_t RegisterSetPhysical;
    volatile uint8_t* SecondWindow;
    uint64_t SecondWindowPhysical;
    uint8_t FamilyWords1[12];
    uint16_t IoPortBase;
    uint16_t FamilyWord1;
    VEK_OTP_INFO OtpInfo;
    VEK_FLASH_INFO FlashInfo;
    void* FamilyPrivate;
    VEK_DEVICE_LOCATION Location;
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t SubsystemVendorId;
    uint16_t SubsystemId;
    uint8_t RevisionId;
    uint8_t FamilyByte1;
    BOOLEAN FlashThroughIo;
    uint8_t FamilyByte2;
    VEK_LINK_SETTINGS LinkSettings;
    void* OsDeviceContext;
    VEK_ADAPTER_FUNCTION_SLOTS Functions;
    uint32_t EepromInfo[4];
    uint32_t ResetDelay;
    void* FamilyPointer1;
    VEK_EVENT_HOOK EventHooks[4];  // 0 reset, 1 start, 2 transmit unit, 3 receive unit
    uint32_t MaximumPacketSize;
    VEK_TRANSMIT_BUFFER_POOL TransmitBufferPool;
    VEK_MUTEX AdapterMutex;
    void* PoolExtra;
    uint32_t TransmitResourceCalculation;
    uint32_t ReceiveResourceCalculation;
    int32_t BaseDriverConnection;  // socket to the base driver; -1 when none
    uint8_t FamilyWords2[36];
    uint32_t OffloadCapabilities;
    uint32_t CurrentOffloadMode;
    uint32_t TsoSegmentSize;
    VEK_MACSEC_CONFIGURATION MacsecConfiguration;
    VEK_IPSEC_CONFIGURATION IpsecConfiguration;
    VEK_TUPLE_FILTER_CONFIGURATION TupleFilterConfiguration;
    VEK_QUPLEX_CONFIGURATION QuplexConfiguration;
    VEK_TRAFSORT_CONFIGURATION TrafsortConfiguration;
    VEK_TIMESYNC_SETTINGS TimesyncSettings;
    uint8_t FamilyWords3[44];
    void* UserContext;
    BOOLEAN KeepPacketBufferAllocation;
    uint8_t CsrWindow[104];
    VEK_PRIVATE_ADAPTER_FUNCTIONS* PrivateFunctions;
    uint8_t FamilyWords4[64];
    BOOLEAN BaseDriverOwned;  // a base driver holds the device's memory resource
    BOOLEAN InterfaceKnown;   // the device's network interface name was found
};

extern "C" {

extern VEK_ADAPTER_HANDLE Global_VekAdapters[VEK_MAX_ADAPTERS];

}  // extern "C"
