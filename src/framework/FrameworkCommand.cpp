/*
 * Stores the command word as an own copy; null becomes empty.
 */
#include "framework/FrameworkCommand.h"

FrameworkCommand::FrameworkCommand(const char *cmd) : mCommand(cmd != nullptr ? cmd : "") {}

FrameworkCommand::~FrameworkCommand() = default;
