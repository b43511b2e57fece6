/*
 * Passes property reads and writes to Android's libcutils.
 */
#include "platform/PropertyStore.h"

#include <cutils/properties.h>

static_assert(PROPERTY_VALUE_MAX == 92, "the daemon's property buffers hold 92 bytes");

int PropertyStore::get(const char *key, char *value, const char *defaultValue) {
    return property_get(key, value, defaultValue);
}

// Folds every failure of property_set into -1, so callers see two results.
int PropertyStore::set(const char *key, const char *value) {
    return property_set(key, value) == 0 ? 0 : -1;
}
