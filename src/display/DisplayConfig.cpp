#include "display/DisplayConfig.h"

// Placeholder until the saved configuration lands: behaves as "no file".
int DisplayConfig::read(DisplayNode *, DisplayNode *) { return -1; }

void DisplayConfig::save(const DisplayNode *, const DisplayNode *) {}
