// The platform's ways of reading a number out of a control's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ktmox::center {

// A control's text read as a decimal integer, the way a dialog reads an item as a
// number: blanks around it allowed, a '-' only when signed, a '+' only when
// allowPlus (the data exchange takes one), nothing else; nullopt when it is not a
// number or does not fit (signed: int32, unsigned: uint32).
std::optional<int64_t> ParseItemInt(std::string_view text, bool isSigned, bool allowPlus = false);

// The same, with 0 for a text that is not a number.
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
