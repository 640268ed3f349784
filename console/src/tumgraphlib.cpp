// The screen clear that every screen uses before it draws (an application's
// own, the graphics clear in the scheme's colours, or the plain terminal
// clear), the device-selection screen (TumSelectDevice: the text prompt,
// blink, the description switch, impersonation), the virtual-function screen
// and the small services around them (PCI class names, TumPadString, the
// tool version, TumGetAdapterCount, the key traps). It builds diagnostics
// adapter lists, hence the two libraries' mutual link.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "tum_internal.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_settings.h"

extern "C" {

// Null means no application function is set, and TumClearApplicationScreen then picks one of the
// two built-in clears. Set it together with its context through TumSetClearScreenFunction, because
// the two are used as a pair.
TUM_CLEAR_SCREEN_FUNCTION Global_ClearScreenFunction = nullptr;
void* Global_ClearScreenContext = nullptr;

// The scheme's colours are set before the clear. A framed scheme then paints the bottom right cell
// in the frame's background colour, puts the normal background back and draws a window over the
// whole screen.
VEK_STATUS TumClearGraphicsScreen() {
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    _TumSetColors(scheme.ForegroundColor, scheme.BackgroundColor);
    TumClearScreen();
    if (scheme.ScreenFrame) {
        TumSetBackgroundColor(scheme.ScreenFrameBackgroundColor);
        TumPrintAt(Global_MaxRows - 1u, TUM_COLUMNS - 1, " ");
        TumSetBackgroundColor(scheme.BackgroundColor);
        // The zero initialisation leaves Top and Left at 0, so with the two edges set below the
        // window runs from the first cell to the last row and column.
        TUM_WINDOW screen = {};
        screen.Bottom = static_cast<uint8_t>(Global_MaxRows - 1);
        screen.Right = TUM_COLUMNS - 1;
        screen.UseColorScheme = 1;
        TumDrawWindow(&screen);
    }
    return VEK_SUCCESS;
}

// The context pointer is kept as it is and handed to the function on every later clear, so what it
// points to must live until another function is set or the default is restored. A null function
// restores the default.
VEK_STATUS TumSetClearScreenFunction(TUM_CLEAR_SCREEN_FUNCTION function, void* context) {
    Global_ClearScreenFunction = function;
    Global_ClearScreenContext = context;
    return VEK_SUCCESS;
}

VEK_STATUS TumResetClearScreenFunction() { return TumSetClearScreenFunction(nullptr, nullptr); }

// The application's function wins even in graphics mode. Without one, Global_InitializeGraphics
// decides between the scheme's clear and the plain one.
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

// ---------------------------------------------------------------------------
// The device-selection screen: one PCI function of a diagnostics adapter list
// (or one enabled virtual function of an adapter) chosen from a paged list,
// where the user can also blink an adapter's LED, show interface names in
// place of branding strings and, in advanced mode, give a network function a
// substitute device ID. In text mode a numbered list and a prompt.

extern "C" {

// With 0, TumSelectDevice returns the location of a lone device at once and shows no list. With
// another value the list appears even for a single device.
uint8_t Global_ShowSelectOnOneDevice = 1;
// Nonzero registers the 'i' key on the selection screens and changes the key help to name it.
uint8_t Global_SelectDeviceAdvanced = 0;
// NodeLine reads this while a list is being built, so a switch shows up only when the lines are
// built again.
uint8_t Global_ShowInterfaceNameAsDescription = 0;
// Set by the impersonation key and cleared before each pass of the loop in TumSelectDevice. When a
// pass ends with it set, the adapter list there is out of date and is generated again.
uint8_t Global_Impersonated = 0;

}  // extern "C"

namespace {

// The menu hands its choice back in a uint8_t. With 254 devices the lines have indexes 0 to 253
// and Exit has 254, so the whole list still fits in that byte.
constexpr uint32_t kMostDevices = 254;
// Besides the page size, this is the point from which the frame stops growing, and above it the
// title gives the number found.
constexpr uint32_t kPageRows = 17;
constexpr uint32_t kDescriptionSize = 128;  // room to see that a text is longer than its column
constexpr uint32_t kDescriptionWidth = 49;
// "Unsupported " takes 12 columns and the class name 37, together the 49 columns of a description,
// so both kinds of line put the device ID in the same column.
constexpr uint32_t kClassNameWidth = 37;
// The parts of a line add up to this: 5 for the number, 49 for the description, 1 space, 9 for the
// IDs, 2 spaces and 9 for the location with its closing space. A change to the format in BuildLine
// must change this too.
constexpr uint32_t kLineWidth = 75;
constexpr uint32_t kClassNameSize = 80;
// The blinks are asked for one at a time so that the keyboard can be looked at in between. This is
// the most that one key press gives.
constexpr uint32_t kBlinks = 10;
constexpr uint32_t kBlinkPeriodMs = 250;
constexpr uint8_t kNetworkClass = 2;
constexpr uint16_t kIntelVendor = 0x8086;
// What a screen answers when its work buffers cannot be allocated.
constexpr uint32_t kScreenFailed = TUM_ALLOCATION_FAILED;

// The position in the table is the class number, so entries must keep their order. Entry 2 is the
// class that kNetworkClass names, and numbers past the end are shown as "Unknown Device".
const char* const kClassNames[] = {"Legacy Device",     "Mass storage controller", "Network Controller",
                                   "Display Adapter",   "Multimedia Device",       "Memory Controller",
                                   "Bridge Device",     "Simple Communication Controller",
                                   "System Device",     "USB Device"};
constexpr uint32_t kClassNameCount = sizeof(kClassNames) / sizeof(kClassNames[0]);

// The text is exactly 49 characters, the full description column. A longer one would be cut with
// the marker.
const char* const kInUse = "*** Currently in-use adapter - do not select! ***";

uint32_t UserExit() { return _TumMakeStatus(TUM_USER_EXIT); }

// The screens stop listing at this count, so devices beyond the 254th are neither shown nor
// selectable.
uint32_t CountCapped(DAKT_ADAPTER_NODE* list) {
    uint32_t count = DaktGetAdapterCount(list);
    return count > kMostDevices ? kMostDevices : count;
}

// " 01) <description, 49 columns> VVVV-DDDD    B:DD.F "
void BuildLine(char* line, size_t size, uint32_t number, const char* description, uint16_t vendor,
               uint16_t device, const VEK_DEVICE_LOCATION& location, uint32_t pci_class, bool unsupported_lines) {
    // The slot is in the low five bits of DeviceFunction and the function in the top three: 0x23
    // is shown as slot 3, function 1. Code that builds a location for this screen must pack it the
    // same way.
    int bus = location.Bus, slot = location.DeviceFunction & 0x1F, function = location.DeviceFunction >> 5;
    int line_number = static_cast<int>(number);
    // A number of three digits takes its column from the text, so the line
    // keeps its width inside the frame.
    const uint32_t narrower = number > 99 ? 1 : 0;
    // A branding text with "Unknown Device" in it says nothing useful, so the PCI class is named
    // in its place. The virtual-function screen turns this off and keeps the text as it came.
    if (unsupported_lines && strstr(description, "Unknown Device") != nullptr) {
        char name[kClassNameSize] = "";
        uint32_t name_size = sizeof(name);
        TumGetPciClassName(pci_class, name, &name_size);
        // TumPadString only lengthens, so a name longer than its column has to be cut here first.
        // The index is 37, or 36 for a three-digit number, well inside the 80-byte buffer.
        name[kClassNameWidth - narrower] = '\0';
        TumPadString(name, kClassNameWidth - narrower, ' ');
        snprintf(line, size, " %-2.2d) Unsupported %s %04X-%04X  %3d:%02d.%01d ", line_number, name, vendor, device,
                 bus, slot, function);
    } else {
        char padded[kDescriptionSize];
        // The cut and the padding work in place and the description is the caller's constant text,
        // hence the copy.
        snprintf(padded, sizeof(padded), "%s", description);
        _TumCutWithMarker(padded, kDescriptionWidth - narrower);
        TumPadString(padded, kDescriptionWidth - narrower, ' ');
        snprintf(line, size, " %-2.2d) %s %04X-%04X  %3d:%02d.%01d ", line_number, padded, vendor, device, bus, slot,
                 function);
    }
}

// The header is little-endian whatever the host is: the bytes 86 80 at offset 0 give 0x8086. The
// shift binds tighter than the OR, so the high byte is moved before the two are joined.
uint16_t HeaderWord(const uint8_t* header, uint32_t offset) {
    return static_cast<uint16_t>(header[offset] | header[offset + 1] << 8);
}

// Builds the text of one list line. The description is, in this order of preference, the in-use
// warning, the interface name if the user switched to it, or the branding string. The vendor ID
// comes from offset 0 of the node's header and the device ID from offset 2.
void NodeLine(DAKT_ADAPTER_NODE* node, uint32_t number, const VEK_DEVICE_LOCATION* in_use, char* line,
              size_t size) {
    const VEK_DEVICE_LOCATION& location = *DaktGetAdapterLocation(node);
    char description[kDescriptionSize] = "";
    uint32_t length = sizeof(description);
    // Bus and DeviceFunction decide whether this is the adapter in use. The warning replaces the
    // name whichever description is switched on, and a null in_use marks nothing.
    if (in_use != nullptr && in_use->Bus == location.Bus && in_use->DeviceFunction == location.DeviceFunction) {
        snprintf(description, sizeof(description), "%s", kInUse);
    } else if (Global_ShowInterfaceNameAsDescription) {
        // The interface name alone: a function no driver holds has none and
        // its description stays empty.
        if (VekGetConnectionName(&location, description, &length) != VEK_SUCCESS) description[0] = '\0';
    } else {
        // The status is not looked at. The buffer starts out empty and is closed by force below,
        // so a call that writes nothing gives a blank description.
        VekGetDeviceBrandingString(&location, description, &length);
    }
    description[sizeof(description) - 1] = '\0';
    _TumMakeShowable(description);  // the text prompt prints it as it is
    const uint8_t* header = DaktGetAdapterDeviceInformation(node);
    BuildLine(line, size, number, description, HeaderWord(header, 0), HeaderWord(header, 2), location,
              node->DeviceInformation.Class, true);
}

// The last line of every list.
void AddExitLine(TUM_CONTROL_SCREEN* screen) {
    // Five spaces and "Exit" padded to 70 columns make 75 characters, and one more byte holds the
    // terminator. The spaces put the word under the descriptions, past the number column.
    char line[kLineWidth + 1];
    snprintf(line, sizeof(line), "     %-*s", static_cast<int>(kLineWidth - 5), "Exit");
    TumAddControlScreenItem(screen, line, 0, 'X', nullptr);
}

// The screen both selection lists share: frame, title, key help, page size and
// the blink and impersonation keys.
VEK_STATUS PrepareSelectionScreen(TUM_CONTROL_SCREEN* screen, uint32_t count, const char* found_title,
                                  const char* title, void* key_context, TUM_SCREEN_KEY_CALLBACK blink,
                                  TUM_SCREEN_KEY_CALLBACK impersonate) {
    // The order matters: the screen structure is initialised first, then its position is set, and
    // only then is the frame drawn, because the frame is computed from Top and Left. On failure
    // nothing has been added to the screen and the caller still owns it.
    TumClearApplicationScreen();
    VEK_STATUS status = TumInitializeControlScreen(screen);
    if (status != VEK_SUCCESS) return status;
    screen->Centered = 0;
    // The control screen's own frame is switched off because _TumDrawSelectDeviceFrame draws one
    // with the column heading and key help.
    screen->Frame = 0;
    screen->Top = 3;
    screen->Left = 1;
    TumSetControlScreenHotKeys(screen, 1);
    char text[TUM_SCREEN_TITLE_SIZE];
    // Above 17 devices the list no longer fits on one page, so the title tells how many there are.
    // found_title is used as a format and must contain exactly one %d, while title is printed as
    // plain text.
    if (count > kPageRows) {
        snprintf(text, sizeof(text), found_title, static_cast<int>(count));
    } else {
        snprintf(text, sizeof(text), "%s", title);
    }
    _TumDrawSelectDeviceFrame(screen, count, text);
    TumSetControlScreenTitle(screen, text);
    screen->PageSize = kPageRows;
    // The key callbacks receive key_context and an item index. The context must therefore stay
    // valid until RunSelectionScreen returns.
    TumAddControlScreenCharKey(screen, blink, 'b', key_context);
    if (Global_SelectDeviceAdvanced) TumAddControlScreenCharKey(screen, impersonate, 'i', key_context);
    return VEK_SUCCESS;
}

// Starts at the first line and returns the chosen index. The items are released here, but the
// screen structure stays with the caller, who must free it.
uint32_t RunSelectionScreen(TUM_CONTROL_SCREEN* screen) {
    screen->Selection = 0;
    uint8_t choice = 0;
    TumRunVerticalMenu(screen, &choice);
    TumFreeControlScreenItems(screen);
    return choice;
}

// The virtual-function screen's keys reach the chosen function through a
// one-node list of its own, so blink and impersonation work as on the
// device screen.
struct VirtualFunctions {
    // Borrowed from TumSelectVirtualFunction, which allocates the array and frees it after the
    // last screen has closed.
    VEK_DEVICE_LOCATION* Locations;
    uint32_t Count;
};

// The action is a template argument so that each instance has the plain signature a key callback
// needs, with the context left free for the VirtualFunctions pointer.
template <void (*Action)(void*, uint32_t)>
void OnVirtualFunction(void* context, uint32_t index) {
    auto* functions = static_cast<VirtualFunctions*>(context);
    // The Exit line sits at index Count, so a key pressed there ends here and does nothing.
    if (functions == nullptr || index >= functions->Count) return;
    VEK_DEVICE device = {};
    if (VekGetDeviceInformation(functions->Locations[index], &device) != VEK_SUCCESS) return;
    DAKT_ADAPTER_NODE* list = nullptr;
    if (DaktAddAdapterByDevice(&list, functions->Locations[index], &device, 0, 0) == nullptr) return;
    // The list holds just the one function, so the action is given index 0 and not the index on
    // the screen. The list goes away right after, and the action must not keep a pointer to its
    // node.
    Action(list, 0);
    DaktFreeAdapterList(&list);
}

constexpr uint32_t kKeyRestPollMs = 10;
// 50 polls of 10 ms give an unfinished key half a second at most, so a sequence that never
// completes cannot hold up the screen.
constexpr uint32_t kKeyRestPolls = 50;

// One look at the keyboard between blinks. A key whose first bytes have come
// is read to its end here, without another blink: a lone Escape is known
// only once its rest had time to come, and left behind it would join the
// next key typed (an Escape and a letter read together are one key) and
// take that key from the screen. After the Escape nothing more is read.
bool EscapePressed() {
    TUM_KEYSTROKE key = {0, 0};
    TumPollKeystroke(&key);
    // If no key has begun, the loop is not entered and blinking goes on without a delay.
    for (uint32_t poll = 0; key.Code == 0 && _TumKeyStarted() && poll < kKeyRestPolls; poll++) {
        VekDelayMilliseconds(kKeyRestPollMs);
        TumPollKeystroke(&key);
    }
    // Another key read here is consumed and dropped, and the blinking continues.
    return key.Code == TUM_KEY_ESCAPE;
}

}  // namespace

extern "C" {

void TumSetShowSelectOnOneDevice(uint8_t flag) { Global_ShowSelectOnOneDevice = flag; }
void TumSetSelectDeviceAdvanced(uint8_t flag) { Global_SelectDeviceAdvanced = flag; }

// The size goes in as the buffer's size, at least 80, and comes back as the text's length, so it
// must be set again before the variable is reused. Class 2 writes "Network Controller" and returns
// 18. A refused call returns pci_class and leaves buffer and size alone.
uint32_t TumGetPciClassName(uint32_t pci_class, char* buffer, uint32_t* size) {
    if (buffer == nullptr || size == nullptr || *size < kClassNameSize) return pci_class;
    const char* name = pci_class < kClassNameCount ? kClassNames[pci_class] : "Unknown Device";
    snprintf(buffer, *size, "%s", name);
    *size = static_cast<uint32_t>(strlen(buffer));
    return *size;
}

// Appends the character until the text has the given number of bytes, and never shortens it: "ab"
// padded to 5 returns 5, while a text of 7 bytes stays as it is and returns 7. The buffer needs
// room for length + 1 bytes.
uint32_t TumPadString(char* text, uint32_t length, char character) {
    if (text == nullptr) return 0;
    uint32_t current = static_cast<uint32_t>(strlen(text));
    while (current < length) text[current++] = character;
    text[current] = '\0';
    return current;
}

void TumPrintToolVersion(const char* version) {
    printf("\nTool version: %s\n", version != nullptr ? version : "");
    fflush(stdout);
}

VEK_STATUS TumAddKeyTrap(uint8_t key, TUM_KEY_TRAP_CALLBACK callback, uint32_t context) {
    for (TUM_KEY_TRAP& trap : Global_KeyTrapTable) {
        if (trap.Key == 0 || trap.Key == key) {
            trap = {key, callback, context};
            return VEK_SUCCESS;
        }
    }
    // The table has a fixed number of slots, and here each of them already holds another key.
    return _TumMakeStatus(TUM_OUT_OF_RANGE);
}

VEK_STATUS TumRemoveKeyTrap(uint8_t key) {
    for (TUM_KEY_TRAP& trap : Global_KeyTrapTable) {
        if (trap.Key == key) {
            // A key of 0 marks a slot as free, so clearing the entry makes it available to
            // TumAddKeyTrap again.
            trap = {0, nullptr, 0};
            return VEK_SUCCESS;
        }
    }
    return _TumMakeStatus(TUM_OUT_OF_RANGE);
}

// Generates a full list just to count it and frees it again, so a call costs as much as a scan.
// The result is not capped at the 254 devices the selection screen can show.
uint32_t TumGetAdapterCount(uint32_t list_type) {
    DAKT_ADAPTER_NODE* list = nullptr;
    DaktGenerateAdapterList(list_type, 0, &list);
    uint32_t count = DaktGetAdapterCount(list);
    DaktFreeAdapterList(&list);
    return count;
}

VEK_STATUS _TumDrawDescriptionFrame(const char* title) {
    uint32_t bottom = TumGetBottomRow();
    TUM_WINDOW box = {};
    // The box ends one row above the bottom row, and a scheme with a shadow gets one row more.
    // With the bottom row at 24 it starts at row 20 with a shadow and at 21 without.
    box.Top = static_cast<uint8_t>(bottom - (_TumScheme().Shadow == 1 ? 4 : 3));
    box.Left = 2;
    box.Bottom = static_cast<uint8_t>(bottom - 1);
    box.Right = 78;
    box.UseColorScheme = 1;
    box.Title = title;
    return TumDrawWindow(&box);
}

// Reads only Top and Left of the screen, so both must be set before the call. Colours are switched
// to the highlight for the heading and key help and put back at the end, because the list lines
// are drawn afterwards.
VEK_STATUS _TumDrawSelectDeviceFrame(TUM_CONTROL_SCREEN* screen, uint32_t count, const char* title) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    uint32_t shadow = scheme.Shadow ? 1 : 0;
    TUM_WINDOW window = {};
    window.Top = static_cast<uint8_t>(screen->Top - 1);
    window.Left = screen->Left;
    // The frame grows with the list up to the page size: 5 devices end it at row 10, 16 at row 21,
    // and 17 or more at row 22. A shadow adds one row here and one column on the right.
    window.Bottom = static_cast<uint8_t>((count < kPageRows ? count + 6 : 23) - 1 + shadow);
    window.Right = static_cast<uint8_t>(79 - 2 * screen->Left + shadow);
    window.UseColorScheme = 1;
    window.Title = title;
    TumDrawWindow(&window);

    _TumSetColors(scheme.HighlightForegroundColor, scheme.BackgroundColor);
    TumPrintAt(screen->Top, screen->Left + 2u,
               "Num Description                                       Device-Id  Location");
    uint32_t bottom = TumGetBottomRow();
    if (Global_SelectDeviceAdvanced) {
        TumPrintAt(bottom - 1, 1, " Select = Up/Down/[Enter]   Exit = X    Blink Adapter = B   Impersonate = I");
    } else {
        TumPrintAt(bottom - 1, 1, "    Select = Up/Down   Action = [Enter]    Exit = X    Blink Adapter = B");
    }
    TumPrintAt(bottom, 1, "    Switch Description = N");
    _TumSetColors(scheme.ForegroundColor, scheme.BackgroundColor);
    return VEK_SUCCESS;
}

// Initialises the chosen adapter for the time of the blinking and releases it again, so the node
// goes back to the list without a handle. An index without a node, such as that of the Exit line,
// is ignored.
void _TumSelectDeviceBlink(void* list, uint32_t index) {
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(static_cast<DAKT_ADAPTER_NODE*>(list), index);
    if (node == nullptr) return;
    VEK_DEVICE_LOCATION location = *DaktGetAdapterLocation(node);
    if (!VekIsDeviceSupported(&location)) {
        TumMessageBox("This device is not a supported network adapter", TUM_MB_OK, TUM_MB_NORMAL);
        return;
    }
    // A node that already has a handle was initialised elsewhere. Going on would end with
    // releasing an adapter this function did not open.
    if (DaktGetAdapterHandle(node) != nullptr) return;
    int32_t module = VekGetDeviceModuleIndex(&location);
    uint32_t flags = module == 5 || module == 7 ? 0x60000000u : 0;
    // Success alone is not enough, since everything below works through the handle. Both failures
    // take the path that releases the node.
    if (DaktInitializeAdapterEx(location, nullptr, 1, flags, node) != VEK_SUCCESS ||
        DaktGetAdapterHandle(node) == nullptr) {
        TumErrorMessageBoxf("Adapter could not be initialized for blinking");
        DaktReleaseAdapter(node);
        return;
    }
    TumShowInfoPopUp("Blinking Adapter, press [ESC] to stop..", 0, 0, TUM_NO_COLOR, TUM_NO_COLOR);
    VEK_ADAPTER_HANDLE handle = DaktGetAdapterHandle(node);
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    // Without an adapter structure the type is 0 and the general blink loop below is used.
    VEK_MAC_TYPE mac = adapter != nullptr ? adapter->MacType : 0;
    // These types blink through a single call, and the keyboard is not looked at from here until
    // it returns.
    if (mac == VEK_MAC_HAPT_Q411 || (mac == VEK_MAC_HAPT_Q401 && VekGetMediaType(handle) == 3)) {
        VekBlinkAdapterLeds(handle, 1, kBlinkPeriodMs);
    } else {
        for (uint32_t blink = 0; blink < kBlinks; blink++) {
            VekBlinkAdapterLed(handle, 1, kBlinkPeriodMs);
            if (EscapePressed()) break;
        }
    }
    // Closes the pop-up opened above and must come before the return, or the message would stay
    // over the list.
    TumRestoreEventBoxScreen();
    DaktReleaseAdapter(node);
}

// Changes just the flag. The lines on the screen were built earlier, so the user is told to press
// Escape, which makes the loop in TumSelectDevice build the list anew.
void _TumSelectDeviceSwitchInterfaceNameAsDescription(void* /*list*/, uint32_t /*index*/) {
    Global_ShowInterfaceNameAsDescription = Global_ShowInterfaceNameAsDescription ? 0 : 1;
    TumMessageBox(Global_ShowInterfaceNameAsDescription
                      ? "Showing friendly interface name as description.\nRefresh selection window using ESC."
                      : "Showing branding name as description.\nRefresh selection window using ESC.",
                  TUM_MB_OK, TUM_MB_NORMAL);
}

// A substitute device ID makes a family drive the function and blink write to
// its registers: only network functions may be given one.
void _TumSelectDeviceImpersonate(void* list, uint32_t index) {
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(static_cast<DAKT_ADAPTER_NODE*>(list), index);
    if (node == nullptr) return;
    // Points into the node, so VekSetSubstDeviceId is given the list's own device data and not a
    // copy.
    VEK_DEVICE* device = &node->DeviceInformation;
    VEK_DEVICE_LOCATION location = *DaktGetAdapterLocation(node);
    if (device->Class != kNetworkClass) {
        TumMessageBox("Only a network adapter can be given a substitute device ID.", TUM_MB_OK, TUM_MB_NORMAL);
        return;
    }
    char current[8];
    snprintf(current, sizeof(current), "%04X", device->DeviceId);
    const char* prompt =
        "Please enter the device ID to substitute (Vendor ID will be automatically set to 0x8086)\n\nCommon IDs - 1079 (Odrel), 105E (Mundt), 1229 (10/100), 10A7 (Gribb), 10C8 (Vaskel):";
    uint16_t id = 0;
    // A cancelled prompt leaves both the device and Global_Impersonated as they were.
    if (!_TumAskHex16(prompt, current, &id)) return;
    // Setting is skipped only if ID and vendor both match already. The same ID on another vendor's
    // device still has to be set, because the substitution also changes the vendor to 0x8086.
    if (!(id == device->DeviceId && device->VendorId == kIntelVendor)) {
        VEK_STATUS status = VekSetSubstDeviceId(&location, id, device);
        if (status != VEK_SUCCESS) {
            TumErrorMessageBoxf("The device id 0x%04x could not be set (0x%08X).", id, status);
            return;
        }
        TumMessageBoxf(
            "The device has been set to device id 0x%04x. Press [ESC] at the device selection screen if you wish to refresh the device listing",
            id);
    }
    // The list is not rebuilt here, as the open screen still holds it as its key context. The flag
    // asks TumSelectDevice to do so once the screen has closed. Reached also when the ID was
    // already the current one.
    Global_Impersonated = 1;
}

// Returns the index of the chosen device, an index equal to count for the Exit line,
// TUM_CHOICE_ESCAPE to have the list shown again, or kScreenFailed. The list stays with the
// caller.
uint32_t _TumSelectDeviceScreen(DAKT_ADAPTER_NODE* list, uint32_t count, const VEK_DEVICE_LOCATION* in_use) {
    auto* screen = static_cast<TUM_CONTROL_SCREEN*>(VEK_ALLOCATE(sizeof(TUM_CONTROL_SCREEN)));
    if (screen == nullptr) return kScreenFailed;
    if (PrepareSelectionScreen(screen, count, "[Select a Device (%d found)]", "[Select a Device]", list,
                               _TumSelectDeviceBlink, _TumSelectDeviceImpersonate) != VEK_SUCCESS) {
        VEK_FREE(screen);
        return kScreenFailed;
    }
    TumAddControlScreenCharKey(screen, _TumSelectDeviceSwitchInterfaceNameAsDescription, 'n', list);
    uint32_t number = 0;
    // Bounded by count as well as by the list's end, because count may have been capped below the
    // list's length.
    for (DAKT_ADAPTER_NODE* node = list; node != nullptr && number < count; node = node->Next) {
        char line[TUM_PRINTF_BUFFER_SIZE];
        NodeLine(node, ++number, in_use, line, sizeof(line));
        TumAddControlScreenItem(screen, line, 0, 0, nullptr);
    }
    AddExitLine(screen);
    uint32_t choice = RunSelectionScreen(screen);
    VEK_FREE(screen);
    return choice;
}

// Numbers are shown from 1 and returned from 0, so the answer "3" gives 2. Leaving returns the
// user exit status in place of an index, which the caller tells apart by its not being below
// count.
uint32_t _TumSelectDeviceText(DAKT_ADAPTER_NODE* list, uint32_t count) {
    TumClearApplicationScreen();
    uint32_t number = 0;
    for (DAKT_ADAPTER_NODE* node = list; node != nullptr && number < count; node = node->Next) {
        char line[TUM_PRINTF_BUFFER_SIZE];
        NodeLine(node, ++number, nullptr, line, sizeof(line));
        printf("%s\n", line);
    }
    for (;;) {
        printf(VekIsDriverlessMode() ? "\nEnter Device Number or 'exit' to quit (Driverless Mode): "
                                     : "\nEnter Device Number or 'exit' to quit: ");
        fflush(stdout);
        char answer[8] = "";
        uint32_t ending = TumReadLine(answer, 5, TUM_INPUT_ANY, 0, 0);
        // Escape (and a keyboard that is gone) leaves as "exit" does: asking again would never end.
        if (ending == TUM_EXIT_ESCAPE) return UserExit();
        if (TumIsDecimalString(answer) && answer[0] != '\0') {
            uint32_t value = static_cast<uint32_t>(strtoul(answer, nullptr, 10));
            // A number outside the list, 0 included, asks again without a message.
            if (value >= 1 && value <= count) return value - 1;
            continue;
        }
        // The two words are matched in lower case only. Other text goes round the loop to the
        // prompt.
        if (strcmp(answer, "exit") == 0 || strcmp(answer, "quit") == 0) return UserExit();
    }
}

// Shows the list until the user chooses or leaves, and writes the location only for a real choice.
// Having no devices gives the same user exit status as leaving the list.
VEK_STATUS TumSelectDevice(uint32_t list_type, const VEK_DEVICE_LOCATION* in_use, VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    // Cleared before anything can fail, so a caller that overlooks the status finds zeros and not
    // old data.
    memset(location, 0, sizeof(*location));
    DAKT_ADAPTER_NODE* list = nullptr;
    VEK_STATUS status = DaktGenerateAdapterList(list_type, 0, &list);
    if (status != VEK_SUCCESS || list == nullptr) {
        DaktFreeAdapterList(&list);
        if (Global_InitializeGraphics) {
            TumMessageBox("No devices located", TUM_MB_OK, TUM_MB_NORMAL);
        } else {
            printf("\nNo device located\n");
            fflush(stdout);
        }
        return UserExit();
    }
    uint32_t all = DaktGetAdapterCount(list);
    if (all > kMostDevices) {
        TumErrorMessageBoxf("Your system has %d PCI devices.\nThis tool is limited to work with maximum %d devices.",
                            static_cast<int>(all), static_cast<int>(kMostDevices));
    }
    uint32_t count = CountCapped(list);
    // The count is the capped one, but the cap cannot turn a longer list into a single device, so
    // the shortcut is taken for a true lone device.
    if (count == 1 && Global_ShowSelectOnOneDevice == 0) {
        *location = *DaktGetAdapterLocation(list);
        DaktFreeAdapterList(&list);
        return VEK_SUCCESS;
    }
    uint32_t result = TUM_CHOICE_ESCAPE;
    do {
        // Must be cleared on each pass, or one impersonation would cause a new scan after every
        // later screen too.
        Global_Impersonated = 0;
        result = Global_InitializeGraphics ? _TumSelectDeviceScreen(list, count, in_use)
                                           : _TumSelectDeviceText(list, count);
        if (Global_Impersonated) {
            // The new list replaces the old one before the result is used, and count is taken
            // again so that the checks below match the list they index.
            DaktFreeAdapterList(&list);
            DaktGenerateAdapterList(list_type, 0, &list);
            count = CountCapped(list);
        }
    } while (result == TUM_CHOICE_ESCAPE);

    // The failure value is tested before the comparison with count, so that it is not taken for an
    // index. Whatever is neither a failure nor below count means the user left.
    if (result == kScreenFailed) {
        status = _TumMakeStatus(TUM_ALLOCATION_FAILED);
    } else if (result < count) {
        DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, result);
        if (node != nullptr) {
            *location = *DaktGetAdapterLocation(node);
            status = VEK_SUCCESS;
        } else {
            status = _TumMakeStatus(TUM_ALLOCATION_FAILED);
        }
    } else {
        status = UserExit();
    }
    DaktFreeAdapterList(&list);
    return status;
}

