// Keys as the screens read them: from the terminal or a keystroke script,
// with recording of typed keys and global hot-key traps.
//
// A script file holds one decimal number per key: the key code plus 256 when
// the key is a character. F1 ends a recording (and is not recorded).
#include <fcntl.h>

#include <cstdio>

#include "tum_internal.h"
#include "vek_os.h"
#include "vek_oscalls.h"

extern "C" {

TUM_KEY_TRAP Global_KeyTrapTable[TUM_KEY_TRAP_COUNT];
FILE* Global_KeystrokeScriptFile = nullptr;
BOOLEAN Global_ReadingKeystrokeFile = FALSE;
BOOLEAN Global_WritingKeystrokeFile = FALSE;

}  // extern "C"

namespace {

constexpr uint32_t kPlaybackPaceMilliseconds = 200;  // lets the screens follow a replay

bool IsF1(const TUM_KEYSTROKE& key) { return key.Code == TUM_KEY_F1 && key.IsAscii == 0; }

const TUM_KEY_TRAP* FindTrap(uint8_t code) {
    if (code == 0) return nullptr;
    for (const TUM_KEY_TRAP& trap : Global_KeyTrapTable) {
        if (trap.Key == code) return &trap;
    }
    return nullptr;
}

bool ScriptAtEnd(FILE* script) {
    // Skipping the white space after a number shows whether another one follows.
    if (fscanf(script, " ") == EOF) return true;
    return feof(script) != 0 || ferror(script) != 0;
}

// A recording is written as root in the working directory: never through a link.
FILE* OpenRecordingFile(const char* path) {
    int fd = VEK_OS.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* stream = VEK_OS.FdOpen(fd, "w");
    if (stream == nullptr) VEK_OS.Close(fd);
    return stream;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Keystroke scripts.

VEK_STATUS TumStartKeystrokePlayback(const char* path) {
    if (path == nullptr) return VEK_INVALID_PARAMETER;
    FILE* script = VekOpenFile(path, "r");
    if (script == nullptr) return VEK_INVALID_PARAMETER;
    TumStopKeystrokeScript();
    Global_KeystrokeScriptFile = script;
    Global_ReadingKeystrokeFile = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS TumStartKeystrokeRecording(const char* path) {
    if (path == nullptr) return VEK_INVALID_PARAMETER;
    FILE* script = OpenRecordingFile(path);
    if (script == nullptr) return VEK_INVALID_PARAMETER;
    TumStopKeystrokeScript();
    Global_KeystrokeScriptFile = script;
    Global_WritingKeystrokeFile = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS TumStopKeystrokeScript() {
    if (Global_KeystrokeScriptFile != nullptr) VEK_OS.FClose(Global_KeystrokeScriptFile);
    Global_KeystrokeScriptFile = nullptr;
    Global_ReadingKeystrokeFile = FALSE;
    Global_WritingKeystrokeFile = FALSE;
    return VEK_SUCCESS;
}

VEK_STATUS _TumReadScriptKey(TUM_KEYSTROKE* key) {
    VEK_STATUS status = _TumMakeStatus(TUM_NO_KEYSTROKE);
    FILE* script = Global_KeystrokeScriptFile;
    if (script == nullptr || !Global_ReadingKeystrokeFile) return status;

    bool at_end = ScriptAtEnd(script);
    if (key != nullptr && !at_end) {
        int number = 0;
        if (fscanf(script, "%d", &number) != 1) {
            at_end = true;  // no number where one must stand: nothing more can be played
        } else {
            if (number != 0) {
                key->Code = static_cast<uint8_t>(number & 0xFF);
                key->IsAscii = static_cast<uint8_t>((number >> 8) & 0xFF);
                VekDelayMilliseconds(kPlaybackPaceMilliseconds);
                status = VEK_SUCCESS;
            }
            at_end = ScriptAtEnd(script);
        }
    }
    if (at_end) TumStopKeystrokeScript();
    return status;
}

VEK_STATUS _TumWriteScriptKey(const TUM_KEYSTROKE* key) {
    if (key == nullptr || Global_KeystrokeScriptFile == nullptr || !Global_WritingKeystrokeFile) {
        return VEK_INVALID_PARAMETER;
    }
    fprintf(Global_KeystrokeScriptFile, "%d\n", key->Code + 256 * key->IsAscii);
    fflush(Global_KeystrokeScriptFile);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Keys.

VEK_STATUS TumGetKeystroke(TUM_KEYSTROKE* key) {
    TUM_KEYSTROKE local = {0, 0};
    if (key == nullptr) key = &local;
    for (;;) {
        if (Global_ReadingKeystrokeFile) {
            VEK_STATUS status = _TumReadScriptKey(key);
            if (status != VEK_SUCCESS) return status;
            if (key->Code == 0) return VEK_SUCCESS;
        } else {
            // Without a terminal nothing is read: the cleared record then answers "no key".
            key->Code = 0;
            key->IsAscii = 0;
            _TumWaitForKey(key);
            if (IsF1(*key) && Global_WritingKeystrokeFile) {
                TumStopKeystrokeScript();
                return VEK_SUCCESS;
            }
            if (Global_WritingKeystrokeFile) _TumWriteScriptKey(key);
            if (key->Code == 0) return VEK_SUCCESS;
        }
        if (key->IsAscii) return VEK_SUCCESS;

        const TUM_KEY_TRAP* trap = FindTrap(key->Code);
        if (trap == nullptr) return VEK_SUCCESS;
        if (trap->Callback != nullptr) trap->Callback(trap->Context);
        // The trap consumed the key: wait for the next one.
    }
}

VEK_STATUS TumPollKeystroke(TUM_KEYSTROKE* key) {
    TUM_KEYSTROKE read = {0, 0};
    VEK_STATUS status = _TumReadKeyNoWait(&read);
    bool script_running = Global_ReadingKeystrokeFile || Global_WritingKeystrokeFile;

    if (status == VEK_SUCCESS && IsF1(read) && !script_running) {
        if (key == nullptr) return status;
        *key = read;
    } else {
        if (status == VEK_SUCCESS && IsF1(read)) TumStopKeystrokeScript();
        if (key != nullptr) *key = read;
        if (Global_ReadingKeystrokeFile) status = _TumReadScriptKey(key);  // the typed key is dropped
        if (status != VEK_SUCCESS || key == nullptr || key->Code == 0) return status;
    }

    if (key->IsAscii) return VEK_SUCCESS;
    const TUM_KEY_TRAP* trap = FindTrap(key->Code);
    if (trap != nullptr && trap->Callback != nullptr) trap->Callback(trap->Context);
    return VEK_SUCCESS;
}

}  // extern "C"
