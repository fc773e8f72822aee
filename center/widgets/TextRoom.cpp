#include "TextRoom.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace ktmox::center {

namespace {

// Blank the edit keeps on either side of its text, and the cursor's pixel after it.
constexpr int kEditTextMargin = 2;
constexpr int kCursorWidth = 1;

// The edit's text area at a given width, as it lays out its text when painting.
int EditTextRoom(const QLineEdit* edit, int width) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = QRect(0, 0, width, edit->height());
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (edit->isReadOnly()) option.state |= QStyle::State_ReadOnly;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    return contents.marginsRemoved(edit->textMargins()).width() - 2 * kEditTextMargin;
}

}  // namespace

int EditWidthForText(const QLineEdit* edit, const QString& text) {
    const int needed = edit->fontMetrics().horizontalAdvance(text) + kCursorWidth;
    // Styles take different frames off the width: grow until the text area is enough.
    int width = needed + 2 * kEditTextMargin;
    while (EditTextRoom(edit, width) < needed) ++width;
    return width;
}

void FitEditToTexts(QLineEdit* edit, const QStringList& texts) {
    int width = edit->minimumWidth();
    for (const QString& text : texts) width = std::max(width, EditWidthForText(edit, text));
    edit->setMinimumWidth(width);
}

int LabelWidthForTexts(const QLabel* label, const QStringList& texts) {
    int widest = 0;
    for (const QString& text : texts) widest = std::max(widest, label->fontMetrics().horizontalAdvance(text));
    const QMargins margins = label->contentsMargins();
    return widest + 2 * label->margin() + margins.left() + margins.right() + 2 * label->frameWidth();
}

}  // namespace ktmox::center
