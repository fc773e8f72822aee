/*
 * Keeps one Scope window per owner through a named child object of that owner, which holds a
 * guarded pointer to the window. Opening finds or creates that child, builds a window from the
 * stored settings if the pointer is null, then brings the window to the front.
 */
#include "ScopeLauncher.h"

#include <QObject>
#include <QPointer>
#include <memory>

#include "KtMoxEvents.h"
#include "KtMoxSource.h"
#include "ScopeStore.h"
#include "ScopeWindow.h"

namespace ktmox::center::scope {

namespace {

// The owner's child that holds its Scope window and closes it with the owner.
class ScopeHolder final : public QObject {
public:
    explicit ScopeHolder(QObject* owner) : QObject(owner) { setObjectName(QStringLiteral("scopeHolder")); }
    ~ScopeHolder() override { delete window; }
    QPointer<ScopeWindow> window;
};

ScopeHolder* HolderOf(const QWidget* owner) {
    return owner->findChild<ScopeHolder*>(QStringLiteral("scopeHolder"), Qt::FindDirectChildrenOnly);
}

}  // namespace

ScopeWindow* OpenedScopeWindow(const QWidget* owner) {
    const ScopeHolder* holder = HolderOf(owner);
    return holder != nullptr ? holder->window.data() : nullptr;
}

void OpenScopeWindow(QWidget* owner) {
    ScopeHolder* holder = HolderOf(owner);
    if (holder == nullptr) holder = new ScopeHolder(owner);
    if (holder->window.isNull()) {
        const StoredScope stored = LoadScope();
        auto* opened = new ScopeWindow(std::make_unique<KtMoxSource>(DeviceOpener()), nullptr, stored.settings,
                                       stored.scale, std::make_unique<KtMoxEvents>(DeviceOpener()));
        // Closing deletes the window, which clears the holder's QPointer, so the next opening
        // builds a fresh one from what was stored.
        opened->setAttribute(Qt::WA_DeleteOnClose);
        // Geometry that is missing or that Qt refuses to restore falls back to a size fitted to
        // the screen.
        if (stored.geometry.isEmpty() || !opened->restoreGeometry(stored.geometry)) opened->FitScreen();
        opened->KeepForNextOpening();
        holder->window = opened;
    }
    ScopeWindow* window = holder->window;
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace ktmox::center::scope
