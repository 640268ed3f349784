// The open adapter: its structure and handle, the list of open adapters, and
// the records the structure holds: device IDs, link settings and state, the
// OTP, flash-chip, flash, EEPROM and external-PHY NVM descriptions, event
// hooks, the transmit buffer pool, the packet context, the register window in
// configuration space, and the typed tables of the 389 operation slots and
// the 29 private slots (expanded from vek_slots.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_base.h"
#include "vek_os.h"
#include "vek_settings.h"
#include "vek_slots.h"

#define VEK_MAX_ADAPTERS 128
#define VEK_ADAPTER_FUNCTION_COUNT 389
#define VEK_PRIVATE_FUNCTION_COUNT 29

typedef uint32_t VEK_MAC_TYPE;

struct VEK_ADAPTER_STRUCTURE;
typedef VEK_ADAPTER_STRUCTURE* VEK_ADAPTER_HANDLE;

struct VEK_DEVICE;

// A module of the adapter's NVM: 0 shadow RAM, 7 option ROM, 20 firmware,
// 29 free provisioning area; families map the others.
typedef uint32_t VEK_FLASH_MODULE;

// Progress of a long operation, in percent (0 to 100).
typedef void (*VEK_PROGRESS_CALLBACK)(uint8_t percent);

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
    // The link set-up waits for auto-negotiation to complete (the gigabit
    // and fast-ethernet families).
    uint8_t AutoNegWaitToComplete;
    uint8_t Reserved[11];  // keeps the record at its 36 bytes
};
static_assert(sizeof(VEK_LINK_SETTINGS) == 36 && offsetof(VEK_LINK_SETTINGS, AutoNegWaitToComplete) == 24,
              "link settings are a 36-byte record, the wait flag after the loopback mode");

// The link as GetLinkState finds it; the caller sets the size (36).
struct VEK_LINK_STATE {
    uint32_t Size;
    BOOLEAN LinkEstablished;
    uint32_t LinkSpeedDuplex;  // a speed/duplex bit of VEK_LINK_SETTINGS, 0xFFFF unknown
    uint32_t LinkFlowControl;
    BOOLEAN MediaPresent;
    uint32_t MediaType;
    uint32_t LoopbackMode;
    // Filled by the 40-gigabit family only; 0 elsewhere. The auto-negotiation
    // state is the link mode its external PHY advertises (0 without one), the
    // FEC mode the GetFecMode word.
    uint32_t AutoNegotiationState;
    uint32_t FecMode;
};
static_assert(sizeof(VEK_LINK_STATE) == 36 && offsetof(VEK_LINK_STATE, FecMode) == 32,
              "the link state is a 36-byte record, the FEC mode its last word");

struct VEK_OTP_INFO {
    uint8_t AccessUnitSizeInBytes;
    uint16_t SizeInAccessUnits;
    uint8_t AccessUnitsPerLockBit;
    uint32_t OneBitWriteTimeoutUs;
};
static_assert(sizeof(VEK_OTP_INFO) == 12, "OTP information is 12 bytes");

// One flash chip as the flash paths need to know it: sizes, erase
// granularity, command opcodes, how an image is written and whether the chip
// must be unprotected before writing. 36 bytes where a pointer has 4.
struct VEK_FLASH_CHIP_INFORMATION {
    uint16_t FlashId;  // JEDEC maker byte high, device (memory-type) byte low
    uint16_t Reserved1;
    uint32_t Size;            // bytes; 0 = taken from the chip's identification
    uint32_t SmallEraseSize;  // bytes of the small (sector) erase; 0 = none
    uint32_t LargeEraseSize;  // bytes of the large (block) erase; 0 = none
    const char* Name;
    uint32_t WriteStrategy;  // VEK_FLASH_WRITE_PAGE_PROGRAM, _WORD_PROGRAM or _NONE
    uint8_t ChipEraseOpcode;  // 0 = erase sector by sector
    uint8_t SmallEraseOpcode;
    uint8_t LargeEraseOpcode;
    uint8_t ReadOpcode;
    uint8_t ProgramOpcode;  // page program, or the auto-address-increment opcode
    uint8_t Reserved2;
    uint8_t WriteEnableOpcode;
    uint8_t StatusWriteEnableOpcode;
    uint8_t Unprotect;  // 1: clear the block protection when the chip is stored
    uint8_t Reserved3[3];
};
static_assert(sizeof(void*) != 4 || sizeof(VEK_FLASH_CHIP_INFORMATION) == 36, "a chip row is 36 bytes");

