// The simulated PCI bus: functions with 4 KB configuration space, capability
// lists and BARs, the base drivers that bind to them, their view in sysfs, and
// the network interfaces the drivers make (with the ethtool requests a base
// driver answers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim_models.h"

namespace sim {

class Machine;

// Plain BAR storage is kept for at most the first 16 MB of a BAR; the rest
// reads 0.
inline constexpr size_t kMaximumBarStorage = 16u << 20;

struct PciAddress {
    uint16_t segment = 0;
    uint8_t bus = 0;
    uint8_t device = 0;    // 0-31
    uint8_t function = 0;  // 0-7
    // "SSSS:BB:DD.F", the sysfs name.
    std::string Text() const;
    uint32_t Key() const { return uint32_t(segment) << 16 | uint32_t(bus) << 8 | uint32_t(device) << 3 | function; }
    bool operator==(const PciAddress& other) const { return Key() == other.Key(); }
};
bool ParsePciAddress(const std::string& text, PciAddress* address);

enum class BarKind { None, Memory32, Memory64, Io };

struct PciBar {
    BarKind kind = BarKind::None;
    uint64_t address = 0;
    uint64_t size = 0;  // a power of two
    bool prefetchable = false;
    // Register behaviour of the window; a device model plugs its register
    // table in here. Without it the BAR is plain storage.
    std::function<uint64_t(uint64_t offset, unsigned width)> read;
    std::function<void(uint64_t offset, unsigned width, uint64_t value)> write;
    std::vector<uint8_t> storage;
};

// A device model behind a PCI function (the hardware that answers its BARs
// and device-specific configuration registers). The function owns it.
namespace ring {
class FramePort;
}

class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // The port a `wire` line joins (none for a model without a network
    // side), and the cable appearing on it or going away: the model's link
    // follows it.
    virtual ring::FramePort* WirePort() { return nullptr; }
    virtual void WireJoined(bool /*joined*/) {}
    // Whether the model fitted a loopback plug of its own (its
    // `plug=loopback` key): that plug is the port's one cable, so a `wire`
    // line to the port is refused. A model whose plug is its port's wire
    // partner shows it as the port's connection.
    virtual bool OwnPlugFitted();
};

// The base driver's EEPROM request (ethtool get/set EEPROM) as it arrives.
struct NvmRequest {
    uint32_t command = 0;  // 11 read, 12 write
    uint32_t magic = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint8_t* data = nullptr;
};

// Counts changes to what the bus decodes in memory space: a BAR placed,
// moved or reset, a function's decoded ranges replaced, a function added or
// removed. An index of the decoders built at one count holds until it moves;
// whatever changes `bars` or `decoded_ranges` calls NoteMemoryDecodersChanged.
uint64_t MemoryDecoderCount();
void NoteMemoryDecodersChanged();

class PciFunction {
public:
    explicit PciFunction(const PciAddress& where);

    PciAddress address;
    uint8_t config[4096] = {};
    bool express = false;  // sysfs shows 4096 bytes of configuration space, else 256
    PciBar bars[6];
    int slot = -1;  // physical slot number in /sys/bus/pci/slots, -1 none

    // Kernel state.
    // Enabled as the kernel counts it: each enable (a driver's probe, a "1"
    // written to the enable file) adds one, each disable takes one away.
    int enable_count = 0;
    bool Enabled() const { return enable_count > 0; }
    std::string driver;     // bound base driver, "" when none
    std::string interface;  // its network interface while bound
    bool interface_up = true;
    // A bound driver holds the BARs: /dev/mem refuses to map them and the
    // module cannot request the regions.
    bool owned_bars = false;
    // The kernel module's in-use mark.
    bool marked_in_use = false;
    // `stop-after-write=BAR:OFFSET:VALUE[@N],...`: the N-th write (the
    // first without @N) of VALUE to OFFSET of that BAR stops the process
    // (SIGSTOP) once it has landed, so a test holds the run at points of its
    // own choosing (a clean-up under way), acts on it and lets it go on. A
    // point counts its writes from the stop at the point before it.
    struct StopAfterWrite {
        int bar = 0;
        uint64_t offset = 0;
        uint64_t value = 0;
        uint32_t count = 0;  // matching writes still to come; 0: done
    };
    std::vector<StopAfterWrite> stops_after_write;
    bool regions_requested = false;
    // The module's own grants of the regions: the library's second open of a
    // function it holds (a VF adapter opens its parent PF) is granted again
    // and counted; a holder that is not the module (regions_requested set
    // with no grant counted, or a bound driver) still refuses.
    uint32_t region_grants = 0;

