// Window colour schemes: the default record, the current one, three presets,
// setters on a given record and getters of the current one. _TumScheme() is
// how every screen reads the current scheme.
#include "tum_internal.h"

extern "C" {

// Shared static storage that is never freed here. TumSetDefaultColorScheme fills it in. While it
// is the current record, presets and setters that are given its address write straight into it.
TUM_COLOR_SCHEME Global_DefaultColorScheme;
// Null until a scheme is first needed or set; _TumScheme tests for that. It may point at a
// caller's record, which is used in place and not copied.
TUM_COLOR_SCHEME* Global_CurrentColorScheme = nullptr;

}  // extern "C"

namespace {

// Highest colour index accepted, inclusive: 15 is stored, 16 is refused.
constexpr uint32_t kHighestColor = 15;

// A colour above 15 leaves the field as it was.
void SetColor(uint32_t& field, uint32_t color) {
    if (color <= kHighestColor) field = color;
}

// What each preset changes from the defaults.
void ApplyPreset(TUM_COLOR_SCHEME& scheme, uint32_t preset) {
    // Runs on a record that was just reset, so each case lists only its differences. Preset 0 is
    // the defaults with Shadow at 1 instead of 0.
    switch (preset) {
    case 0: scheme.Shadow = 1; break;
    case 2:
        scheme.BackgroundColor = TUM_CYAN;
        scheme.FrameBackgroundColor = TUM_CYAN;
        scheme.SelectForegroundColor = TUM_WHITE;
        scheme.SelectBackgroundColor = TUM_BLACK;
        scheme.HighlightBackgroundColor = TUM_CYAN;
        scheme.HighlightForegroundColor = TUM_BLACK;
        scheme.Shadow = 1;
        break;
    default: break;  // preset 1 is the defaults
    }
}

}  // namespace

// Screens used before any scheme was chosen draw with the default one.
const TUM_COLOR_SCHEME& _TumScheme() {
    // The null test makes this a one-time step: once a scheme is current, later reads don't reset
    // it. The reference returned is to the live record, so later setter calls show through it.
    if (Global_CurrentColorScheme == nullptr) TumSetDefaultColorScheme();
    return *Global_CurrentColorScheme;
}

extern "C" {

// Fields without a default (the screen frame's and the inner panel's colours)
// keep what the record held.
VEK_STATUS TumInitializeColorScheme(TUM_COLOR_SCHEME* scheme) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    scheme->BackgroundColor = TUM_BLUE;
    scheme->ForegroundColor = TUM_WHITE;
    scheme->Frame = 1;
    scheme->FrameBackgroundColor = TUM_BLUE;
    scheme->FrameForegroundColor = TUM_WHITE;
    scheme->ScreenFrame = 0;
    scheme->Shadow = 0;
    scheme->InnerPanel = 0;
    scheme->SelectBackgroundColor = TUM_LIGHT_GREY;
    scheme->SelectForegroundColor = TUM_BLACK;
    scheme->HighlightForegroundColor = TUM_YELLOW;
    scheme->HighlightBackgroundColor = TUM_BLUE;
    return VEK_SUCCESS;
}

// Leaves the console's own colours alone.
void TumSetDefaultColorScheme() {
    TumInitializeColorScheme(&Global_DefaultColorScheme);
    Global_CurrentColorScheme = &Global_DefaultColorScheme;
}

VEK_STATUS TumGetDefaultColorScheme(TUM_COLOR_SCHEME* destination) {
    if (destination == nullptr) return VEK_INVALID_PARAMETER;
    *destination = Global_DefaultColorScheme;
    return VEK_SUCCESS;
}

// The new record is not made current; that takes TumSetColorScheme. The caller owns it and gives
// it back through TumFreeColorScheme.
VEK_STATUS TumCreateColorScheme(TUM_COLOR_SCHEME** scheme) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    *scheme = static_cast<TUM_COLOR_SCHEME*>(VEK_ALLOCATE(sizeof(TUM_COLOR_SCHEME)));
    // A failed allocation gives the same status as a null argument, but here the caller's pointer
    // has been set to null.
    if (*scheme == nullptr) return VEK_INVALID_PARAMETER;
    return TumInitializeColorScheme(*scheme);
}

// The default record is not the caller's to free: it only stops being current.
VEK_STATUS TumFreeColorScheme(TUM_COLOR_SCHEME* scheme) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    // Must come before the free, or _TumScheme would go on handing out a reference to released
    // memory.
    if (scheme == Global_CurrentColorScheme) Global_CurrentColorScheme = &Global_DefaultColorScheme;
    if (scheme != &Global_DefaultColorScheme) VEK_FREE(scheme);
    return VEK_SUCCESS;
}

// Keeps the pointer, so the record has to stay alive while it is current.
VEK_STATUS TumSetColorScheme(TUM_COLOR_SCHEME* scheme) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    // With no inner panel of its own, the interior's two colours are copied into the caller's
    // record, so the inner getters need no special case. It is a one-time copy: a later change to
    // BackgroundColor does not carry over.
    if (!scheme->InnerPanel) {
        scheme->InnerBackgroundColor = scheme->BackgroundColor;
        scheme->InnerForegroundColor = scheme->ForegroundColor;
    }
    Global_CurrentColorScheme = scheme;
    // The console's own colours are set only here, so editing the current record later does not
    // change them.
    TumSetForegroundColor(scheme->ForegroundColor);
    TumSetBackgroundColor(scheme->BackgroundColor);
    return VEK_SUCCESS;
}

