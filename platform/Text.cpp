/*
 * Carries text between QString and Windows-1251 by the tables of the protocol layer, one byte for
 * each code point.
 */
#include "Text.h"

#include "Cp1251.h"

#include <QList>

namespace murmelo::platform {

QString FromCp1251(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes)
        out.append(
            QChar(static_cast<char16_t>(protocol::Cp1251ToUnicode(static_cast<unsigned char>(c)))));
    return out;
}

std::string ToCp1251(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    // Whole code points are walked, so a surrogate pair gives one '?' and not two.
    for (const char32_t cp : text.toUcs4())
        out.push_back(protocol::Cp1251FromUnicode(cp));
    return out;
}

} // namespace murmelo::platform
