// The screen clear that every screen uses before it draws: an application's
// own (registered), the graphics clear in the scheme's colours, or the plain
// terminal clear.
#include "tum_internal.h"

extern "C" {

TUM_CLEAR_SCREEN_FUNCTION Global_ClearScreenFunction = nullptr;
void* Global_ClearScreenContext = nullptr;

VEK_STATUS TumClearGraphicsScreen() {
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    _TumSetColors(scheme.ForegroundColor, scheme.BackgroundColor);
    TumClearScreen();
    if (scheme.ScreenFrame) {
        TumSetBackgroundColor(scheme.ScreenFrameBackgroundColor);
        TumPrintAt(Global_MaxRows - 1u, TUM_COLUMNS - 1, " ");
        TumSetBackgroundColor(scheme.BackgroundColor);
        TUM_WINDOW screen = {};
        screen.Bottom = static_cast<uint8_t>(Global_MaxRows - 1);
        screen.Right = TUM_COLUMNS - 1;
        screen.UseColorScheme = 1;
        TumDrawWindow(&screen);
    }
    return VEK_SUCCESS;
}

VEK_STATUS TumSetClearScreenFunction(TUM_CLEAR_SCREEN_FUNCTION function, void* context) {
    Global_ClearScreenFunction = function;
    Global_ClearScreenContext = context;
    return VEK_SUCCESS;
}

VEK_STATUS TumResetClearScreenFunction() { return TumSetClearScreenFunction(nullptr, nullptr); }

VEK_STATUS TumClearApplicationScreen() {
    if (Global_ClearScreenFunction != nullptr) {
        Global_ClearScreenFunction(Global_ClearScreenContext);
    } else if (Global_InitializeGraphics) {
        TumClearGraphicsScreen();
    } else {
        TumClearScreen();
    }
    return VEK_SUCCESS;
}

}  // extern "C"
