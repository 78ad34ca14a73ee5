// Colour values as the desk keeps them: 0x00BBGGRR, or a system colour (high byte 0xFF,
// low byte its index) that follows the platform's palette.
#pragma once

#include <QColor>

#include <cstdint>

namespace murmelo::desk {

inline constexpr std::int32_t clBtnFace = static_cast<std::int32_t>(0xFF00000F);
inline constexpr std::int32_t clWindow = static_cast<std::int32_t>(0xFF000005);
inline constexpr std::int32_t clWindowText = static_cast<std::int32_t>(0xFF000008);
inline constexpr std::int32_t clBlack = 0x000000;
inline constexpr std::int32_t clWhite = 0xFFFFFF;
inline constexpr std::int32_t clRed = 0x0000FF;
inline constexpr std::int32_t clGray = 0x808080;
inline constexpr std::int32_t clMaroon = 0x000080;
inline constexpr std::int32_t clNavy = 0x800000;
inline constexpr std::int32_t clSilver = 0xC0C0C0;
inline constexpr std::int32_t clMoneyGreen = 0xC0DCC0;
inline constexpr std::int32_t clSkyBlue = 0xF0CAA6;
inline constexpr std::int32_t clMedGray = 0xA4A0A0;

// A system colour index outside the table gives black.
QColor TColorToQColor(std::int32_t colour);
std::int32_t QColorToTColor(const QColor& colour);

} // namespace murmelo::desk