VEK_STATUS TumSelectDeviceByType(uint32_t list_type, VEK_DEVICE_LOCATION* location) {
    return TumSelectDevice(list_type, nullptr, location);
}

// Has the same results as _TumSelectDeviceScreen, but works from an array of locations and reads
// each function's data while building its line.
uint32_t _TumSelectVirtualFunctionScreen(VEK_DEVICE_LOCATION* locations, uint32_t count) {
    auto* screen = static_cast<TUM_CONTROL_SCREEN*>(VEK_ALLOCATE(sizeof(TUM_CONTROL_SCREEN)));
    if (screen == nullptr) return kScreenFailed;
    // Lives on this function's stack, which is enough because the keys that use it work only while
    // RunSelectionScreen is running below.
    VirtualFunctions functions = {locations, count};
    if (PrepareSelectionScreen(screen, count, "[Select a Virtual Function (%d found)]", "[Select a Virtual Function]",
                               &functions, OnVirtualFunction<_TumSelectDeviceBlink>,
                               OnVirtualFunction<_TumSelectDeviceImpersonate>) != VEK_SUCCESS) {
        VEK_FREE(screen);
        return kScreenFailed;
    }
    for (uint32_t i = 0; i < count; i++) {
        char description[kDescriptionSize] = "";
        uint32_t length = sizeof(description);
        VekGetDeviceBrandingString(&locations[i], description, &length);
        description[sizeof(description) - 1] = '\0';
        // Zeroed so that a read that writes nothing is shown with the IDs 0000-0000.
        VEK_DEVICE device = {};
        VekGetDeviceInformation(locations[i], &device);
        char line[TUM_PRINTF_BUFFER_SIZE];
        BuildLine(line, sizeof(line), i + 1, description, device.VendorId, device.DeviceId, locations[i], device.Class,
                  false);
        TumAddControlScreenItem(screen, line, 0, 0, nullptr);
    }
    AddExitLine(screen);
    uint32_t choice = RunSelectionScreen(screen);
    VEK_FREE(screen);
    return choice;
}

