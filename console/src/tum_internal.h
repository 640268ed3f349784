// Helpers shared by the console library's own files.
#pragma once

#include "tum.h"

// Builds one of the console's status codes (TUM_...) with VekMakeCode, so
// that its text is registered the first time it is reported.
VEK_STATUS _TumMakeStatus(VEK_STATUS code);

// Writes text to standard output and flushes it.
void _TumWrite(const char* text);