    // The base driver's NVM service: images per NVM module number (the low
    // byte of the request's magic) and the feature bytes of module 14 (empty:
    // the driver does not know the features request).
    std::map<uint8_t, std::vector<uint8_t>> nvm;
    std::vector<uint8_t> features;
    std::function<int(NvmRequest& request)> nvm_service;  // answers 0 or -errno
    int ServeNvm(NvmRequest& request);
    // The images and features above, as the stand-in driver serves them when
    // no service replaces it (a service may hand requests on to it).
    int ServeNvmImages(NvmRequest& request);

    // Configuration registers the device itself answers (a window onto its
    // own registers, say): a hook that answers true has served the access;
    // false leaves it to the configuration storage.
    std::function<bool(unsigned offset, unsigned width, uint32_t* value)> config_read;
    std::function<bool(unsigned offset, unsigned width, uint32_t value)> config_write;
    // The device model that plugs into the hooks above and the BARs, when the
    // description named one.
    std::unique_ptr<DeviceModel> model;
    // Memory ranges the device decodes besides its BARs (the virtual
    // functions' BARs of an SR-IOV capability): mappings and accesses that
    // fall in one reach its behaviour.
    struct DecodedRange {
        uint64_t base = 0;
        uint64_t length = 0;
        std::function<uint64_t(uint64_t offset, unsigned width)> read;
        std::function<void(uint64_t offset, unsigned width, uint64_t value)> write;
    };
    std::vector<DecodedRange> decoded_ranges;
    // The decoded range holding the physical address (nullptr none) and the
    // offset in it.
    const DecodedRange* DecodedRangeAt(uint64_t physical, uint64_t* offset) const;

    // Power from the slot above: a function below a slot that is powered off
    // reads all ones and takes no writes; power brings it back with its
    // reset values (PowerOnReset), so software must set it up again.
    bool powered = true;
    void PowerOnReset();
    // Bytes that software cannot change (registers the hardware owns).
    void MarkReadOnly(unsigned offset, unsigned length);
    // Offset of a standard capability, 0 when the list has none.
    uint8_t FindCapability(uint8_t id) const;
    // Max_Payload_Size (Device Control bits 7-5 of the PCI Express
    // capability); false without that capability.
    bool SetMaxPayload(unsigned size_code);

    uint16_t VendorId() const { return Get16(0x00); }
    uint16_t DeviceId() const { return Get16(0x02); }

    // Configuration space as the bus sees it: read-only fields keep their
    // value, BARs answer their size mask after all ones are written.
    uint32_t ReadConfig(unsigned offset, unsigned width) const;
    void WriteConfig(unsigned offset, unsigned width, uint32_t value);
    // Every configuration write that reached the function, in order.
    struct ConfigWrite {
        unsigned offset;
        unsigned width;
        uint32_t value;
    };
    std::vector<ConfigWrite> config_writes;

    // Setting up the function (the description loader and tests).
    void SetIds(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem, uint8_t revision);
    void SetClass(uint32_t class_code);  // 24 bits: base, sub, interface
    void SetHeaderType(uint8_t header_type);
    void SetInterruptLine(uint8_t line) { config[0x3C] = line; }
    void SetBar(int index, BarKind kind, uint64_t address, uint64_t size);
    // Appends a capability to the standard list (from 0x40) and answers its offset.
    uint8_t AddCapability(uint8_t id, uint8_t length);
    // Places a capability at `offset` (a dword boundary past the ones before
    // it), as a part whose list leaves room for registers of its own; answers
    // 0 when it does not fit there.
    uint8_t AddCapabilityAt(uint8_t id, uint8_t length, unsigned offset);
    // Appends an extended capability (from 0x100).
    uint16_t AddExtendedCapability(uint16_t id, uint16_t length);
    // Points the last capability back at the first: a list that never ends.
    void LoopCapabilities();

    // BAR windows.
    uint64_t ReadBar(int index, uint64_t offset, unsigned width);
    void WriteBar(int index, uint64_t offset, unsigned width, uint64_t value);
    // The memory BAR holding the physical address (-1 none) and the offset in it.
    int MemoryBarAt(uint64_t physical, uint64_t* offset) const;
    int IoBarAt(uint16_t port, uint64_t* offset) const;

private:
    void StoreBar(int index, uint64_t offset, unsigned width, uint64_t value);
    uint16_t Get16(unsigned offset) const { return uint16_t(config[offset] | config[offset + 1] << 8); }
    void Put32(unsigned offset, uint32_t value);
    bool Writable(unsigned offset) const;
    void SyncBarsToConfig();
    // A type-1 (bridge) header has two BARs; its bus numbers follow them.
    int BarCount() const;
    uint8_t next_capability_ = 0x40;
    uint8_t last_capability_ = 0;
    uint16_t next_extended_ = 0x100;
    uint16_t last_extended_ = 0;
    std::vector<unsigned> capability_headers_;
};

