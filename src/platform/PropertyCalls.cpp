#include "base/AccessTrace.h"
#include "platform/Properties.h"
#include "platform/PropertyStore.h"

int property_get(const char *key, char *value, const char *default_value) {
    AccessTrace::record("property", "get", key);
    return PropertyStore::get(key, value, default_value);
}

int property_set(const char *key, const char *value) {
    AccessTrace::record("property", "set", key);
    return PropertyStore::set(key, value);
}
