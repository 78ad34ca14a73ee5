// Pieces both hub windows use.
#pragma once

#include "OperatorTexts.h"

#include <QStyledItemDelegate>

namespace murmelo::hub {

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
