#pragma once
// One output interface of the display controller: one directory under
// "/sys/class/display/", kept in its display's list in descending type order.

// Kind of an output interface, as the driver's `type` attribute names it. The
// numbers also rank interfaces: a higher number ranks before a lower one.
enum IfaceType : int {
    IFACE_UNKNOWN = 0,
    IFACE_TV = 1,
    IFACE_YPBPR = 2,
    IFACE_VGA = 3,
    IFACE_HDMI = 4,
    IFACE_LCD = 5,
};

constexpr int kDisplayPathMax = 256;  // sysfs path and attribute paths
constexpr int kModeMax = 36;          // mode text, at most 35 characters
constexpr int kNameMax = 48;          // interface name, at most 47 characters

struct DisplayNode {
    char path[kDisplayPathMax];  // "/sys/class/display/<entry>", no trailing slash
    char mode[kModeMax];         // current mode text; empty until read
    char name[kNameMax];         // `name` attribute, also the LED's name
    int type;                    // IfaceType
    int property;                // display index: 0 main, anything else auxiliary
    int enable;                  // 0 off, 1 on; other values stay as read
    int connect;                 // 0 not connected, 1 connected; others as read
    DisplayNode *next;           // next node of the same display's list
    // The mode the interface's user chose, kept apart from the mode written:
    // where the `modes` list lacks it, the daemon writes the list's nearest
    // mode instead (ModePick) and keeps this one for the sink that lists it.
    char chosen[kModeMax];
};
