// Windows-1251 bytes <-> QString, at the edge where a widget is read or written; and the
// programs' own texts, written in the source as UTF-8.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace murmelo::platform {

QString FromCp1251(std::string_view bytes);
// A character the code page cannot hold becomes '?'.
std::string ToCp1251(const QString& text);

// A text of the program's own as a widget shows it. Texts that become bytes are
// protocol::Cp1251Literal instead.
inline QString T(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace murmelo::platform
