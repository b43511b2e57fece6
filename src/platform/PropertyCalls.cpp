#include "base/AccessTrace.h"
#include "base/HistoryRing.h"
#include "platform/Properties.h"
#include "platform/PropertyStore.h"

int property_get(const char *key, char *value, const char *default_value) {
    AccessTrace::record("property", "get", key);
    return PropertyStore::get(key, value, default_value);
}

int property_set(const char *key, const char *value) {
    AccessTrace::record("property", "set", key);
    if (!HistoryRing::on() || HistoryRing::quiet()) return PropertyStore::set(key, value);
    // The value replaced, for the history: unset and empty read the same.
    char old[PROPERTY_VALUE_MAX] = {};
    PropertyStore::get(key, old, nullptr);
    int r;
    {
        // The store's own files are not history of their own.
        HistoryRing::Quiet quiet;
        r = PropertyStore::set(key, value);
    }
    HistoryRing::Text text;
    text.field(key).word(r == 0 ? "ok" : "failed").field(value != nullptr ? value : "").field(old);
    HistoryRing::record(HistoryRing::Property, text.data(), text.size());
    return r;
}
