// The face both programs' windows are laid out for.
#pragma once

#include <QFont>
#include <QString>

namespace murmelo::platform {

// The windows are laid out in pixels for "MS Sans Serif", a narrow bitmap face this system
// does not have. Liberation Sans, the metric twin of Arial, comes closest to its widths and
// keeps the captions inside their fields, where the default sans face would clip them.
// Call before the first font of that name is made; calling again changes nothing.
inline void SubstituteDesignFace() {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

} // namespace murmelo::platform
