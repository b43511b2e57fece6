#pragma once
// The daemon's version text, shown by the tools' --help.
extern const char kLumenardVersion[];