#define VEK_FLASH_WRITE_PAGE_PROGRAM 0u
#define VEK_FLASH_WRITE_WORD_PROGRAM 1u
#define VEK_FLASH_WRITE_NONE 2u

struct VEK_ADAPTER_STRUCTURE;
// Called around each group of serial-line transactions: where a family claims
// the lines from the device's own flash controller and gives them back.
typedef void (*VEK_FLASH_ACCESS_HOOK)(VEK_ADAPTER_STRUCTURE* adapter);

// The fast-ethernet family's flash set-up on a mini-PCI card, whose flash is
// reached through the expansion ROM BAR: whether the family enabled that BAR
// (and must disable it when the adapter closes) and the BAR's configuration
// dword as the family found it.
struct VEK_FESK_FLASH_SETUP {
    BOOLEAN ExpansionRomEnabled;
    uint32_t SavedExpansionRomBar;
};

// The adapter's flash description, zeroed when the adapter opens. The family
// fills where the flash is and how its serial lines are reached; the flash
// paths work from it alone. Its layout is the one the flash description of
// VekGetFlashInfoStructure has (124 bytes where a pointer has 4), so the
// family-owned parts keep their places and sizes.
struct VEK_FLASH_INFO {
    uint16_t FlashId;  // 0xFDFD generic; 0, 0x9090, 0x9292, 0xE700, 0xFFFF: no flash
    // The 40-gigabit family shows its flash under a hidden ID (FlashId) and
    // keeps here the chip's ID as its FLASHID register reports it (the
    // hidden ID again where the chip is not read through that register).
    struct {
        uint16_t ChipFlashId;
    } Tosk;
    uint32_t FlashSize;      // bytes the family's flash access reaches
    uint32_t FlashChipSize;  // bytes of the whole chip
    uint64_t FlashPhysicalAddress;
    void* MappedFlashAddress;
    // The family's own flash set-up: 12 bytes, the fast-ethernet family's
    // record at their start.
    union {
        uint8_t FamilySetup[12];
        VEK_FESK_FLASH_SETUP Fesk;
    };
    // The serial lines: clock and chip select in one register, data out and
    // data in in another (they may be the same register).
    uint32_t SerialControlRegister;
    uint32_t ClockMask;
    uint32_t ChipSelectMask;  // set = chip deselected
    uint32_t SerialDataRegister;
    uint32_t DataOutMask;  // driven towards the chip
    uint32_t DataInMask;   // read from the chip
    uint8_t DataInShift;   // brings the data-in bit to bit 0
    uint8_t Reserved2[3];
    VEK_FLASH_ACCESS_HOOK PreAccessHook;
    VEK_FLASH_ACCESS_HOOK PostAccessHook;
    // The flash software interface registers.
    uint32_t FlashCommandRegister;
    uint32_t FlashDataRegister;
    uint32_t FlashByteCountRegister;
    // The identified chip, its size replaced by the chip size.
    VEK_FLASH_CHIP_INFORMATION ChipInformation;
    BOOLEAN ChipInformationValid;
    BOOLEAN FlashOwnedForReading;  // ownership taken for reading only
    BOOLEAN FlashOwnedForWriting;  // ownership taken with write access
    uint8_t Reserved3;
};
static_assert(offsetof(VEK_FLASH_INFO, Tosk) == 2 && offsetof(VEK_FLASH_INFO, FlashSize) == 4,
              "the 40-gigabit chip ID sits between the flash ID and the flash size");
static_assert(offsetof(VEK_FESK_FLASH_SETUP, SavedExpansionRomBar) == 4 &&
                  sizeof(VEK_FESK_FLASH_SETUP) <= sizeof(VEK_FLASH_INFO{}.FamilySetup),
              "the fast-ethernet set-up fits the family's 12 bytes");
// The 64-bit physical address is aligned to 4 bytes on i386, to 8 on x86-64.
#if defined(__i386__)
static_assert(offsetof(VEK_FLASH_INFO, FamilySetup) == 24 && offsetof(VEK_FLASH_INFO, SerialControlRegister) == 36 &&
                  offsetof(VEK_FLASH_INFO, ChipInformation) == 84 && sizeof(VEK_FLASH_INFO) == 124,
              "the flash description is 124 bytes, the family's set-up after the mapped address");
#elif defined(__x86_64__)
static_assert(offsetof(VEK_FLASH_INFO, FamilySetup) == 32 && offsetof(VEK_FLASH_INFO, SerialControlRegister) == 44 &&
                  offsetof(VEK_FLASH_INFO, ChipInformation) == 104 && sizeof(VEK_FLASH_INFO) == 152,
              "the flash description is 152 bytes, the family's set-up after the mapped address");
#endif

