// Pieces both hub windows use.
#pragma once

#include "Text.h"

#include <QString>
#include <QStyledItemDelegate>

namespace murmelo::hub {

// The windows' texts are UTF-8 literals.
using platform::T;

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
