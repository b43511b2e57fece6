#pragma once
// The start-up activation policy, run once under the display manager's guard
// before any listener thread exists: the scan, the saved choice (or the first
// connected main interface), the framebuffer gate, then the main display's
// and the auxiliary display's interfaces driven in list order.

class InterfaceRegistry;
struct DisplayNode;

class StartupPolicy {
  public:
    explicit StartupPolicy(InterfaceRegistry &registry) : mRegistry(registry) {}

    // The whole sequence; false when it stopped at the framebuffer gate,
    // having written nothing. *choiceSaved: a saved configuration was read.
    bool run(bool *choiceSaved);

  private:
    // Scans the interfaces afresh and reads the saved choice over them; when
    // there is none, the first connected main interface is marked on.
    bool readChoice();
    // Whatever start-up took is each interface's chosen mode.
    void chooseCurrentModes();
    // The framebuffer driver must be up before any output is driven.
    bool framebufferReady();
    // The main display: every mode written, then its interfaces switched.
    void driveMain();
    void enableMarkedMain();
    void enableFirstConnectedMain();
    // The auxiliary display: the same without the TV restart and the audio property.
    void driveAux();
    // The sink audio refresh, remembering the interface it was for.
    void refreshAudio(DisplayNode *node);
    // Writes a main interface's enable, noting the first connected HDMI that received 1.
    void enableMain(DisplayNode *node);
    // The composite encoder is restarted to take the mode: off, then on.
    static void restartTv(DisplayNode *node);

    InterfaceRegistry &mRegistry;
    DisplayNode *mLastAudio = nullptr;  // interface of the last audio refresh
    DisplayNode *mHdmiOn = nullptr;     // first connected HDMI whose enable received 1
};
