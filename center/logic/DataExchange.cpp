// Parsing follows the platform's data exchange: blanks (space, tab) around the
// number are allowed, anything else left over refuses the text.
#include "DataExchange.h"

#include <charconv>
#include <cmath>
#include <string>

#include "TextFormat.h"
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::optional<double> ParseNumber(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    std::string_view token = text.substr(begin, end - begin);
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    // Plain decimal notation only: no "inf", "nan" or hex floats.
    if (token.empty() || token.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
        token[0] == '+' || token[0] == '-') {
        return std::nullopt;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
    if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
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
    auto parsed = ParseNumber(surface.GetText(id));
    if (!parsed) return Refuse(surface, id, kPromptNumber);
    value = *parsed;
    return true;
}

}  // namespace ktmox::center
