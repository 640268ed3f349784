// The per-adapter settings records that diagnostics fill and family modules
// read when they set up offloads, filters and time synchronisation, the scaled
// time values of the time-sync arithmetic, and the adapter-level services that
// go with them.
//
// Records that hold pointers take their natural size (the sizes in the
// comments are those of a 32-bit build); the others keep a fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_base.h"
#include "vek_os.h"

struct VEK_ADAPTER_STRUCTURE;
typedef VEK_ADAPTER_STRUCTURE* VEK_ADAPTER_HANDLE;
struct VEK_DEVICE;
struct PCI_DEVICE;

#define VEK_FILTER_TYPE_TUPLE 1u
#define VEK_FILTER_TYPE_TRAFSORT 2u
#define VEK_DEFAULT_FILTER_COUNT 10

// The adapter's OS access mode.
#define VEK_ADAPTER_MODE_KW_DRIVER 0u
#define VEK_ADAPTER_MODE_DRIVERLESS_BASE_DRIVER 1u
#define VEK_ADAPTER_MODE_DRIVERLESS 3u

#pragma pack(push, 4)
// mantissa x 1000^exponent; combined only after both share one exponent.
struct VEK_SCALED_VALUE {
    uint64_t Mantissa;
    int32_t Exponent;
};
static_assert(sizeof(VEK_SCALED_VALUE) == 12, "scaled values are 12 bytes in every build");

struct VEK_TIMESYNC_SETTINGS {
    uint32_t Mode;
    VEK_SCALED_VALUE SystemTimerPeriod;
    VEK_SCALED_VALUE SdpPeriod;
    uint64_t SdpDelay;  // in system-timer periods
    BOOLEAN SdpEnable;
    uint8_t Reserved[3];
};
static_assert(sizeof(VEK_TIMESYNC_SETTINGS) == 40, "time-sync settings are 40 bytes");
#pragma pack(pop)

// One 5-tuple filter; the default filters share the layout.
struct VEK_TUPLE_FILTER {
    uint32_t FirstNumber;
    uint32_t SecondNumber;
    uint16_t FirstPort;
    uint16_t SecondPort;
    uint8_t ProtocolIndex;
    uint8_t Further[7];
};
static_assert(sizeof(VEK_TUPLE_FILTER) == 20, "tuple filters are 20 bytes");

struct VEK_TUPLE_FILTER_CONFIGURATION {  // 228 bytes
    VEK_TUPLE_FILTER* Entries;     // VekGetFilterCount (handle, 1) entries
    uint8_t Settings[24];                // owned by the diagnostics and families
    VEK_TUPLE_FILTER DefaultFilters[VEK_DEFAULT_FILTER_COUNT];
};
static_assert(sizeof(VEK_TUPLE_FILTER_CONFIGURATION) == sizeof(void*) + 24 + 200, "no padding inside");
// Settings bytes the gigabit module reads and its diagnostics write: 1 at
// byte 2 clears the filters before a load (the 10-gigabit module reads that
// byte too; byte 0 is the test frames' current filter), the count of filter kinds in use
// (16-bit) at byte 8, and each protocol index's receive queue (32-bit) from
// byte 12, four bytes an index.
#define VEK_HAPT_TUPLE_CLEAR_FIRST 2u
#define VEK_HAPT_TUPLE_KIND_COUNT 8u
#define VEK_HAPT_TUPLE_PROTOCOL_QUEUES 12u

// One flow-steering filter. The default values and the collision test use the
// last four bytes of each address (VEK_TRAFSORT_ADDRESS_WORD_OFFSET), in host order.
struct VEK_TRAFSORT_FILTER {
    uint16_t Leading;  // 1 in a default filter
    uint8_t Reserved1[2];
    uint8_t SourceAddress[16];
    uint8_t DestinationAddress[16];
    uint16_t SourcePort;
    uint16_t DestinationPort;
    uint16_t NetworkType;  // 0x0800 in a default filter
    uint8_t Reserved2;
    uint8_t ProtocolIndex;
    uint8_t Further[20];
};
static_assert(sizeof(VEK_TRAFSORT_FILTER) == 64, "Trafsort filters are 64 bytes");
#define VEK_TRAFSORT_ADDRESS_WORD_OFFSET 12u

