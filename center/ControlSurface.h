// What a dialog's logic needs of its controls, addressed by control id. The Qt
// widget class implements it over real widgets; tests implement it over plain state.
#pragma once

#include <string>

namespace ktmox::center {

class ControlSurface {
public:
    virtual ~ControlSurface() = default;

    // Text of an edit, static text, button caption or combo box edit field.
    virtual void SetText(int id, const std::string& text) = 0;
    virtual std::string GetText(int id) const = 0;
    virtual void SetTextLimit(int id, int chars) = 0;

    // Check buttons (push-like toggles, check boxes).
    virtual void SetChecked(int id, bool checked) = 0;
    virtual bool IsChecked(int id) const = 0;

    virtual void SetEnabled(int id, bool enabled) = 0;
    virtual void SetVisible(int id, bool visible) = 0;
    virtual void SetFocus(int id) = 0;
    // Whether the control is its window's focus control: where the keyboard goes
    // whenever the window is active (also while a message box of it is up).
    virtual bool HasFocus(int id) const = 0;

    // Track bars and spin controls.
    virtual void SetRange(int id, int minimum, int maximum) = 0;
    virtual void SetTickFrequency(int id, int every) = 0;
    virtual void SetPageStep(int id, int step) = 0;
    virtual void SetLineStep(int id, int step) = 0;
    virtual void SetPosition(int id, int position) = 0;
    virtual int GetPosition(int id) const = 0;

    // Combo boxes and list boxes: selected index, -1 for none.
    virtual void SetSelection(int id, int index) = 0;
    virtual int GetSelection(int id) const = 0;

    // Asks a custom-drawn control (a bar graph) to paint itself again.
    virtual void Redraw(int id) = 0;

    // A plain message box with an OK button, owned by the dialog, titled with the program's name.
    virtual void ShowMessage(const std::string& text) = 0;
    // A validation prompt of the data exchange: the same box with the exclamation icon.
    virtual void ShowPrompt(const std::string& text) { ShowMessage(text); }
    // The platform's simple beep.
    virtual void Beep() = 0;
    // Throws away the input (clicks, keys, close requests) that the user gave while
    // the dialog was busy and that waits to be handled; everything else is handled.
    virtual void DropQueuedInput() = 0;
};

}  // namespace ktmox::center