// External-PHY NVM descriptions, filled by the family's detect operations.
struct VEK_PHY_FLASH_INFO {
    uint32_t ManufacturerId;
    uint32_t DeviceId;
    uint32_t SizeInBytes;
    BOOLEAN Detected;
};

struct VEK_PHY_EEPROM_INFO {
    uint32_t FamilyWord;
    uint32_t Size;
    BOOLEAN Detected;
};

#define VEK_PHY_NVM_NONE 0u
#define VEK_PHY_NVM_EEPROM 1u
#define VEK_PHY_NVM_FLASH 2u

// What the families keep of their NVM beside its size and type, one record
// per family in the EEPROM description's last 8 bytes.

// The gigabit family: how the EEPROM is addressed and what detection found.
struct VEK_HAPT_EEPROM_FIELDS {
    uint16_t AddressBits;    // 6 or 8 (Microwire), 8 or 16 (SPI)
    BOOLEAN Present;         // the adapter has an NVM
    BOOLEAN Detected;        // raised before detection starts, so it runs once
    uint16_t PageSize;       // SPI page size in bytes, as the shared code has it
    BOOLEAN TypeDetermined;  // the EEPROM type was taken from the NVM set-up
    uint8_t Unused;
};

// The 10-gigabit family: the SPI address width, the presence flags (both set
// for an EEPROM or a shadow RAM, the first cleared when there is none), and
// whether detection settled the width with a part that answers.
struct VEK_VARN_EEPROM_FIELDS {
    uint32_t AddressBits;  // 8 or 16
    BOOLEAN Present;
    BOOLEAN PresentSecond;
    BOOLEAN Detected;
    uint8_t Unused;
};

// The 40- and 100-gigabit families: the presence flags of their shadow RAM,
// raised when its size is asked for at the NVM level (the reduced 100-gigabit
// family raises the first only).
struct VEK_SHADOW_RAM_EEPROM_FIELDS {
    BOOLEAN Present;
    BOOLEAN PresentSecond;
};

// The adapter's EEPROM description, filled by the family's GetEepromSize.
// VekGetEepromInfoStructure hands it out: 16 bytes, size and type first.
struct VEK_EEPROM_INFO {
    uint32_t SizeInWords;
    uint32_t Type;
    union {
        VEK_HAPT_EEPROM_FIELDS Hapt;
        VEK_VARN_EEPROM_FIELDS Varn;
        VEK_SHADOW_RAM_EEPROM_FIELDS Tosk;
        VEK_SHADOW_RAM_EEPROM_FIELDS Merx;
        VEK_SHADOW_RAM_EEPROM_FIELDS Solk;
    };
};
static_assert(sizeof(VEK_EEPROM_INFO) == 16 && offsetof(VEK_EEPROM_INFO, Hapt) == 8,
              "the EEPROM description is 16 bytes, the family's 8 after size and type");
static_assert(sizeof(VEK_HAPT_EEPROM_FIELDS) == 8 && offsetof(VEK_HAPT_EEPROM_FIELDS, Present) == 2 &&
                  offsetof(VEK_HAPT_EEPROM_FIELDS, Detected) == 3 && offsetof(VEK_HAPT_EEPROM_FIELDS, PageSize) == 4 &&
                  offsetof(VEK_HAPT_EEPROM_FIELDS, TypeDetermined) == 6,
              "the gigabit fields: address bits, present, detected, page size, type determined");
static_assert(sizeof(VEK_VARN_EEPROM_FIELDS) == 8, "the 10-gigabit fields fill the family's 8 bytes");

// Called with the context stored with it; its result is not used.
typedef void (*VEK_ADAPTER_EVENT_CALLBACK)(uint32_t context);

#define VEK_EVENT_RESET 0u
#define VEK_EVENT_START 1u
#define VEK_EVENT_TRANSMIT_UNIT 2u
#define VEK_EVENT_RECEIVE_UNIT 3u
#define VEK_EVENT_COUNT 4u

struct VEK_EVENT_HOOK {
    VEK_ADAPTER_EVENT_CALLBACK Callback;
    uint32_t Data;
};

// One DMA transmit buffer of the pool, taken by index.
struct VEK_TRANSMIT_BUFFER {
    uint64_t PhysicalAddress;
    void* VirtualAddress;
    uint32_t ReferenceCount;
    uint32_t Owner;  // the owning transmit queue plus 1; 0 free
};

struct VEK_TRANSMIT_BUFFER_POOL {
    VEK_TRANSMIT_BUFFER* Entries;
    uint32_t Count;
    uint32_t NextIndex;
    uint32_t BufferSize;
};

