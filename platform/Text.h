// Windows-1251 bytes <-> QString, at the edge where a widget is read or written.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace murmelo::platform {

QString FromCp1251(std::string_view bytes);
// A character the code page cannot hold becomes '?'.
std::string ToCp1251(const QString& text);

} // namespace murmelo::platform
