/*
 * Loads and saves the Scope window's state through QSettings. Both directions use the same group
 * and keys, so what SaveScope writes is what the next LoadScope reads. Loading starts from the
 * default-built structs and replaces their values one by one.
 */
#include "ScopeStore.h"

#include <QSettings>
#include <algorithm>

namespace ktmox::center::scope {

namespace {

// A number outside lo..hi is pulled to the nearer end, while text that is no number gives the
// fallback: for volts, 25 becomes 10 and "abc" the default.
double Clamped(const QSettings& store, const char* key, double fallback, double lo, double hi) {
    bool ok = false;
    const double value = store.value(QLatin1String(key), fallback).toDouble(&ok);
    return ok ? std::clamp(value, lo, hi) : fallback;
}

}  // namespace

StoredScope LoadScope() {
    StoredScope stored;
    QSettings store;
    store.beginGroup(QStringLiteral("scope"));
    ScopeSettings& settings = stored.settings;
    settings.chosen = store.value(QStringLiteral("signals"), settings.chosen).toUInt();
    settings.board = static_cast<int32_t>(Clamped(store, "board", settings.board, 0, 3));
    const int rate = store.value(QStringLiteral("rate"), settings.rateHz).toInt();
    // The rate has to match an offered one exactly; a clamped value could fall between two entries
    // of the window's rate box.
    if (std::find(std::begin(kRatesHz), std::end(kRatesHz), rate) != std::end(kRatesHz)) settings.rateHz = rate;
    settings.timeBaseS = static_cast<int>(Clamped(store, "timeBase", settings.timeBaseS, kMinTimeBaseS, kMaxTimeBaseS));
    ScaleSettings& scale = stored.scale;
    scale.automatic = store.value(QStringLiteral("autoScale"), scale.automatic).toBool();
    scale.volts.lo = Clamped(store, "voltsFrom", scale.volts.lo, -10.0, 10.0);
    scale.volts.hi = Clamped(store, "voltsTo", scale.volts.hi, -10.0, 10.0);
    scale.counts.lo = Clamped(store, "countsFrom", scale.counts.lo, 0.0, 16777215.0);
    scale.counts.hi = Clamped(store, "countsTo", scale.counts.hi, 0.0, 16777215.0);
    stored.geometry = store.value(QStringLiteral("geometry")).toByteArray();
    return stored;
}

// A key renamed here must be renamed in LoadScope too, or its value comes back as the default.
void SaveScope(const StoredScope& stored) {
    QSettings store;
    store.beginGroup(QStringLiteral("scope"));
    store.setValue(QStringLiteral("signals"), stored.settings.chosen);
    store.setValue(QStringLiteral("board"), stored.settings.board);
    store.setValue(QStringLiteral("rate"), stored.settings.rateHz);
    store.setValue(QStringLiteral("timeBase"), stored.settings.timeBaseS);
    store.setValue(QStringLiteral("autoScale"), stored.scale.automatic);
    store.setValue(QStringLiteral("voltsFrom"), stored.scale.volts.lo);
    store.setValue(QStringLiteral("voltsTo"), stored.scale.volts.hi);
    store.setValue(QStringLiteral("countsFrom"), stored.scale.counts.lo);
    store.setValue(QStringLiteral("countsTo"), stored.scale.counts.hi);
    store.setValue(QStringLiteral("geometry"), stored.geometry);
}

}  // namespace ktmox::center::scope