// The header lengths and kinds of the frame about to be sent, as the
// test-frame builder describes it through UpdatePacketContextInfo; the
// transmit paths build their offload fields from it.
struct VEK_PACKET_CONTEXT_INFO {
    uint16_t HeaderFlags;
    uint16_t MacHeaderLength;
    uint16_t IpHeaderLength;
    uint16_t IsIpv4;
    uint16_t L4HeaderLength;
    uint16_t L4Type;
    uint8_t IsSnap;
    uint8_t Reserved0;
    uint16_t TcpChecksumOffset;  // where the TCP checksum sits in the frame
    uint16_t TcpHeaderOffset;
    uint16_t Reserved1;
    uint32_t MaximumSegmentSize;
    uint16_t PayloadLength;
    uint16_t ContextKind;  // always 10
    uint8_t TrailerLength;
    uint8_t Changed;  // the families' context-changed flag in their copy
    uint16_t FcoeLength;
    uint8_t OuterIpHeaderLength;
    uint8_t TunnelHeaderLength;
    uint8_t Reserved2[2];
};
static_assert(sizeof(VEK_PACKET_CONTEXT_INFO) == 36, "the packet context is a 36-byte record");
// The frame builder's name for the same record.
using VEK_PACKET_CONTEXT = VEK_PACKET_CONTEXT_INFO;

// The 389 operation slots, one typed member per row of the slot table. A NULL
// member means the family does not offer the operation.
struct VEK_ADAPTER_FUNCTIONS {
#define VEK_SLOT_MEMBER(slot, op, wrapper, result, params, args, kind, rule, check) result(*op) params;
    VEK_ADAPTER_SLOT_TABLE(VEK_SLOT_MEMBER)
#undef VEK_SLOT_MEMBER
};
static_assert(sizeof(VEK_ADAPTER_FUNCTIONS) == VEK_ADAPTER_FUNCTION_COUNT * sizeof(void*),
              "one pointer per operation slot");

// The first slot's number; slot n sits at index n - VEK_FIRST_SLOT.
#define VEK_FIRST_SLOT 68

// A virtual function opened through private slot 2: a word of the family's
// and the parent adapter. The VF wrappers rely only on the parent; a family
// may hand out a context record of its own that starts the same way.
struct VEK_VF_HANDLE {
    uint32_t FamilyWord;
    VEK_ADAPTER_HANDLE Parent;
};

// The 29 private slots, one typed member per row of the private slot table.
struct VEK_PRIVATE_ADAPTER_FUNCTIONS {
#define VEK_PRIVATE_MEMBER(slot, op, wrapper, params, args, kind, need) VEK_STATUS(*op) params;
    VEK_PRIVATE_SLOT_TABLE(VEK_PRIVATE_MEMBER)
#undef VEK_PRIVATE_MEMBER
};
static_assert(sizeof(VEK_PRIVATE_ADAPTER_FUNCTIONS) == VEK_PRIVATE_FUNCTION_COUNT * sizeof(void*),
              "one pointer per private slot");

