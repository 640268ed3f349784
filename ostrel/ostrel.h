// The IO-mode utility's run, callable apart from the process entry point.
#pragma once

#include <cstdint>

#include "dakt.h"

struct IO_MODE_RECORD {
    uint32_t Word;
    uint16_t Mask;
    BOOLEAN Enabled;
};

extern "C" {

int OstrelMain(int argc, char** argv);
void PrintUsage();
void PrintAdapterTable(DAKT_ADAPTER_NODE* list);
void PrintCommandLineError(VEK_STATUS status);
IO_MODE_RECORD* GetIoModeRecord(DAKT_ADAPTER_NODE* node);
uint32_t ChangeAdapterIoMode(DAKT_ADAPTER_NODE* node, uint32_t action, BOOLEAN* overheated);

}  // extern "C"
