#pragma once
// The system properties of the build. One implementation per build:
// host/PropertyStore.cpp (one file per property in a folder) and
// android/PropertyStore.cpp (the platform's property service).

class PropertyStore {
  public:
    // Copies the value (or the default when unset; "" without one) into value,
    // which holds 92 bytes, and returns its length.
    static int get(const char *key, char *value, const char *defaultValue);
    // Sets the value: 0, or -1 when refused (a value over 91 bytes among others).
    static int set(const char *key, const char *value);
};
