// Parsing follows the platform's data exchange: blanks (space, tab) around the
// number are allowed, anything else left over refuses the text (TextParse.h).
#include "DataExchange.h"

#include <string>

#include "TextParse.h"

namespace ktmox::center {

namespace {

bool Refuse(ControlSurface& surface, int id, const std::string& prompt) {
    surface.ShowPrompt(prompt);
    surface.SetFocus(id);
    return false;
}

std::string RangePrompt(long long minimum, long long maximum) {
    std::string text = kPromptIntegerRange;
    text.replace(text.find("%1"), 2, std::to_string(minimum));
    text.replace(text.find("%2"), 2, std::to_string(maximum));
    return text;
}

}  // namespace

bool ExchangeInt(ControlSurface& surface, int id, int32_t& value) {
    auto parsed = ParseItemInt(surface.GetText(id), true, true);
    if (!parsed) return Refuse(surface, id, kPromptInteger);
    value = static_cast<int32_t>(*parsed);
    return true;
}

// A number too large for the field is out of range, not "no integer": the parse
// clamps it as the platform's does, and the range check refuses it.
bool ExchangeIntInRange(ControlSurface& surface, int id, int32_t& value, int32_t minimum, int32_t maximum) {
    auto parsed = ParseItemInt(surface.GetText(id), true, true, Overflow::Clamp);
    if (!parsed) return Refuse(surface, id, kPromptInteger);
    if (*parsed < minimum || *parsed > maximum) return Refuse(surface, id, RangePrompt(minimum, maximum));
    value = static_cast<int32_t>(*parsed);
    return true;
}

bool ExchangeUInt(ControlSurface& surface, int id, uint32_t& value) {
    auto parsed = ParseItemInt(surface.GetText(id), false, true);
    if (!parsed) return Refuse(surface, id, kPromptPositiveInteger);
    value = static_cast<uint32_t>(*parsed);
    return true;
}

bool ExchangeUIntInRange(ControlSurface& surface, int id, uint32_t& value, uint32_t minimum, uint32_t maximum) {
    auto parsed = ParseItemInt(surface.GetText(id), false, true, Overflow::Clamp);
    if (!parsed) return Refuse(surface, id, kPromptPositiveInteger);
    if (*parsed < minimum || *parsed > maximum) return Refuse(surface, id, RangePrompt(minimum, maximum));
    value = static_cast<uint32_t>(*parsed);
    return true;
}

bool ExchangeDouble(ControlSurface& surface, int id, double& value) {
    auto parsed = ParseItemDouble(surface.GetText(id));
    if (!parsed) return Refuse(surface, id, kPromptNumber);
    value = *parsed;
    return true;
}

}  // namespace ktmox::center
