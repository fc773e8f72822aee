// What the Scope window keeps for its next opening (QSettings, group "scope"):
// the chosen signals, board, rate, time base, scale and the window's geometry.
#pragma once

#include <QByteArray>

#include "ScopeChart.h"
#include "ScopeSettings.h"

namespace ktmox::center::scope {

struct StoredScope {
    ScopeSettings settings;
    ScaleSettings scale;
    QByteArray geometry;  // empty: never opened before
};

// What was kept, each value checked against what the window takes; defaults
// for what was never kept or is out of range.
StoredScope LoadScope();
void SaveScope(const StoredScope& stored);

}  // namespace ktmox::center::scope
