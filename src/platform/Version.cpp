/*
 * Holds the version text in one constant character array.
 */
#include "platform/Version.h"

const char kLumenardVersion[] = "2.1";
