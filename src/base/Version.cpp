/*
 * Defines the version text; the header's extern declaration gives this const external linkage.
 */
#include "base/Version.h"

const char kLumenardVersion[] = "2.1";
