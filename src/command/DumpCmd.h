#pragma once
// The "dump" command of the command socket: the daemon's whole state, one
// fact per 112 line, then the problems found in it, then 200. It changes
// nothing.

#include "command/DisplayCommand.h"

class SocketListener;
class IntakeHistory;

class DumpCmd : public DisplayCommand {
  public:
    // listener: the command socket's listener, whose clients are counted.
    explicit DumpCmd(SocketListener *listener);
    ~DumpCmd() override = default;
    int runCommand(SocketClient *cli, int argc, char **argv) override;

    // The uevent intake's journal (null: counted as nothing yet). Set before
    // the listener starts.
    void setUeventJournal(const IntakeHistory *journal) { mJournal = journal; }

  private:
    // dump history: one "history AGE KIND TEXT" line per slot of the
    // history, oldest first, then 200.
    void history(SocketClient *cli);

    SocketListener *mListener;
    const IntakeHistory *mJournal = nullptr;
};
