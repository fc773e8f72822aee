// Opening the Scope window from the main dialog: one per owner, raised when it is
// already open; sampling through libktmox on the default device.
//
// The window is a top-level window of its own rather than the owner's child: a
// test dialog runs modally over the owner, and Qt blocks every window below the
// owner then. The owner keeps it all the same: it goes when the owner goes.
#pragma once

class QWidget;

namespace ktmox::center::scope {

class ScopeWindow;

void OpenScopeWindow(QWidget* owner);
// The owner's open Scope window, or null.
ScopeWindow* OpenedScopeWindow(const QWidget* owner);

}  // namespace ktmox::center::scope
