/*
 * Ends the visible window at the newest sample, or at 0 without samples.
 */
#include "ScopeView.h"

namespace ktmox::center::scope {

double ScopeView::VisibleTo() const {
    const ScopeHistory& history = History();
    return history.Size() > 0 ? history.Time(history.Size() - 1) : 0.0;
}

}  // namespace ktmox::center::scope