// The cast is valid because the records are not const objects. Writes through the result show in
// the getters at once, and a first call with no scheme set selects the default.
TUM_COLOR_SCHEME* TumGetCurrentColorScheme() { return const_cast<TUM_COLOR_SCHEME*>(&_TumScheme()); }

// Rewrites the current record in place, even if it is one the caller created, and leaves the
// pointer as it is.
VEK_STATUS TumSetColorSchemePreset(uint32_t preset) {
    TUM_COLOR_SCHEME* scheme = TumGetCurrentColorScheme();
    TumInitializeColorScheme(scheme);
    // The reset has already happened, so preset 3 returns an error yet leaves the record with its
    // default values.
    if (preset > 2) return VEK_INVALID_PARAMETER;
    ApplyPreset(*scheme, preset);
    return VEK_SUCCESS;
}

// A colour out of range is skipped without an error: foreground 16 with background 1 changes only
// the background and still returns success.
VEK_STATUS TumSetColorSchemeFrame(TUM_COLOR_SCHEME* scheme, uint8_t on, uint32_t foreground, uint32_t background) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    scheme->Frame = on;
    SetColor(scheme->FrameForegroundColor, foreground);
    SetColor(scheme->FrameBackgroundColor, background);
    return VEK_SUCCESS;
}

VEK_STATUS TumSetColorSchemeScreenFrame(TUM_COLOR_SCHEME* scheme, uint8_t on, uint32_t foreground,
                                        uint32_t background) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    scheme->ScreenFrame = on;
    SetColor(scheme->ScreenFrameForegroundColor, foreground);
    SetColor(scheme->ScreenFrameBackgroundColor, background);
    return VEK_SUCCESS;
}

VEK_STATUS TumSetColorSchemeShadow(TUM_COLOR_SCHEME* scheme, uint8_t on) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    scheme->Shadow = on;
    return VEK_SUCCESS;
}

// Switched off, the panel takes the interior's background (its text colour stays).
VEK_STATUS TumSetColorSchemeInnerPanel(TUM_COLOR_SCHEME* scheme, uint8_t on, uint32_t foreground,
                                       uint32_t background) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    scheme->InnerPanel = on;
    // The colour arguments are used only when the panel is switched on; otherwise they are
    // ignored.
    if (on) {
        SetColor(scheme->InnerForegroundColor, foreground);
        SetColor(scheme->InnerBackgroundColor, background);
    } else {
        scheme->InnerBackgroundColor = scheme->BackgroundColor;
    }
    return VEK_SUCCESS;
}

// Takes the background first, unlike the frame and panel setters, and both are plain integers, so
// swapped arguments compile unnoticed.
VEK_STATUS TumSetColorSchemeSelectColors(TUM_COLOR_SCHEME* scheme, uint32_t background, uint32_t foreground) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    SetColor(scheme->SelectBackgroundColor, background);
    SetColor(scheme->SelectForegroundColor, foreground);
    return VEK_SUCCESS;
}

VEK_STATUS TumSetColorSchemeHighlightColors(TUM_COLOR_SCHEME* scheme, uint32_t background, uint32_t foreground) {
    if (scheme == nullptr) return VEK_INVALID_PARAMETER;
    SetColor(scheme->HighlightBackgroundColor, background);
    SetColor(scheme->HighlightForegroundColor, foreground);
    return VEK_SUCCESS;
}

VEK_STATUS TumSetColorPair(TUM_COLOR_PAIR* pair, uint32_t foreground, uint32_t background) {
    // Unlike the scheme setters, this refuses the whole call if either colour is above 15, so a
    // pair is never half changed.
    if (pair == nullptr || foreground > kHighestColor || background > kHighestColor) return VEK_INVALID_PARAMETER;
    pair->ForegroundColor = foreground;
    pair->BackgroundColor = background;
    return VEK_SUCCESS;
}

// These getters read through _TumScheme, so they work before any scheme is set and follow a change
// of scheme at once.
uint32_t TumGetSchemeBackgroundColor() { return _TumScheme().BackgroundColor; }
uint32_t TumGetSchemeForegroundColor() { return _TumScheme().ForegroundColor; }
uint32_t TumGetSchemeFrameBackgroundColor() { return _TumScheme().FrameBackgroundColor; }
uint32_t TumGetSchemeFrameForegroundColor() { return _TumScheme().FrameForegroundColor; }
uint32_t TumGetSchemeScreenFrameBackgroundColor() { return _TumScheme().ScreenFrameBackgroundColor; }
uint32_t TumGetSchemeScreenFrameForegroundColor() { return _TumScheme().ScreenFrameForegroundColor; }
uint32_t TumGetSchemeInnerBackgroundColor() { return _TumScheme().InnerBackgroundColor; }
uint32_t TumGetSchemeInnerForegroundColor() { return _TumScheme().InnerForegroundColor; }
uint32_t TumGetSchemeSelectBackgroundColor() { return _TumScheme().SelectBackgroundColor; }
uint32_t TumGetSchemeSelectForegroundColor() { return _TumScheme().SelectForegroundColor; }
uint32_t TumGetSchemeHighlightForegroundColor() { return _TumScheme().HighlightForegroundColor; }
uint32_t TumGetSchemeHighlightBackgroundColor() { return _TumScheme().HighlightBackgroundColor; }

// Rows count from 0, and a screen frame takes the last one: with 25 rows the result is 24, or 23
// when the frame is on.
uint32_t TumGetBottomRow() { return _TumScheme().ScreenFrame ? Global_MaxRows - 2u : Global_MaxRows - 1u; }

}  // extern "C"
