// Cable tests of the gigabit family's copper PHYs: the quality routines the
// GetCableQuality slot takes, their PHY engines, and the TDR test entries.
#pragma once

#include "dakt.h"

extern "C" {

// GetCableQuality routines: fill the record and the quality code.
VEK_STATUS _DaktHaptM88GetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
VEK_STATUS _DaktHapt88EC022GetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
VEK_STATUS _DaktVembGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
VEK_STATUS _DaktWqAthGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
VEK_STATUS _DaktWqLsiGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
// 1 for a NULL node or quality pointer; the record may be NULL.
VEK_STATUS _DaktFEGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);

// The engines: each answers 1 when it did what its name says (all pairs good
// for the M88 engines, completed or succeeded for the others).
uint8_t _DaktHaptM88RunTdr(DAKT_ADAPTER_NODE* node, uint16_t words[4]);
uint8_t _DaktHaptM88RunPagedTdr(DAKT_ADAPTER_NODE* node, uint16_t words[4]);
uint8_t _DaktHapt88EC022RunTdr(DAKT_ADAPTER_NODE* node, uint16_t words[4], uint8_t* good);
uint8_t _DaktHaptRunPage5Tdr(DAKT_ADAPTER_NODE* node, uint16_t words[4], uint8_t* good);
uint8_t _DaktWqAthPerformTdrCheck(DAKT_ADAPTER_NODE* node, uint32_t statuses[4], uint32_t distances[4], uint8_t* good);
uint8_t _DaktWqLsiPerformIndexedTdrCheck(DAKT_ADAPTER_NODE* node, uint32_t statuses[4], uint32_t distances[4],
                                         uint8_t* good);
uint8_t _DaktWqLsiPerformTdrCheck(DAKT_ADAPTER_NODE* node, uint32_t statuses[4], uint32_t distances[4], uint8_t* good);
VEK_STATUS _DaktFERunTdr(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);

// TDR test entries: a verdict of at most 80 characters into the message.
VEK_STATUS _DaktHaptTdrTest(DAKT_ADAPTER_NODE* node, char* message, DAKT_STOP* stop);
VEK_STATUS _DaktQ301TdrTest(DAKT_ADAPTER_NODE* node, char* message, DAKT_STOP* stop);
VEK_STATUS _DaktFETdrTest(DAKT_ADAPTER_NODE* node, char* message, DAKT_STOP* stop);

}  // extern "C"
