// The default window colour scheme. Only what start-up needs lives here so
// far: the defaults and making them current; the window and control screens
// bring the rest of the colour-scheme handling with them.
#include "tum.h"

extern "C" {

TUM_COLOR_SCHEME Global_DefaultColorScheme;
TUM_COLOR_SCHEME* Global_CurrentColorScheme = nullptr;

// Leaves the console's own colours alone.
void TumSetDefaultColorScheme() {
    TUM_COLOR_SCHEME& scheme = Global_DefaultColorScheme;
    scheme.BackgroundColor = TUM_BLUE;
    scheme.ForegroundColor = TUM_WHITE;
    scheme.Frame = 1;
    scheme.FrameBackgroundColor = TUM_BLUE;
    scheme.FrameForegroundColor = TUM_WHITE;
    scheme.ScreenFrame = 0;
    scheme.Shadow = 0;
    scheme.InnerPanel = 0;
    scheme.SelectBackgroundColor = TUM_LIGHT_GREY;
    scheme.SelectForegroundColor = TUM_BLACK;
    scheme.HighlightForegroundColor = TUM_YELLOW;
    scheme.HighlightBackgroundColor = TUM_BLUE;
    Global_CurrentColorScheme = &scheme;
}

}  // extern "C"
