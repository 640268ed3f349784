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
    VEK_STATUS status;
    const char* text;
};

// Each status as the tests answer it (severity in bits 31:30, the
// diagnostics component 0xB, the code in the low word), with its text.
constexpr DiagnosticsStatus kStatuses[] = {
    {0x486B6002, "String was not found in string table"},
    {0x486B6004, "Operator termination"},
    {0xC86B6006, "Function table init failure"},
    {0xC86B6009, "VEK could not initialize adapter"},
    {0xC86B600B, "Callback could not be registered"},
    {0xC86B600C, "Adapter not ready"},
    {0xC86B600D, "Multi adapter tx/rx list is full"},
    {0xC86B600E, "Multi adapter tx/rx list is empty"},
    {0xC86B6010, "Cable diagnostic falure"},
    {0xC86B6012, "PHY configuration failed: link is still up"},
    {0xC86B6013, "Header Type Invalid"},
    {0x486B7001, "Responder was not found"},
    {0x486B7003, "Cable was not found"},
    {0xC86B7004, "Transmit failure"},
    {0x886B700B, "Too many missing packets"},
    {0xC86B700C, "Packet was not sent"},
    {0xC86B7010, "Initialization of transmit and receive units failed"},
    {0xC86B7012, "No transmit resource available"},
    {0xC86B7014, "Expected packet was not received"},
    {0xC86B7015, "Loopback failed"},
    {0xC86B7016, "Adapter list was not generated"},
    {0xC86B7017, "External loopback failed"},
    {0x486B7018, "Responder was found"},
    {0x486B7019, "EEPROM is unconfigured"},
    {0x486B701A, "Packet failed validation"},
    {0xC86B701B, "Error setting up loopback mode"},
    {0xC86B701C, "LB: No packets were transferred."},
    {0xC86B701D, "Circuit Breaker Test Failed."},
    {0xC86B701E, "SOV Flash Configuration Error."},
    {0xC86B701F, "No compatible link partner or link speed was found."},
    {0x486B7020, "Packet failed validation with VLAN tag"},
    {0xC86B7021, "Test mode not supported by this adapter"},
    {0xC86B7022, "Received an unexpected packet"},
    {0xC86B7023, "Expected RSC packets but none received"},
    {0xC86B7024, "Hw configuration failure"},
    {0xC86B8001, "Register test failed"},
    {0xC86B8002, "Interrupt test failed"},
    {0xC86B8003, "MAC Loopback test failed"},
    {0xC86B8006, "EEPROM test failed"},
    {0xC86B8007, "Link test failed"},
    {0xC86B8008, "Sender test failed"},
    {0xC86B8009, "FIFO test failed"},
    {0xC86B800B, "IP Security Test Failed"},
    {0xC86B800D, "Adapter has no modem"},
    {0xC86B800E, "RMX self-diagnostic failed"},
    {0xC86B800F, "RMX cannot run on this adapter"},
    {0xC86B8010, "RMX internal BIST failed"},
    {0xC86B8011, "PHY register test failed"},
    {0xC86B8013, "PHY write failed"},
    {0xC86B8014, "This test or feature is not supported"},
    {0xC86B8015, "The flash test failed"},
    {0xC86B8016, "The script had a syntax error."},
    {0xC86B8017, "The TimeSync test failed"},
    {0xC86B8018, "The onboard fan has failed"},
    {0xC86B8019, "The adapter is overheated. Restart the computer or replace the network adapter if the problem persists."},
    {0xC86B8020, "Adapter did not properly detect Wake Up packet via WUS filter."},
    {0xC86B8021, "Adapter is reporting incorrect failure, or not reporting expected failures."},
    {0xC86B8022, "The expected Low Power Idle state was not achived."},
    {0xC86B8023, "Shadow RAM test failed"},
    {0xC86B8025, "QAV-SR for 1 queue test failed"},
    {0xC86B8026, "QAV-SR for 2 queues test failed"},
    {0xC86B8027, "QAV Priority test failed"},
    {0xC86B8028, "QAV Constant Fetch Time test failed"},
    {0xC86B8029, "Flash security test failed"},
    {0xC86B8031, "IOV test failed"},
    {0xC86B8032, "NVM Auto-load test failed"},
};

// Every row is a diagnostics status: registering it under another
// component would give a test's code the wrong text.
constexpr bool AllDiagnosticsStatuses() {
    for (const DiagnosticsStatus& entry : kStatuses) {
        if ((entry.status & 0x3FFF0000u) != VekComposeStatus(0, VEK_COMPONENT_DIAGNOSTICS, 0)) return false;
    }
    return true;
}
static_assert(AllDiagnosticsStatuses());

}  // namespace

extern "C" void _DaktRegisterStatusTexts() {
    for (const DiagnosticsStatus& entry : kStatuses) {
        (void)VekMakeCode(entry.status >> 30, VEK_COMPONENT_DIAGNOSTICS, entry.status & 0xFFFFu, entry.text);
    }
}
