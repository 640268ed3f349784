// Every keyword of a machine description and every key of its pci line:
// what each accepted line builds, and the exact message of each refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace {

std::string Refusal(const std::string& text) {
    sim::Machine machine;
    std::string error;
    EXPECT_FALSE(machine.LoadDescription(text, &error)) << text;
    return error;
}

TEST(DescriptionLines, RefusedLinesSayExactlyWhy) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string f = "pci 0000:05:00.0 ";
    const Case cases[] = {
        // The description's keywords.
        {"colour red\n", "line 1: unknown keyword 'colour'"},
        {"machine x86_64\n\nclock paused\n", "line 3: bad value 'paused' for clock"},
        {"save-fault fail\n", "line 1: bad value 'fail' for save-fault"},
        {"save-fault BUS@1\n", "line 1: bad value 'BUS@1' for save-fault"},
        {"kw-module gone\n", "line 1: bad value 'gone' for kw-module"},
        {"kw-map maybe\n", "line 1: bad value 'maybe' for kw-map"},
        {"kw-extended-config on\n", "line 1: bad value 'on' for kw-extended-config"},
        {"kw-insmod works fails\n", "line 1: bad value 'works fails' for kw-insmod"},
        {"kw-modprobe\n", "line 1: bad value '' for kw-modprobe"},
        {"file relative/path text\n", "line 1: file needs an absolute path"},
        {"file\n", "line 1: file needs an absolute path"},
        {"pci-driver a/b\n", "line 1: bad driver name 'a/b'"},
        {"pci-driver pelk bind=maybe\n", "line 1: bad pci-driver setting 'bind=maybe'"},
        {"wire 0000:05:00.0\n", "line 1: wire needs two ends: SSSS:BB:DD.F SSSS:BB:DD.F or SSSS:BB:DD.F peer"},
        {"wire 0000:05:00.0 peer\n", "line 1: wire end 0000:05:00.0 is no function with a network port"},
        // The pci line's own keys.
        {"pci 05:00.0\n", "line 1: bad PCI address '05:00.0'"},
        {"pci\n", "line 1: bad PCI address ''"},
        {f + "\n" + f + "\n", "line 2: PCI location 0000:05:00.0 is described twice"},
        {f + "id=8086\n", "line 1: bad value '8086' for id"},
        {f + "id\n", "line 1: bad value '' for id"},
        {f + "subsystem=8086:1ffff\n", "line 1: bad value '8086:1ffff' for subsystem"},
        {f + "class=1000000\n", "line 1: bad value '1000000' for class"},
        {f + "rev=100\n", "line 1: bad value '100' for rev"},
        {f + "header=256\n", "line 1: bad value '256' for header"},
        {f + "irq=eleven\n", "line 1: bad value 'eleven' for irq"},
        {f + "bar0=mem:0xf0000000\n", "line 1: bad value 'mem:0xf0000000' for bar0"},
        {f + "bar0=rom:0xf0000000:4K\n", "line 1: bad value 'rom:0xf0000000:4K' for bar0"},
        {f + "bar5=mem64:0xf0000000:4K\n", "line 1: bad value 'mem64:0xf0000000:4K' for bar5"},
        {f + "bar2=mem:0:99999999999999999999\n",
         "line 1: bar2 'mem:0:99999999999999999999': a number beyond 64 bits, more than any BAR holds"},
        {f + "bar0=mem:0:4G\n", "line 1: bar0 'mem:0:4G': size beyond what a 32-bit memory BAR holds"},
        {f + "bar1=io:0x10000:32\n", "line 1: bar1 'io:0x10000:32': window beyond the I/O space"},
        {f + "bar0=mem64:0xf0000000:1M bar1=mem:0xf1000000:4K\n",
         "line 1: bar1 'mem:0xf1000000:4K': a 64-bit BAR takes two BAR registers"},
        {f + "bar1=mem:0xf1000000:4K bar0=mem64:0xf0000000:1M\n",
         "line 1: bar0 'mem64:0xf0000000:1M': a 64-bit BAR takes two BAR registers"},
        {f + "bar0=mem:0xf0000000:1M bar2=mem:0xf0080000:4K\n", "line 1: bar0 overlaps bar2 of the same function"},
        {f + "bar6=mem:0xf0000000:4K\n", "line 1: unknown pci key 'bar6'"},
        {f + "caps=0\n", "line 1: bad value '0' for caps"},
        {f + "caps=0x100\n", "line 1: bad value '0x100' for caps"},
        {f + "caps=0x10@0x3c\n", "line 1: bad value '0x10@0x3c' for caps"},
        {f + "caps=0x10@0x100\n", "line 1: bad value '0x10@0x100' for caps"},
        {f + "caps=0x01,pm\n", "line 1: bad value '0x01,pm' for caps"},
        {f + "ext-caps=0x10000\n", "line 1: bad value '0x10000' for ext-caps"},
        {f + "msi=48\n", "line 1: bad value '48' for msi"},
        {f + "msix=6:0:1\n", "line 1: bad value '6:0:1' for msix"},
        {f + "msix=0:0:4\n", "line 1: the MSI-X table does not fit its BAR"},
        {f + "driver=a/b\n", "line 1: bad value 'a/b' for driver"},
        {f + "driver\n", "line 1: bad value '' for driver"},
        {f + "if=abcdefghijklmnop\n", "line 1: bad value 'abcdefghijklmnop' for if"},
        {f + "if=a/b\n", "line 1: bad value 'a/b' for if"},
        {f + "slot=65536\n", "line 1: bad value '65536' for slot"},
        {f + "max-payload=6\n", "line 1: bad value '6' for max-payload"},
        {f + "max-payload=1\n", "line 1: max-payload needs a PCI Express capability (caps=...0x10)"},
        {f + "model=nic\n", "line 1: bad value 'nic' for model"},
        {f + "model\n", "line 1: bad value '' for model"},
        {f + "colour=red\n", "line 1: unknown pci key 'colour'"},
        {f + "slot=1 slot=2\n", "line 1: key 'slot' is given twice"},
        {f + "express express\n", "line 1: key 'express' is given twice"},
        // What the bus hands to a model comes back in the model's words.
        {f + "model=bridge colour=red\n", "line 1: unknown bridge key 'colour'"},
        {f + "model=bridge\n", "line 1: model=bridge needs secondary=N above its own bus"},
        {f + "model=gigabit-vf\n", "line 1: model=gigabit-vf needs bar0 as a memory BAR of 16K or more"},
        // A failing check reports before those after it.
        {f + "bar0=mem:0xf0000000:1M bar2=mem:0xf0080000:4K colour=red\n",
         "line 1: bar0 overlaps bar2 of the same function"},
        {f + "bar0=mem:0xf0000000:1M bar2=mem:0xf0080000:4K model=bridge\n",
         "line 1: bar0 overlaps bar2 of the same function"},
        {f + "model=bridge max-payload=1\n", "line 1: model=bridge needs secondary=N above its own bus"},
        {f + "model=gigabit-vf msi=48\n", "line 1: bad value '48' for msi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Refusal(c.text), c.error);
    }
}

