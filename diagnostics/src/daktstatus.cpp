// The texts of the statuses the diagnostics return. A code gets its text
// when a test first builds it with VekMakeCode; several tests also hand back
// a code another path built, as a constant, and a run that never passed that
// path would report the code with no text. Every code is registered when the
// adapter list is made, before any test runs.
#include "dakt.h"
#include "dakt_private.h"
#include "vek_base.h"

namespace {

struct DiagnosticsStatus {
    uint32_t severity;
    uint32_t code;
    const char* text;
};

// Severity, code (component 0xB), text: as the tests build them.
constexpr DiagnosticsStatus kStatuses[] = {
    {1, 0x6002, "String was not found in string table"},
    {1, 0x6004, "Operator termination"},
    {3, 0x6006, "Function table init failure"},
    {3, 0x6009, "VEK could not initialize adapter"},
    {3, 0x600B, "Callback could not be registered"},
    {3, 0x600C, "Adapter not ready"},
    {3, 0x600D, "Multi adapter tx/rx list is full"},
    {3, 0x600E, "Multi adapter tx/rx list is empty"},
    {3, 0x6010, "Cable diagnostic falure"},
    {3, 0x6012, "PHY configuration failed: link is still up"},
    {3, 0x6013, "Header Type Invalid"},
    {1, 0x7001, "Responder was not found"},
    {1, 0x7003, "Cable was not found"},
    {3, 0x7004, "Transmit failure"},
    {2, 0x700B, "Too many missing packets"},
    {3, 0x700C, "Packet was not sent"},
    {3, 0x7010, "Initialization of transmit and receive units failed"},
    {3, 0x7012, "No transmit resource available"},
    {3, 0x7014, "Expected packet was not received"},
    {3, 0x7015, "Loopback failed"},
    {3, 0x7016, "Adapter list was not generated"},
    {3, 0x7017, "External loopback failed"},
    {1, 0x7018, "Responder was found"},
    {1, 0x7019, "EEPROM is unconfigured"},
    {1, 0x701A, "Packet failed validation"},
    {3, 0x701B, "Error setting up loopback mode"},
    {3, 0x701C, "LB: No packets were transferred."},
    {3, 0x701D, "Circuit Breaker Test Failed."},
    {3, 0x701E, "SOV Flash Configuration Error."},
    {3, 0x701F, "No compatible link partner or link speed was found."},
    {1, 0x7020, "Packet failed validation with VLAN tag"},
    {3, 0x7021, "Test mode not supported by this adapter"},
    {3, 0x7022, "Received an unexpected packet"},
    {3, 0x7023, "Expected RSC packets but none received"},
    {3, 0x7024, "Hw configuration failure"},
    {3, 0x8001, "Register test failed"},
    {3, 0x8002, "Interrupt test failed"},
    {3, 0x8003, "MAC Loopback test failed"},
    {3, 0x8006, "EEPROM test failed"},
    {3, 0x8007, "Link test failed"},
    {3, 0x8008, "Sender test failed"},
    {3, 0x8009, "FIFO test failed"},
    {3, 0x800B, "IP Security Test Failed"},
    {3, 0x800D, "Adapter has no modem"},
    {3, 0x800E, "RMX self-diagnostic failed"},
    {3, 0x800F, "RMX cannot run on this adapter"},
    {3, 0x8010, "RMX internal BIST failed"},
    {3, 0x8011, "PHY register test failed"},
    {3, 0x8013, "PHY write failed"},
    {3, 0x8014, "This test or feature is not supported"},
    {3, 0x8015, "The flash test failed"},
    {3, 0x8016, "The script had a syntax error."},
    {3, 0x8017, "The TimeSync test failed"},
    {3, 0x8018, "The onboard fan has failed"},
    {3, 0x8019, "The adapter is overheated. Restart the computer or replace the network adapter if the problem persists."},
    {3, 0x8020, "Adapter did not properly detect Wake Up packet via WUS filter."},
    {3, 0x8021, "Adapter is reporting incorrect failure, or not reporting expected failures."},
    {3, 0x8022, "The expected Low Power Idle state was not achived."},
    {3, 0x8023, "Shadow RAM test failed"},
    {3, 0x8025, "QAV-SR for 1 queue test failed"},
    {3, 0x8026, "QAV-SR for 2 queues test failed"},
    {3, 0x8027, "QAV Priority test failed"},
    {3, 0x8028, "QAV Constant Fetch Time test failed"},
    {3, 0x8029, "Flash security test failed"},
    {3, 0x8031, "IOV test failed"},
    {3, 0x8032, "NVM Auto-load test failed"},
};

}  // namespace

extern "C" void _DaktRegisterStatusTexts() {
    for (const DiagnosticsStatus& status : kStatuses) {
        (void)VekMakeCode(status.severity, VEK_COMPONENT_DIAGNOSTICS, status.code, status.text);
    }
}
