// TEMPORARY: minimal stand-ins for platform-layer functions that are not on
// this branch yet, so that the console's tests link. Delete each one as soon as
// the real function arrives from main.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vek_base.h"
#include "vek_os.h"
#include "vek_oscalls.h"

extern "C" {

VEK_CODE_STRUCT Global_CodeStruct[VEK_CODE_TABLE_SIZE];

VEK_STATUS VekMakeCode(uint32_t severity, uint32_t component, uint32_t code, const char* text) {
    VEK_STATUS status = (severity << 30) | 0x08600000u | (component << 16) | code;
    for (VEK_CODE_STRUCT& entry : Global_CodeStruct) {
        if ((entry.InUse & 0xFF) != 0 && entry.Code == status) return status;
    }
    for (VEK_CODE_STRUCT& entry : Global_CodeStruct) {
        if ((entry.InUse & 0xFF) == 0) {
            entry = {1, status, text};
            break;
        }
    }
    return status;
}

const char* VekGetStatusCodeDescription(VEK_STATUS status) {
    if (status == 0) return "Success";
    for (const VEK_CODE_STRUCT& entry : Global_CodeStruct) {
        if ((entry.InUse & 0xFF) != 0 && entry.Code == status) return entry.Text;
    }
    return "Unknown status code";
}

void* _VekAllocateMemory(size_t size, const char*, int) { return calloc(1, size); }
void _VekFreeMemory(void* memory, const char*, int) { free(memory); }

int VekMaskedDebugPrint(VEK_DEBUG_PRINT_MASK, const char*, ...) { return 0; }

void VekDelayMilliseconds(uint32_t milliseconds) {
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

FILE* VekOpenFile(const char* path, const char* mode) {
    struct stat status;
    if (VEK_OS.Stat(path, &status) == 0) {
        if (S_ISDIR(status.st_mode)) return nullptr;
    } else if (errno != ENOENT) {
        return nullptr;
    }
    return VEK_OS.FOpen(path, mode);
}

BOOLEAN VekIsDebugLogFileOpen() { return FALSE; }
VEK_STATUS VekCloseDebugLogFile() { return 0; }

}  // extern "C"