// The window onto the device registers in PCI configuration space: the
// configuration dwords of its address and data registers and the enable bit
// written with the register offset. A family sets it up (with its mutex,
// which serialises the three configuration accesses of one register access);
// it is in use while the address register is not 0.
struct VEK_PCI_CSR_WINDOW {
    uint32_t AddressRegister;
    uint32_t DataRegister;
    uint32_t EnableFlag;
    VEK_MUTEX Mutex;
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
    // A third memory window some families open (the switch registers of a
    // switch host interface).
    volatile uint8_t* SwitchWindow;
    uint64_t SwitchWindowPhysical;
    uint16_t IoPortBase;
    VEK_OTP_INFO OtpInfo;
    VEK_FLASH_INFO FlashInfo;
    void* FamilyPrivate;
    VEK_DEVICE_LOCATION Location;
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t SubsystemVendorId;
    uint16_t SubsystemId;
    uint8_t RevisionId;
    // A fact of the device the family records when it opens the adapter.
    union {
        struct {
            BOOLEAN PciXMode;  // the bus runs in PCI-X mode
        } Brel;
        struct {
            BOOLEAN SecondGeneration;  // MAC code 0x50003: SPI flash controller, sideband registers
        } Tosk;
    };
    BOOLEAN FlashThroughIo;
    VEK_LINK_SETTINGS LinkSettings;
    void* OsDeviceContext;
    VEK_ADAPTER_FUNCTIONS Functions;
    VEK_EEPROM_INFO EepromInfo;
    uint32_t ResetDelay;
    struct {
        // The gigabit family: the Q340LAN's CTRL_EXT as it was when the
        // adapter opened for transmit and receive (two words, the second 0),
        // put back when loopback is left on a link without copper; NULL
        // otherwise. Freed with the adapter.
        uint32_t* SavedCtrlExt;
    } Hapt;
    VEK_EVENT_HOOK EventHooks[4];  // 0 reset, 1 start, 2 transmit unit, 3 receive unit
    uint32_t MaximumPacketSize;
    VEK_TRANSMIT_BUFFER_POOL TransmitBufferPool;
    VEK_MUTEX AdapterMutex;
    void* PoolExtra;
    uint32_t TransmitResourceCalculation;
    uint32_t ReceiveResourceCalculation;
    int32_t BaseDriverConnection;  // socket to the base driver; -1 when none
    VEK_PACKET_CONTEXT_INFO PacketContext;
    // The RSS hash of the last frame a family's receive path took with an
    // RSS type; the diagnostics' RSS test compares it with the expected one.
    uint32_t LastRssHash;
    // 1 while the diagnostics' test frames carry an 8-byte fabric tag ahead
    // of the frame; the transmit paths mark their descriptors by it.
    BOOLEAN FabricTagEnabled;
    uint32_t OffloadCapabilities;
    uint32_t CurrentOffloadMode;
    uint32_t TsoSegmentSize;
    VEK_MACSEC_CONFIGURATION MacsecConfiguration;
    VEK_IPSEC_CONFIGURATION IpsecConfiguration;
    VEK_TUPLE_FILTER_CONFIGURATION TupleFilterConfiguration;
    VEK_QUPLEX_CONFIGURATION QuplexConfiguration;
    VEK_TRAFSORT_CONFIGURATION TrafsortConfiguration;
    VEK_TIMESYNC_SETTINGS TimesyncSettings;
    void* UserContext;
    BOOLEAN KeepPacketBufferAllocation;
    VEK_PCI_CSR_WINDOW CsrWindow;
    VEK_PRIVATE_ADAPTER_FUNCTIONS* PrivateFunctions;
    uint32_t PhyNvmType;  // VEK_PHY_NVM_NONE, _EEPROM or _FLASH
    VEK_PHY_FLASH_INFO PhyFlashInfo;
    VEK_PHY_EEPROM_INFO PhyEepromInfo;
    uint32_t PhyEepromAddress;  // where the register-EEPROM PHY was detected
    BOOLEAN PhyFlashOwned;
    BOOLEAN PhyInterfaceOwned;
    BOOLEAN SidebandAccess;  // registers reachable over the sideband fabric
    // The external PHYs a family recorded at opening: the MDIO address of the
    // PHY on each of the four ports, valid while the flag is set.
    uint32_t ExternalPhyAddresses[4];
    BOOLEAN ExternalPhyInfoValid;
    // The Qsm PHY set's counters as its statistics read last gathered them:
    // 48-bit PHY counters summed into 64 bits, and the set's own registers.
    struct {
        uint64_t Device4First, Device3First, Device4Second;
        uint16_t GlobalF60A, GlobalF603, GlobalF604, GlobalF607;  // each times 16
        uint16_t GlobalF646;
        uint32_t GlobalF644F645;  // the sum of the two
        uint64_t Device3Second, Device3Third;
        uint16_t GlobalF60B, GlobalF605;  // each times 16
        uint32_t GlobalF684F685;
    } ExternalPhyStatistics;
    BOOLEAN BaseDriverOwned;  // a base driver holds the device's memory resource
    BOOLEAN InterfaceKnown;   // the device's network interface name was found
    // A virtual function opened as an adapter of its own: its parent
    // function's location and open handle, and how often each of its
    // free-running counters wrapped (received and transmitted packets,
    // received and transmitted octets).
    BOOLEAN VirtualFunction;
    VEK_DEVICE_LOCATION ParentLocation;
    VEK_ADAPTER_HANDLE ParentHandle;
    uint32_t CounterWraps[4];
    // The time stamp (VekGetTimeStamp) past which no wait of a family on
    // this adapter goes on (VekWaitFitsDeadline); 0 for none. A caller that
    // bounds a whole operation in time (the IO-mode utility's change) sets it
    // with VekSetWaitDeadline; every open starts without one.
    uint64_t WaitDeadline;
    // Bit 31 while the base driver owns the device's admin queue: a family
    // that shares the admin interface in driverless mode takes its Tools
    // queue only then. Nothing in the library sets it.
    uint32_t BaseDriverState;
};

extern "C" {

extern VEK_ADAPTER_HANDLE Global_VekAdapters[VEK_MAX_ADAPTERS];

}  // extern "C"
