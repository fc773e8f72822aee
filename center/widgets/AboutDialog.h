// "About Torvane": the icon, the program's name and version, and OK.
#pragma once

#include <QDialog>

namespace ktmox::center {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* owner);
};

}  // namespace ktmox::center
