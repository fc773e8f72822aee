// The control surface over a Qt dialog: each control is the child widget whose
// objectName is its decimal id. Controls of other windows (a test dialog parented
// to this one) are never found.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include "ControlSurface.h"

namespace ktmox::center {

class QtControlSurface : public ControlSurface {
public:
    explicit QtControlSurface(QWidget* dialog);

    // The control with that id, or null.
    QWidget* Find(int id) const;

    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) const override;
    void SetTextLimit(int id, int chars) override;
    void SetChecked(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void SetEnabled(int id, bool enabled) override;
    void SetVisible(int id, bool visible) override;
    void SetFocus(int id) override;
    bool HasFocus(int id) const override;
    void SetRange(int id, int minimum, int maximum) override;
    void SetTickFrequency(int id, int every) override;
    void SetPageStep(int id, int step) override;
    void SetLineStep(int id, int step) override;
    void SetPosition(int id, int position) override;
    int GetPosition(int id) const override;
    void SetSelection(int id, int index) override;
    int GetSelection(int id) const override;
    void Redraw(int id) override;
    void ShowMessage(const std::string& text) override;
    void ShowPrompt(const std::string& text) override;
    void Beep() override;
    void DropQueuedInput() override;

private:
    QWidget* dialog_;
    mutable QHash<int, QPointer<QWidget>> cache_;
};

}  // namespace ktmox::center
