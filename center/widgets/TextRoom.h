// Room for a control's widest text: the width an edit or a read-out needs so that
// each text its dialog can put there is shown whole, by the control's own font
// and style.
#pragma once

#include <QStringList>

class QLabel;
class QLineEdit;

namespace ktmox::center {

// The narrowest width at which the edit shows `text` without scrolling it.
int EditWidthForText(const QLineEdit* edit, const QString& text);
// Widens the edit (its minimum width) to show every one of `texts`.
void FitEditToTexts(QLineEdit* edit, const QStringList& texts);

// The width a label needs to show the widest of `texts` on one line.
int LabelWidthForTexts(const QLabel* label, const QStringList& texts);

}  // namespace ktmox::center
