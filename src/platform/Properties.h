#pragma once
// The platform's property store: one file per property in a directory
// (LUMENARD_PROPERTIES, else $LUMENARD_ROOT/data/property), content = value.

// A value holds at most PROPERTY_VALUE_MAX - 1 (91) characters.
#define PROPERTY_VALUE_MAX 92

// Copies the value (or the default when unset; "" without one) into value,
// which holds PROPERTY_VALUE_MAX bytes, and returns its length.
int property_get(const char *key, char *value, const char *default_value);
// Sets the value atomically. -1 for a value over 91 bytes or an unsafe name
// (empty, a slash, "..", a character outside printable ASCII); nothing changes.
int property_set(const char *key, const char *value);

class Properties {
public:
    // The store directory in force (host path).
    static void storeDir(char *out, unsigned long size);
    static bool isValidName(const char *key);
};
