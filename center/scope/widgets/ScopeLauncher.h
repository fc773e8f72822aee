// Opening the Scope window from the main dialog: one per owner, raised when it is
// already open; sampling through libktmox on the default device.
#pragma once

class QWidget;

namespace ktmox::center::scope {

void OpenScopeWindow(QWidget* owner);

}  // namespace ktmox::center::scope
