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

// ---------------------------------------------------------------- pulse capture

#define DAKT_YSSEL_SAMPLES 251
#define DAKT_YSSEL_CAPTURES_PER_PAIR 8u
// One of the pulse analysis's tables: a value per sample number 0-250.
struct DAKT_YSSEL_TDR_TABLE {
    double Entry[DAKT_YSSEL_SAMPLES];
};

// One analysed capture, or one pair's verdict. Status: 0 not measured,
// 1 good, 2 mismatch, 3 open, 4 short; distances in whole metres.
struct DAKT_YSSEL_TDR_RESULT {
    int32_t Distance;
    int32_t Status;
    int32_t SampleIndex;
    int32_t MeasuredValue;
    int32_t ThresholdToPass;
    int32_t MaxSampleValue;
    int32_t MinSampleValue;
};

struct DAKT_YSSEL_TDR_THRESHOLDS {
    int32_t NearEndThreshold;
    int32_t Unused[3];
    int32_t ShortPercent;
    int32_t OpenPercent;
};

extern DAKT_YSSEL_TDR_THRESHOLDS Global_MundtTdrThresholds;
// Metres of each sample; the reference echo of a short and of an open.
extern const DAKT_YSSEL_TDR_TABLE DAKT_YSSEL_TDR_LENGTH_TABLE;
extern const DAKT_YSSEL_TDR_TABLE DAKT_YSSEL_TDR_SHORT_TABLE;
extern const DAKT_YSSEL_TDR_TABLE DAKT_YSSEL_TDR_OPEN_TABLE;
extern uint8_t Global_UseMundtThresholdSetupScreen;
extern uint8_t Global_GcdLog;
extern int32_t Global_ChannelStatus[32];
extern int32_t Global_ChannelDistance[32];
extern int32_t Global_ChannelSampleIndex[32];
extern int32_t Global_ChannelMaxSampleValue[32];
extern int32_t Global_ChannelMinSampleValue[32];
extern int32_t Global_ChannelThresholdToPass[32];

VEK_STATUS _DaktHaptYsselGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record);
void _DaktHaptYsselSetTdrThresholds(const DAKT_YSSEL_TDR_THRESHOLDS* thresholds);
void _DaktHaptYsselGetTdrThresholds(DAKT_YSSEL_TDR_THRESHOLDS* thresholds);
void _DaktHaptYsselGetChannelResults(uint32_t* count, int32_t* status, int32_t* distance, int32_t* sample_index,
                                     int32_t* max_value, int32_t* min_value, int32_t* threshold);
void _DaktHaptClearGcdLog();
void _DaktHaptSetGcdLog();
uint8_t _DaktHaptIsGcdLogSet();
VEK_STATUS _DaktHaptYsselDumpPhyRegisters(DAKT_ADAPTER_NODE* node);
// The PHY's capture set-up: 0xC86B6012 when the link does not drop.
VEK_STATUS _DaktHaptYsselTdrConfigurePhy(DAKT_ADAPTER_NODE* node);

// The analysis: the length, short and open tables by sample number, one
// capture, the average of a pair's eight, and the four pairs' combination.
double _DaktHaptYsselLength(int sample);
double _DaktHaptYsselShortReference(int sample);
double _DaktHaptYsselOpenReference(int sample);
VEK_STATUS _DaktHaptYsselTdrAnalyzeCapture(DAKT_YSSEL_TDR_RESULT* result, uint32_t length, const uint8_t* buffer);
void _DaktHaptYsselTdrGetAverageResults(const DAKT_YSSEL_TDR_RESULT results[8], DAKT_YSSEL_TDR_RESULT* verdict);
void _DaktHaptYsselStoreChannelResults(uint32_t pair, const DAKT_YSSEL_TDR_RESULT results[8]);
VEK_STATUS _DaktHaptYsselQualityFromPairCount(uint32_t count, uint32_t* quality);
void _DaktHaptYsselCombineVerdicts(const DAKT_YSSEL_TDR_RESULT verdicts[4], DAKT_YSSEL_TDR_RESULT* combined);
VEK_STATUS _DaktHaptYsselLogCapture(const uint8_t* buffer, uint32_t length);

}  // extern "C"
