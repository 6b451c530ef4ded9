/*
 * Converts between colour values and text. A fixed table of 52 named colours (standard, extra and
 * system ones) is searched by name without regard to case, and by value. ParseColor also accepts
 * "#RRGGBB" hex and integer text, and raises EConvertError for text none of these accept.
 * ColorText never fails and falls back to a hexadecimal number.
 */
#include "ColorNames.h"

#include <array>
#include <optional>

#include "platform/SysUtils.h"
#include "platform/SystemColors.h"

namespace quorvix {

namespace {

// Order matters: ColorText gives the first name whose value matches.
constexpr std::array<ColorName, 52> kColorNames{{
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clActiveBorder", SystemColor(COLOR_ACTIVEBORDER)},
    {"clActiveCaption", SystemColor(COLOR_ACTIVECAPTION)},
    {"clAppWorkSpace", SystemColor(COLOR_APPWORKSPACE)},
    {"clBackground", SystemColor(COLOR_BACKGROUND)},
    {"clBtnFace", SystemColor(COLOR_BTNFACE)},
    {"clBtnHighlight", SystemColor(COLOR_BTNHIGHLIGHT)},
    {"clBtnShadow", SystemColor(COLOR_BTNSHADOW)},
    {"clBtnText", SystemColor(COLOR_BTNTEXT)},
    {"clCaptionText", SystemColor(COLOR_CAPTIONTEXT)},
    {"clDefault", clDefault},
    {"clGradientActiveCaption", SystemColor(COLOR_GRADIENTACTIVECAPTION)},
    {"clGradientInactiveCaption", SystemColor(COLOR_GRADIENTINACTIVECAPTION)},
    {"clGrayText", SystemColor(COLOR_GRAYTEXT)},
    {"clHighlight", SystemColor(COLOR_HIGHLIGHT)},
    {"clHighlightText", SystemColor(COLOR_HIGHLIGHTTEXT)},
    {"clHotLight", SystemColor(COLOR_HOTLIGHT)},
    {"clInactiveBorder", SystemColor(COLOR_INACTIVEBORDER)},
    {"clInactiveCaption", SystemColor(COLOR_INACTIVECAPTION)},
    {"clInactiveCaptionText", SystemColor(COLOR_INACTIVECAPTIONTEXT)},
    {"clInfoBk", SystemColor(COLOR_INFOBK)},
    {"clInfoText", SystemColor(COLOR_INFOTEXT)},
    {"clMenu", SystemColor(COLOR_MENU)},
    {"clMenuBar", SystemColor(COLOR_MENUBAR)},
    {"clMenuHighlight", SystemColor(COLOR_MENUHILIGHT)},
    {"clMenuText", SystemColor(COLOR_MENUTEXT)},
    {"clNone", clNone},
    {"clScrollBar", SystemColor(COLOR_SCROLLBAR)},
    {"cl3DDkShadow", SystemColor(COLOR_3DDKSHADOW)},
    {"cl3DLight", SystemColor(COLOR_3DLIGHT)},
    {"clWindow", SystemColor(COLOR_WINDOW)},
    {"clWindowFrame", SystemColor(COLOR_WINDOWFRAME)},
    {"clWindowText", SystemColor(COLOR_WINDOWTEXT)},
}};

// Returns the value of a hexadecimal digit of either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One colour field of "#RRGGBB": one or two hexadecimal digits.
std::optional<int> HexField(std::string_view field) {
    // At most two digits reach here, so the value is 0 to 255; an empty field or a non-hex
    // character fails.
    if (field.empty()) return std::nullopt;
    int value = 0;
    for (char c : field) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + d;
    }
    return value;
}

std::optional<TColor> ParseHashColor(std::string_view text) {
    // Fields start at the second, fourth and sixth character; a short text leaves them short or empty.
    auto field = [&](std::size_t pos) { return pos < text.size() ? text.substr(pos, 2) : std::string_view(); };
    // substr clamps at the end of text. "#12345" gives the fields 12, 34 and 5, "#FF0" leaves blue
    // empty and fails, and characters after the seventh are ignored.
    const auto red = HexField(field(1));
    const auto green = HexField(field(3));
    const auto blue = HexField(field(5));
    // Worked example: "#FF8000" gives red 255, green 128 and blue 0.
    if (!red || !green || !blue) return std::nullopt;
    return RGB(static_cast<std::uint8_t>(*red), static_cast<std::uint8_t>(*green), static_cast<std::uint8_t>(*blue));
}

} // namespace

std::span<const ColorName> ColorNames() { return kColorNames; }

bool ColorNameToValue(std::string_view name, TColor& value) {
    for (const auto& entry : kColorNames) {
        // SameText ignores case, so "clred" finds clRed.
        if (SameText(entry.Name, name)) {
            value = entry.Value;
            return true;
        }
    }
    return false;
}

TColor ParseColor(std::string_view text) {
    // Text starting with '#' is tried only as hex; if that fails, it goes straight to the error.
    if (!text.empty() && text.front() == '#') {
        if (const auto color = ParseHashColor(text)) return *color;
    } else {
        TColor value = 0;
        // Names are given without the cl prefix. "Red" finds clRed, while "clRed" is looked up as
        // "clclRed", matches nothing and leaves only the integer try.
        if (ColorNameToValue("cl" + std::string(text), value)) return value;
        if (TryStrToInt(text, value)) return value;
    }
    throw EConvertError("'" + std::string(text) + "' is not a valid color value");
}

std::string ColorText(TColor color) {
    for (const auto& entry : kColorNames)
        if (entry.Value == color) return std::string(entry.Name);
    // Any other value is written as $ followed by eight hex digits; 0xFF becomes "$000000FF".
    return Format("$%08X", static_cast<unsigned>(color));
}

} // namespace quorvix
