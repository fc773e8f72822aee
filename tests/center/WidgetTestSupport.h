// Helpers for driving the real widgets: modal dialogs run their own event loop,
// so a test step inside one is queued before the click that opens it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "RobotIoTestWindow.h"
#include "TitledMessageBox.h"

namespace ktmox::center::test {

template <class T = QWidget>
T* Control(QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id));
}

// Runs step with the modal dialog once it is up (after the click that opens it).
inline void WhenModal(std::function<void(QWidget*)> step) {
    QTimer::singleShot(0, qApp, [step] {
        QWidget* modal = nullptr;
        (void)QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 5000);
        step(modal);
    });
}

// Shows the main dialog, clicks its button and runs `interact` inside the test
// dialog's modal run; a dialog that `interact` left open is closed after it.
template <class Window>
void RunFromMainDialog(int button, const std::function<void(Window&, RobotIoTestWindow&)>& interact) {
    RobotIoTestWindow main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    bool ran = false;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<Window*>(modal);
        ASSERT_NE(dialog, nullptr);
        ran = true;
        interact(*dialog, main);
        if (dialog->isVisible()) dialog->reject();
    });
    Control<QPushButton>(&main, button)->click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Answers every message box that comes up while it lives (from whatever event
// loop runs then), noting what each said.
class BoxAnswerer {
public:
    BoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                icons << box->icon();
                titleFits << (box->width() >= TitleWidth(*box));
                box->accept();
            }
        });
        timer_.start(20);
    }
    std::string Said() const { return texts.join(QLatin1Char('|')).toStdString(); }

    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<bool> titleFits;  // the box as wide as its title needs

private:
    QTimer timer_;
};

// Puts the application's style back as it was when it goes out of scope.
class RestoreStyle {
public:
    RestoreStyle() : name_(QApplication::style()->name()) {}
    ~RestoreStyle() { QApplication::setStyle(name_); }

private:
    QString name_;
};

inline QString Text(QWidget* dialog, int id) {
    QWidget* widget = Control(dialog, id);
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    return {};
}

}  // namespace ktmox::center::test
