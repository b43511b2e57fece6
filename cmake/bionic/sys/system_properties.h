#pragma once
// Stands in, for compiling on a host only, for the device C library's header
// that cutils/properties.h builds on: the two limits taken from it.
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
