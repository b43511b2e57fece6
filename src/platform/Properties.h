#pragma once
// The platform's property calls, as the daemon makes them. They go to the
// PropertyStore of the build (host/: one file per property in a folder;
// android/: the platform's property service).

// A value holds at most PROPERTY_VALUE_MAX - 1 (91) characters.
#define PROPERTY_VALUE_MAX 92

// Copies the value (or the default when unset; "" without one) into value,
// which holds PROPERTY_VALUE_MAX bytes, and returns its length.
int property_get(const char *key, char *value, const char *default_value);
// Sets the value; 0 on success, -1 when refused (nothing changes then).
int property_set(const char *key, const char *value);