struct PciDriver {
    std::string name;
    std::string version = "1.0.0-sim";
    std::string firmware = "0.0.0";
    uint64_t bind_delay_ns = 0;  // a bind takes effect this long after the write
    bool bind_fails = false;     // probing the device fails: the write answers ENODEV
    unsigned bind_writes = 0;    // writes received by its bind and unbind files
    unsigned unbind_writes = 0;
};

class PciBus {
public:
    explicit PciBus(Machine& machine);
    ~PciBus();

    PciFunction& Add(const PciAddress& address);
    PciFunction* Find(const PciAddress& address);
    // Inline for the bus probe's sake: nearly every location it asks lies on
    // an empty bus, which answers here without a call.
    PciFunction* Find(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function) {
        if (segment < 256 && !occupied_buses_[uint32_t(segment) << 8 | bus]) return nullptr;
        return FindOccupied(segment, bus, device, function);
    }
    PciFunction* FindByInterface(const std::string& interface);
    PciDriver& Driver(const std::string& name);  // made on first use

    // Binding as the kernel does it: the driver link, the interface, the
    // device enabled. Bind answers 0 or -errno.
    int Bind(PciFunction& function, const std::string& driver);
    int Unbind(PciFunction& function);
    // Rebuilds the function's sysfs view after a change made by hand.
    void Refresh(PciFunction& function);
    void Remove(const PciAddress& address);
    // Rewrites a driver's files after its settings changed.
    void RefreshDriver(const std::string& name);
    // Function 0 of a device with further functions carries the multi-function
    // bit, unless its header type was given (fixed_headers).
    void UpdateMultiFunctionBits();
    std::set<uint32_t> fixed_headers;

    // The requests a network socket answers (ethtool, interface flags).
    int SocketIoctl(unsigned long request, void* argument);
    // I/O port space: ports inside I/O BARs reach their function.
    bool PortRead(uint16_t port, unsigned width, uint32_t* value);
    bool PortWrite(uint16_t port, unsigned width, uint32_t value);

    std::vector<std::unique_ptr<PciFunction>> functions;  // in the order added
    std::map<std::string, PciDriver> drivers;

    static std::string DevicePath(const PciAddress& address);  // /sys/devices/pciSSSS:BB/SSSS:BB:DD.F
    Machine& machine() { return machine_; }

private:
    void MakeDriverTree(const PciDriver& driver);
    void BindNow(PciFunction& function, const std::string& driver);
    void NoteBus(uint32_t bus_key);
    PciFunction* FindOccupied(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function);
    Machine& machine_;
    std::map<uint32_t, PciFunction*> by_key_;
    // Buses (segment << 8 | bus) that hold a function, for segments below
    // 256: the bus probe asks two million absent locations per scan, and an
    // empty bus answers from this bitmap without a search.
    std::vector<uint8_t> occupied_buses_ = std::vector<uint8_t>(256 * 256, 0);
};

// Parses "KEY=VALUE ..." of a description's pci line into a function. A
// `model=NAME` setting puts a device model of sim_models.h behind the
// function; the keys the bus does not know go to the model.
bool LoadPciLine(PciBus& bus, const std::string& text, std::string* error);

// Text of a description echoed in a message, in single quotes: a control
// byte shows as \xNN and anything past 64 characters is cut, with a marker
// giving the whole length, so a hostile value cannot flood the terminal.
std::string QuotedValue(const std::string& text);
constexpr size_t kQuotedValueLimit = 64;

// A number of a description (decimal, 0x hexadecimal), which may end in K,
// M or G.
bool ParseNumber(const std::string& text, uint64_t* value, bool* too_large = nullptr);

// A model's `mac=` value: twelve hexadecimal digits, ':' or '-' between
// them allowed, first byte first.
bool ParseMacAddress(const std::string& text, uint8_t mac[6]);
// A model's `words=ADDRESS:VALUE,...` value: 16-bit words at addresses below
// `limit`.
bool ParseWordSettings(const std::string& text, uint64_t limit, std::vector<std::pair<uint64_t, uint16_t>>* words);

// Parses a description's pci-driver line.
bool LoadPciDriverLine(PciBus& bus, const std::string& text, std::string* error);

}  // namespace sim