uint32_t Config(sim::PciFunction& function, unsigned offset, unsigned width) {
    return function.ReadConfig(offset, width);
}

TEST(DescriptionLines, AcceptedPciKeysBuildTheFunction) {
    sim::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.LoadDescription(
        "pci 0000:05:00.0 id=8086:10a7 subsystem=1028:1f72 class=020341 rev=0x3c header=0x80 irq=11 "
        "bar0=mem:0xf0000000:128K bar2=io:0xe000:32 bar3=mem64:0x2000000000:1m "
        "caps=0x01,0x10,0x05@0x90 ext-caps=0x0003,0x0001 slot=9 express owned in-use enabled "
        "max-payload=2 msix=0:0x1000:4 msi=32:4\n"
        "pci 0000:06:00.0 caps=0x01,0x05,loop\n",
        &error))
        << error;
    sim::PciFunction& function = *machine.pci->functions.at(0);
    EXPECT_EQ(Config(function, 0x00, 4), 0x10a78086u);
    EXPECT_EQ(Config(function, 0x2C, 4), 0x1f721028u);
    EXPECT_EQ(Config(function, 0x08, 4), 0x0203413cu);
    EXPECT_EQ(Config(function, 0x0E, 1), 0x80u);
    EXPECT_EQ(Config(function, 0x3C, 1), 11u);
    EXPECT_EQ(Config(function, 0x10, 4), 0xf0000000u);
    EXPECT_EQ(Config(function, 0x18, 4), 0xe001u);
    EXPECT_EQ(Config(function, 0x1C, 4), 0x4u);
    EXPECT_EQ(Config(function, 0x20, 4), 0x20u);
    EXPECT_EQ(function.bars[3].size, 1u << 20);
    // The capability list: power management at 0x40, PCI Express after it,
    // MSI placed at 0x90, MSI-X appended after the last one.
    EXPECT_EQ(Config(function, 0x34, 1), 0x40u);
    EXPECT_EQ(Config(function, 0x40, 2), 0x4801u);
    EXPECT_EQ(Config(function, 0x48, 2), 0x9010u);
    EXPECT_EQ(Config(function, 0x90, 2), 0xA805u);
    EXPECT_EQ(Config(function, 0xA8, 2), 0x0011u);
    EXPECT_EQ(Config(function, 0x48 + 8, 1) >> 5, 2u);  // Device Control's Max_Payload_Size
    EXPECT_EQ(Config(function, 0x92, 2), 0x0004u);      // MSI: 32-bit addresses, four vectors
    EXPECT_EQ(Config(function, 0xAA, 2), 0x0003u);      // MSI-X: four vectors
    EXPECT_EQ(Config(function, 0xAC, 4), 0x00001000u);  // its table at 0x1000 of BAR 0
    // Serial number (12 bytes) at 0x100, then advanced error reporting.
    EXPECT_EQ(Config(function, 0x100, 4), 0x10C10003u);
    EXPECT_EQ(Config(function, 0x10C, 4), 0x00010001u);
    EXPECT_TRUE(function.express);
    EXPECT_TRUE(function.owned_bars);
    EXPECT_TRUE(function.marked_in_use);
    EXPECT_EQ(function.enable_count, 1);
    EXPECT_EQ(function.slot, 9);
    EXPECT_EQ(machine.vfs.ReadFile("/sys/bus/pci/slots/9/address"), "0000:05:00\n");
    // `loop` points the last capability back at the first.
    sim::PciFunction& looped = *machine.pci->functions.at(1);
    EXPECT_EQ(Config(looped, 0x48, 2), 0x4005u);
}

