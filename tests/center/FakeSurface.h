// A control surface over plain state, for logic tests without a window system.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../center/ControlSurface.h"

namespace ktmox::center::test {

// One record serves every kind of control. Its defaults are what a test sees for a control the
// dialog never touched, such as -1 for the text limit and the selection.
struct FakeControl {
    std::string text;
    int textLimit = -1;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    int minimum = 0, maximum = 100;
    int tickEvery = 0, pageStep = 0, lineStep = 0;
    int position = 0;
    int selection = -1;
    int redraws = 0;
};

class FakeSurface : public ControlSurface {
public:
    void SetText(int id, const std::string& text) override { controls[id].text = text; }
    std::string GetText(int id) const override { return Find(id).text; }
    void SetTextLimit(int id, int chars) override { controls[id].textLimit = chars; }
    void SetChecked(int id, bool checked) override { controls[id].checked = checked; }
    bool IsChecked(int id) const override { return Find(id).checked; }
    void SetEnabled(int id, bool enabled) override { controls[id].enabled = enabled; }
    void SetVisible(int id, bool visible) override { controls[id].visible = visible; }
    // Only the id is noted. No focus handler runs, so a test calls the dialog's handlers itself.
    void SetFocus(int id) override { focus = id; }
    bool HasFocus(int id) const override { return focus == id; }
    void SetRange(int id, int minimum, int maximum) override {
        controls[id].minimum = minimum;
        controls[id].maximum = maximum;
    }
    void SetTickFrequency(int id, int every) override { controls[id].tickEvery = every; }
    void SetPageStep(int id, int step) override { controls[id].pageStep = step; }
    void SetLineStep(int id, int step) override { controls[id].lineStep = step; }
    // The position is stored as given, without clamping it to the range set by SetRange.
    void SetPosition(int id, int position) override { controls[id].position = position; }
    int GetPosition(int id) const override { return Find(id).position; }
    void SetSelection(int id, int index) override { controls[id].selection = index; }
    int GetSelection(int id) const override { return Find(id).selection; }
    void Redraw(int id) override { ++controls[id].redraws; }
    // Returns at once instead of waiting for the user, so a handler under test runs on to its end.
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void Beep() override { ++beeps; }
    void DropQueuedInput() override {
        // Calling an empty std::function throws, and tests that don't care about the order of
        // events leave the hook unset.
        if (onDropQueuedInput) onDropQueuedInput();
    }

    // Creates the control if the id is new. A std::map never moves its elements, so the reference
    // stays good while other controls are added.
    FakeControl& operator[](int id) { return controls[id]; }

    std::map<int, FakeControl> controls;
    std::vector<std::string> messages;
    int beeps = 0;
    std::function<void()> onDropQueuedInput;
    int focus = -1;

private:
    const FakeControl& Find(int id) const {
        // Static, so that the reference returned for an unknown id outlives the call. Reading a
        // control this way never adds it to the map.
        static const FakeControl none;
        auto it = controls.find(id);
        return it == controls.end() ? none : it->second;
    }
};

}  // namespace ktmox::center::test
