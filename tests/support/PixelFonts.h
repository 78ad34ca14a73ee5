// Checks shared by the two programs' font tests.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QWidget>

namespace murmelo::testing {

// The controls of `window` itself (not of other windows it owns) whose font has no pixel size.
inline QStringList pointSized(QWidget& window) {
    QStringList found;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        if (widget->window() == &window && widget->font().pixelSize() <= 0)
            found << QStringLiteral("%1 %2 (%3 pt)")
                         .arg(QString::fromLatin1(widget->metaObject()->className()),
                              widget->objectName(), QString::number(widget->font().pointSizeF()));
    }
    return found;
}

} // namespace murmelo::testing