TEST(DescriptionLines, ADriverLineBindsWithItsInterface) {
    sim::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.LoadDescription("pci-driver pelk version=2.3.4 firmware=1.2 bind-delay-ms=0 bind=works\n"
                                        "pci 0000:05:00.0 driver=pelk if=eth7 down\n",
                                        &error))
        << error;
    sim::PciFunction& function = *machine.pci->functions.at(0);
    EXPECT_EQ(function.driver, "pelk");
    EXPECT_EQ(function.interface, "eth7");
    EXPECT_FALSE(function.interface_up);
    EXPECT_EQ(machine.pci->drivers.at("pelk").version, "2.3.4");
    EXPECT_EQ(machine.pci->drivers.at("pelk").firmware, "1.2");
    EXPECT_EQ(machine.vfs.ReadFile("/sys/module/pelk/version"), "2.3.4\n");
}

TEST(DescriptionLines, AcceptedKeywordsSetTheMachine) {
    sim::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.LoadDescription("machine i686   \t\n"
                                        "release 5.4.3-test # a comment\n"
                                        "nodename lab host\n"
                                        "uid 1001\n"
                                        "processors 7\n"
                                        "clock stopped\n"
                                        "state /tmp/state-here\n"
                                        "save-fault TERM@5\n"
                                        "kw-module installed\n"
                                        "kw-version 9.8.7\n"
                                        "kw-domain 0x12\n"
                                        "kw-iommu 0x34\n"
                                        "kw-users 3\n"
                                        "kw-map no\n"
                                        "kw-extended-config no\n"
                                        "kw-dma-fails 0x56\n"
                                        "kw-insmod fails\n"
                                        "kw-modprobe fails\n"
                                        "file /etc/sim-note two words\\n\n",
                                        &error))
        << error;
    EXPECT_EQ(machine.machine, "i686");
    EXPECT_EQ(machine.release, "5.4.3-test");
    EXPECT_EQ(machine.nodename, "lab host");
    EXPECT_EQ(machine.uid, 1001u);
    EXPECT_EQ(machine.processors, 7);
    EXPECT_TRUE(machine.clock_stopped);
    EXPECT_EQ(machine.state_directory, "/tmp/state-here");
    EXPECT_EQ(machine.save_fault_at, 5u);
    EXPECT_NE(machine.save_fault_signal, 0);
    const sim::KwModule& module = *machine.module;
    EXPECT_TRUE(module.installed);
    EXPECT_FALSE(module.loaded);
    EXPECT_EQ(module.version, "9.8.7");
    EXPECT_EQ(module.domain, 0x12u);
    EXPECT_EQ(module.iommu_answer, 0x34u);
    EXPECT_EQ(module.reference_counter, 3);
    EXPECT_FALSE(module.can_map);
    EXPECT_FALSE(module.extended_config);
    EXPECT_EQ(module.failing_device_dma, 0x56u);
    EXPECT_TRUE(module.insmod_fails);
    EXPECT_TRUE(module.modprobe_fails);
    EXPECT_EQ(machine.vfs.ReadFile("/etc/sim-note"), "two words\n");

    sim::Machine other;
    ASSERT_TRUE(other.LoadDescription("clock running\nkw-module loaded\nkw-map yes\nkw-insmod works\n", &error)) << error;
    EXPECT_FALSE(other.clock_stopped);
    EXPECT_TRUE(other.module->loaded);
    EXPECT_TRUE(other.module->can_map);
    EXPECT_FALSE(other.module->insmod_fails);
}

}  // namespace
