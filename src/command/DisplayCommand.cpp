/*
 * Passes the command name straight to FrameworkCommand and keeps no state.
 */
#include "command/DisplayCommand.h"

DisplayCommand::DisplayCommand(const char *cmd) : FrameworkCommand(cmd) {}