struct VEK_TRAFSORT_CONFIGURATION {  // 660 bytes
    VEK_TRAFSORT_FILTER* Entries;    // VekGetFilterCount (handle, 2) entries
    uint8_t Settings[16];
    VEK_TRAFSORT_FILTER DefaultFilters[VEK_DEFAULT_FILTER_COUNT];
};
static_assert(offsetof(VEK_TRAFSORT_CONFIGURATION, DefaultFilters) == sizeof(void*) + 16, "no padding inside");
// Settings bytes the 10-gigabit module reads and the diagnostics write: 1 at
// byte 0 asks for perfect matching, non-zero at byte 3 reinitialises the
// tables first.
#define VEK_TRAFSORT_PERFECT 0u
#define VEK_TRAFSORT_REINITIALISE 3u

struct VEK_QUPLEX_CONFIGURATION {
    BOOLEAN Enable;
    uint8_t Reserved[3];
    uint32_t QueuesPerPool;
    uint32_t PoolCount;
};
static_assert(sizeof(VEK_QUPLEX_CONFIGURATION) == 12, "Quplex settings are 12 bytes");

// One security association (56 bytes).
struct VEK_IPSEC_SA {
    uint8_t Key[16];
    uint32_t HardwareSpi;  // programmed into the adapter's receive SA table
    uint8_t FamilyData[12];
    uint32_t Ipv4Address;  // used in test frames
    uint32_t FrameSpi;     // placed in the AH or ESP header of test frames
    uint32_t Protocol;     // 0 AH, otherwise ESP
    uint32_t FrameOffset;
    uint32_t SequenceNumber;
    BOOLEAN Delete;  // 1 clears the entry's key and SPI when it is programmed
    uint8_t Further;
};
static_assert(sizeof(VEK_IPSEC_SA) == 56, "security associations are 56 bytes");

struct VEK_IPSEC_CONFIGURATION {  // 12 bytes
    VEK_IPSEC_SA* SaTable;        // VekGetIpSecMaxSaCount entries
    uint16_t SaCount;
    uint8_t CurrentSaIndex;
    BOOLEAN ReceiveEnable;
    BOOLEAN TransmitEnable;
    BOOLEAN Option;     // 1 sets the family's extra IPsec control bit
    BOOLEAN SetupDone;  // not 0: the family skips its IPsec set-up
};
static_assert(sizeof(VEK_IPSEC_CONFIGURATION) == (sizeof(void*) == 4 ? 12 : 16), "pointer plus seven bytes");

// Link-layer security settings as the families' defaults fill them.
struct VEK_MACSEC_CONFIGURATION {
    uint32_t ReceiveChannelLow;
    uint32_t ReceiveChannelHigh;
    uint8_t TransmitKey[16];
    uint8_t ReceiveKey[16];
    uint32_t TransmitPacketNumber;
    uint32_t SecondTransmitPacketNumber;
    uint32_t TransmitSaOption;
    uint32_t ReceiveSaFlag;
    uint32_t ReceiveSaNumber;
    uint32_t TransmitControlUpper;
    uint32_t ReceiveChannelPort;
    uint32_t ReceiveValidationMode;
    uint32_t TransmitMode;
    BOOLEAN TransmitFlag;
    BOOLEAN ReceiveFlagA;
    BOOLEAN ReceiveFlagB;
    BOOLEAN SetupSkip;
    uint8_t Reserved[140];
};
static_assert(sizeof(VEK_MACSEC_CONFIGURATION) == 220, "MACsec settings are 220 bytes");

extern "C" {

// Settings records.
VEK_STATUS VekSetTupleFilterConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_TUPLE_FILTER_CONFIGURATION* record,
                                          BOOLEAN load);
VEK_STATUS VekGetTupleFilterConfiguration(VEK_ADAPTER_HANDLE handle, VEK_TUPLE_FILTER_CONFIGURATION* record);
VEK_STATUS VekSetTrafsortConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_TRAFSORT_CONFIGURATION* record,
                                       BOOLEAN load);