// Asks for the count, allocates an array of that size and asks again for the locations. An adapter
// without enabled functions and a failed scan both give VEK_INVALID_PARAMETER, before a screen is
// shown.
VEK_STATUS TumSelectVirtualFunction(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t count = 0;
    // Asked without a list, the families write the count and answer "not enough space".
    VEK_STATUS counted = VekScanForEnabledVirtualDevices(handle, nullptr, &count);
    if ((counted != VEK_SUCCESS && counted != VEK_NOT_ENOUGH_SPACE) || count == 0) return VEK_INVALID_PARAMETER;
    auto* locations = static_cast<VEK_DEVICE_LOCATION*>(VEK_ALLOCATE(sizeof(VEK_DEVICE_LOCATION) * count));
    if (locations == nullptr) return VEK_INVALID_PARAMETER;
    // Checked again because the number of enabled functions may have dropped to 0 between the two
    // calls. The array is owned from here on and is freed on each way out.
    if (VekScanForEnabledVirtualDevices(handle, locations, &count) != VEK_SUCCESS || count == 0) {
        VEK_FREE(locations);
        return VEK_INVALID_PARAMETER;
    }
    uint32_t result = TUM_CHOICE_ESCAPE;
    // Escape draws the list again, which also refreshes the lines, so the Exit line is the way to
    // leave without a choice.
    do {
        result = _TumSelectVirtualFunctionScreen(locations, count);
    } while (result == TUM_CHOICE_ESCAPE);
    VEK_STATUS status = UserExit();
    if (result == kScreenFailed) {
        status = _TumMakeStatus(TUM_ALLOCATION_FAILED);
    } else if (result < count) {
        *location = locations[result];
        status = VEK_SUCCESS;
    }
    VEK_FREE(locations);
    return status;
}

}  // extern "C"
