// The application icon, drawn once: the program carries no image files.
#pragma once

#include <QIcon>

namespace ktmox::center {

QIcon ApplicationIcon();

}  // namespace ktmox::center
