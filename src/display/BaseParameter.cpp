#include "display/BaseParameter.h"

// Placeholder until the boot parameter record lands: behaves as "no partition".
const char *BaseParameter::findPath() { return nullptr; }

int BaseParameter::readModes(char *, char *) { return -1; }

void BaseParameter::save(const DisplayNode *) {}
