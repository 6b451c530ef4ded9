// Colour names of the command line: the 52-name table, reading a colour argument and the text
// that console lines show for a colour value.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace quorvix {

struct ColorName {
    std::string_view Name;
    TColor Value;
};

// The 20 fixed colours, then the system colours and the two special values, in table order.
std::span<const ColorName> ColorNames();

// Value of a name of the table (ASCII case ignored), or false.
bool ColorNameToValue(std::string_view name, TColor& value);

// Reads a colour argument: "#RRGGBB" (hexadecimal fields; a six-character text has a one-digit
// blue field, characters after the seventh are ignored), else a table name given without its
// "cl" prefix, else an integer (decimal, or hexadecimal after "$"). Raises EConvertError when
// the text is none of these.
TColor ParseColor(std::string_view text);

// Console text of a colour: the first table name with that value, else "$" and eight
// upper-case hexadecimal digits.
std::string ColorText(TColor color);

} // namespace quorvix
