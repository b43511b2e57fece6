#pragma once
// Keeps the overscan of the main and the auxiliary display: four per-edge
// values per display, held in the properties "persist.sys.overscan.main" and
// "persist.sys.overscan.aux", restored and normalised at start-up and rewritten
// on request. A display whose framebuffer scale node cannot be opened gets no
// overscan handling. The class takes no locks: its callers serialise (it is
// built during start-up and then driven from the command thread only).

class ScreenScaleManager {
  public:
    // Finds the scale nodes and restores both properties.
    ScreenScaleManager();
    virtual ~ScreenScaleManager() = default;

    // Fills MainDisplaySysNode and AuxDisplaySysNode from the framebuffers'
    // lcdcid attributes; runs from the constructor only.
    void findSysNodes();
    // Sets the edges that direction selects (0 left and right, 1 top and
    // bottom, 2 left, 3 right, 4 top, 5 bottom, 6 all, others none) to rate on
    // display 0 (main) or any other display (auxiliary), rewrites that
    // display's property from that display's own values and syncs. Does
    // nothing when the scale node is absent (true). False (logged, the
    // values and the property as they were) when the property could not be
    // stored.
    bool SSMCtrl(int display, int direction, int rate);
    // The overscan property of display 0 (main) or any other (auxiliary) as
    // stored now, into value (PROPERTY_VALUE_MAX bytes); its length. Only reads.
    static int storedOverscan(int display, char *value);

    // Scale node path of each display; the auxiliary one is empty when no
    // framebuffer of that display was found.
    char MainDisplaySysNode[64];
    char AuxDisplaySysNode[64];

    // The four edge values of one display.
    struct Overscan {
        int mLeft = 0;
        int mRight = 0;
        int mTop = 0;
        int mBottom = 0;
    };
    Overscan mMain;  // main display
    // Auxiliary display. Its start-up pass starts from the values the main
    // pass left (an unset auxiliary property takes the main display's values).
    Overscan mAux;

  private:
    // Restores one display's property into values, when its scale node opens.
    static void restore(const char *node, const char *property, Overscan &values);
    // Reads "overscan %d,%d,%d,%d" into mLeft, mTop, mRight, mBottom, stopping
    // at the first text that does not match.
    static void parse(const char *text, Overscan &values);
    // Forms the property text from the four values.
    static void format(char *out, unsigned long size, const Overscan &values);
};
