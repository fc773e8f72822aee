#include "UpDownControl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace ktmox::center {

namespace {

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // Stepping leaves the focus in the edit, which commits its value when left.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(16, 11);
    return button;
}

}  // namespace

UpDownControl::UpDownControl(QLineEdit* buddy, QWidget* parent) : QAbstractSlider(parent), buddy_(buddy) {
    setOrientation(Qt::Vertical);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QToolButton* up = MakeArrow(this, Qt::UpArrow);
    QToolButton* down = MakeArrow(this, Qt::DownArrow);
    layout->addWidget(up);
    layout->addWidget(down);
    connect(up, &QToolButton::clicked, this, [this] { Step(singleStep()); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-singleStep()); });
    // Whatever sets the position (a step or the program) shows it in the edit.
    connect(this, &QAbstractSlider::valueChanged, this, [this](int value) { buddy_->setText(QString::number(value)); });
    buddy_->installEventFilter(this);
}

QSize UpDownControl::sizeHint() const { return {16, 22}; }

void UpDownControl::Step(int delta) {
    // Start from what the edit shows, as the user may have typed since the last step.
    bool ok = false;
    const int shown = buddy_->text().trimmed().toInt(&ok);
    const int from = ok ? qBound(minimum(), shown, maximum()) : value();
    const int to = qBound(minimum(), from + delta, maximum());
    if (to == value()) {
        buddy_->setText(QString::number(to));
    } else {
        setValue(to);
    }
}

bool UpDownControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? singleStep() : -singleStep());
            return true;
        }
    }
    return QAbstractSlider::eventFilter(watched, event);
}

}  // namespace ktmox::center
