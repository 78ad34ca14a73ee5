// Pieces both hub windows use.
#pragma once

#include "Text.h"

#include <QString>
#include <QStyledItemDelegate>

namespace murmelo::hub {

// The windows' texts are UTF-8 literals.
using platform::T;

// Text that came from the network, made safe for a terminal or a journal that reads it:
// a control character in a nick must not act as a command there.
inline QString Printable(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

// The height of a row in the windows' list boxes.
inline constexpr int kListRowHeight = 13;

// Rows of one fixed height, as the windows' list boxes draw them.
class FixedRowDelegate final : public QStyledItemDelegate {
public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

} // namespace murmelo::hub
