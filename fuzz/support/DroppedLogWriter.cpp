// Linked into the targets whose inputs log the most: every message is
// formatted by the log call (so its arguments are read) and then dropped,
// since writing log lines out costs more than some commands do. The whole of
// LogWriter is stood in for, so the host's is never linked beside it.

#include "platform/LogWriter.h"

void LogWriter::write(int, int, const char *, const char *) {}
void LogWriter::hold() {}
void LogWriter::release() {}