VEK_STATUS VekGetTrafsortConfiguration(VEK_ADAPTER_HANDLE handle, VEK_TRAFSORT_CONFIGURATION* record);
VEK_STATUS VekSetQuplexConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_QUPLEX_CONFIGURATION* record);
VEK_STATUS VekSetIpSecConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_IPSEC_CONFIGURATION* record);
VEK_STATUS VekGetIpSecConfiguration(VEK_ADAPTER_HANDLE handle, VEK_IPSEC_CONFIGURATION* record);
VEK_STATUS VekSetMacSecConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_MACSEC_CONFIGURATION* record);
VEK_STATUS VekGetMacSecConfiguration(VEK_ADAPTER_HANDLE handle, VEK_MACSEC_CONFIGURATION* record);
VEK_STATUS VekSetTsoMss(VEK_ADAPTER_HANDLE handle, uint32_t mss);
VEK_STATUS VekGetTsoMss(VEK_ADAPTER_HANDLE handle, uint32_t* mss);
VEK_STATUS VekSetTimesyncSettings(VEK_ADAPTER_HANDLE handle, const VEK_TIMESYNC_SETTINGS* settings);
VEK_STATUS VekGetTimesyncSettings(VEK_ADAPTER_HANDLE handle, VEK_TIMESYNC_SETTINGS* settings);
VEK_STATUS VekSetTimesyncSystemTimerPeriod(VEK_ADAPTER_HANDLE handle, VEK_SCALED_VALUE period);
VEK_STATUS VekGetTimesyncSystemTimerPeriod(VEK_ADAPTER_HANDLE handle, VEK_SCALED_VALUE* period);
VEK_STATUS VekSetTimesyncSdpClock(VEK_ADAPTER_HANDLE handle, uint64_t value, int32_t exponent, BOOLEAN enable);

// Scaled-value arithmetic.
VEK_STATUS VekAlignScaledValues(VEK_SCALED_VALUE* first, VEK_SCALED_VALUE* second);
VEK_STATUS VekScaledReciprocal(uint64_t value, int32_t exponent, VEK_SCALED_VALUE* reciprocal);
uint64_t VekRescaleAndDivide(uint64_t divisor, int32_t target_exponent, uint64_t value, int32_t value_exponent);

// Adapter services.
void* VekAllocateDeviceDmaMemory(VEK_ADAPTER_HANDLE handle, uint32_t bytes, uint32_t alignment, uint64_t* physical,
                                 const char* file, int line);
void VekFreeDeviceDmaMemory(VEK_ADAPTER_HANDLE handle, void* address, const char* file, int line);
BOOLEAN VekHasInterruptOccurred(VEK_ADAPTER_HANDLE handle);
VEK_STATUS VekInitializeInterrupts(VEK_ADAPTER_HANDLE handle);
VEK_STATUS VekUninitializeInterrupts(VEK_ADAPTER_HANDLE handle);
BOOLEAN VekIsDriverlessMode();
VEK_STATUS VekEnablePciDeviceAccess(const VEK_DEVICE_LOCATION* location, BOOLEAN enable_io);
uint64_t VekGetDeviceIoBaseAddress(VEK_ADAPTER_HANDLE handle, const VEK_DEVICE* device, uint16_t* io_base);
VEK_STATUS VekSetAdapterMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS VekGetAdapterMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
VEK_ADAPTER_STRUCTURE* VekSetKeepPacketBufferAllocation(VEK_ADAPTER_HANDLE handle, BOOLEAN keep);
BOOLEAN VekIsDeviceIdInFixedList(const PCI_DEVICE* device);

}  // extern "C"

#define VEK_ALLOCATE_DEVICE_DMA(handle, bytes, alignment, physical) \
    VekAllocateDeviceDmaMemory((handle), (bytes), (alignment), (physical), __FILE__, __LINE__)
#define VEK_FREE_DEVICE_DMA(handle, address) VekFreeDeviceDmaMemory((handle), (address), __FILE__, __LINE__)
