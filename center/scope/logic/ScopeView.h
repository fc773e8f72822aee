// What the chart reads of a scope: the history, the settings, the state to
// show, and the interrupt events if any. A ScopeSession is one; a benchmark or a test can show samples of its own.
#pragma once

#include <string>

#include "Sampler.h"
#include "ScopeEvents.h"
#include "ScopeHistory.h"
#include "ScopeSettings.h"

namespace ktmox::center::scope {

class ScopeView {
public:
    virtual ~ScopeView() = default;
    virtual const ScopeHistory& History() const = 0;
    virtual const ScopeSettings& Settings() const = 0;
    virtual SamplerState State() const = 0;
    virtual bool Paused() const = 0;
    virtual std::string StatusText() const = 0;
    // The interrupt events to mark on the chart; none for a view without them.
    virtual const EventHistory* Events() const { return nullptr; }

    // The time window on screen: the time base up to the newest sample.
    double VisibleTo() const;
    double VisibleFrom() const { return VisibleTo() - Settings().timeBaseS; }
};

}  // namespace ktmox::center::scope
