#pragma once
// Sets brightness, contrast, saturation and hue through the framebuffer
// driver's bcsh attribute of fb0, keeps each in a persistent property and
// restores them on construction. One set of values serves every display; the
// display argument of the setters is only logged. The class takes no locks:
// its callers serialise (it is built during start-up and then driven from the
// command thread only).

class BcshManger {
  public:
    // Starts from the neutral values and restores the four stored properties.
    BcshManger();

    // Each setter returns 0 when the value was written or already held,
    // kOutOfRange (nothing done) when it is outside its range, -1 (logged)
    // when the node could not be opened or did not take the write; the
    // value and its property then stay as they were.
    static constexpr int kOutOfRange = -2;
    // Brightness offset, -32 to 31; the driver takes it as brightness + 128.
    int setBrightness(int display, int brightness);
    // Contrast factor, 0 to 1.992; the saturation is rewritten to follow it.
    int setContrast(int display, float contrast);
    // Saturation factor, 0 to 1.992, applied as saturation x contrast.
    int setSaturation(int display, float saturation);
    // Hue angle in degrees, -30 to 30.
    int setHue(int display, float hue);
    // Sends "open" to the node once per object (and so once per process).
    void enableBcsh();

    enum Setting { kBrightness, kContrast, kSaturation, kHue };
    // The property of a setting as stored now, into value
    // (PROPERTY_VALUE_MAX bytes); its length. Only reads.
    static int storedValue(Setting setting, char *value);

    int mBrightness;
    float mContrast;
    float mSaturation;
    float mHue;
    // Set once "open" was sent, or its sending attempted.
    bool mEnabled;
};
