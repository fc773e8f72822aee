// The platform's ways of reading a number out of a control's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ktmox::center {

// A control's text read as a decimal integer, the way a dialog reads an item as a
// number: blanks around it allowed, a '-' only when signed, a '+' only when
// allowPlus (the data exchange takes one), nothing else; nullopt when it is not a
// number. A number that does not fit (signed: int32, unsigned: uint32) is nullopt
// too, or, with Overflow::Clamp, the nearest limit, as strtol and strtoul give it:
// a ranged exchange then refuses it as out of range rather than as no number.
enum class Overflow { Refuse, Clamp };
std::optional<int64_t> ParseItemInt(std::string_view text, bool isSigned, bool allowPlus = false,
                                    Overflow overflow = Overflow::Refuse);

// A control's text read as a number in plain decimal notation (sign, digits,
// point, exponent; no "inf", "nan" or hex), blanks around it allowed; nullopt
// when it is not one or does not fit a double.
std::optional<double> ParseItemDouble(std::string_view text);

// ParseItemInt signed, with 0 for a text that is not a number.
int32_t ItemIntOrZero(std::string_view text);

// strtol(text, &end, 16) over the text: leading white space, a sign, an optional
// 0x/0X, hex digits. Overflow gives INT32_MAX (INT32_MIN when negative). When no
// digit is found nothing is consumed and the value is 0.
struct HexScan {
    int32_t value = 0;
    size_t consumed = 0;
};
HexScan ScanHexLong(std::string_view text);

}  // namespace ktmox::center
