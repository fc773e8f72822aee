// Message boxes wide enough for their title: a short text makes a narrow box,
// and the window manager cuts its title ("ktm… nter"). The box is widened to
// the title's width plus the room a title bar takes for its icon and buttons.
#pragma once

#include <QMessageBox>

namespace ktmox::center {

// Room of a title bar beside its text (icon and three buttons), in text lines.
constexpr int kTitleBarRoomLines = 8;

void FitTitle(QMessageBox& box);
// The width FitTitle gives a box at least.
int TitleWidth(const QMessageBox& box);

}  // namespace ktmox::center
