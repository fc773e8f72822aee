/*
 * Turns text into numbers without copying it, and reports failure through the return value. The
 * item parsers accept a text only when all of it is accounted for, blanks included, while the hex
 * scan stops at the first character that does not belong and tells how far it got. Digits are
 * gathered in 64 bits and pinned at a limit, so a text of any length cannot overflow the
 * arithmetic.
 */
#include "TextParse.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace ktmox::center {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<int64_t> ParseItemInt(std::string_view text, bool isSigned, bool allowPlus, Overflow overflow) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (isSigned && i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    } else if (allowPlus && i < text.size() && text[i] == '+') {
        ++i;
    }
    const size_t digitsStart = i;
    int64_t magnitude = 0;
    // The magnitude is held without its sign, so '-' allows one more: 2147483648 against
    // 2147483647.
    const int64_t limit = isSigned ? (negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1)
                                   : std::numeric_limits<uint32_t>::max();
    bool tooLarge = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) {
            tooLarge = true;
            // Pinned at the limit, the next step of ten times plus a digit stays far inside int64,
            // and the clamped answer is ready when the digits end.
            magnitude = limit;
        }
        ++i;
    }
    if (i == digitsStart) return std::nullopt;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i != text.size()) return std::nullopt;
    // Tested last, so an oversized number followed by letters is no number even with Clamp.
    if (tooLarge && overflow == Overflow::Refuse) return std::nullopt;
    return negative ? -magnitude : magnitude;
}

std::optional<double> ParseItemDouble(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    std::string_view token = text.substr(begin, end - begin);
    // from_chars takes no leading '+', so the sign is stripped here and put back at the end; a
    // second one, as in "--5", is refused below.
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
    // from_chars stops without an error at the first character it cannot use; the pointer test is
    // what refuses "1.2.3".
    if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

int32_t ItemIntOrZero(std::string_view text) {
    // The default Refuse keeps the result inside int32, so the cast loses nothing: "3000000000"
    // gives 0, not a limit.
    return static_cast<int32_t>(ParseItemInt(text, true).value_or(0));
}

HexScan ScanHexLong(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a hex digit follows; otherwise the "0" alone is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    const size_t digitsStart = i;
    uint64_t magnitude = 0;
    bool overflow = false;
    while (i < text.size() && HexDigit(text[i]) >= 0) {
        magnitude = magnitude * 16 + static_cast<uint64_t>(HexDigit(text[i]));
        // Anything above 2^32 is beyond int32 for either sign, so the value can rest there while
        // the remaining digits are still consumed.
        if (magnitude > (uint64_t{1} << 32)) {
            overflow = true;
            magnitude = uint64_t{1} << 32;
        }
        ++i;
    }
    // A lone sign or only white space ends here, with the skipped characters not counted as
    // consumed.
    if (i == digitsStart) return {};
    HexScan scan;
    scan.consumed = i;
    if (negative) {
        scan.value = (overflow || magnitude > (uint64_t{1} << 31)) ? std::numeric_limits<int32_t>::min()
                                                                   : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    } else {
        scan.value = (overflow || magnitude > std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                                   : static_cast<int32_t>(magnitude);
    }
    return scan;
}

}  // namespace ktmox::center
