/*
 * Uses the owner's child list as the only record of an open scope window, so owner must not be
 * null.
 */
#include "ScopeLauncher.h"

#include <memory>

#include "KtMoxSource.h"
#include "ScopeWindow.h"

namespace ktmox::center::scope {

void OpenScopeWindow(QWidget* owner) {
    auto* window = owner->findChild<ScopeWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (window == nullptr) {
        window = new ScopeWindow(std::make_unique<KtMoxSource>(DeviceOpener()), owner);
        // Closing deletes the window, so the next call finds none and builds another.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace ktmox::center::scope
