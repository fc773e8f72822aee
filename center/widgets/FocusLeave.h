// Calls an action when the user moves the keyboard focus from a control to another
// control of its window (mouse, Tab, shortcut). A message box or a window switch
// taking the focus for a while does not count, nor does the program putting the
// focus back on a refused field: either would raise the same prompt again, or
// start two refused fields prompting in turn without end.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace ktmox::center {

void OnFocusLeave(QWidget* control, std::function<void()> action);

}  // namespace ktmox::center
