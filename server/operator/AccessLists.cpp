/*
 * Keeps the ban list, the allow list and the two admission switches in memory and tells of their
 * changes by signals. A mutator changes its data first, then emits the signal for that kind of
 * change, then changed(), on which the state file is written; Restore leaves changed() out. One
 * edit may be pending in edit_: BeginEdit fills it, Remove and Clear move or mark it, and
 * FinishEdit uses it up.
 */
#include "AccessLists.h"

#include "Cp1251.h"

#include <algorithm>
#include <utility>

namespace murmelo::hub {

AccessLists::AccessLists(QObject* parent) : QObject(parent) {}

const std::vector<std::string>& AccessLists::List(int which) const {
    return which == kAllowed ? allowed_ : banned_;
}

std::vector<std::string>& AccessLists::list(int which) {
    return which == kAllowed ? allowed_ : banned_;
}

int AccessLists::IndexOf(int which, std::string_view text) const {
    const auto& entries = List(which);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (protocol::Cp1251EqualsNoCase(entries[i], text))
            return static_cast<int>(i);
    return -1;
}

int AccessLists::IndexOfBanned(std::string_view address) const {
    return IndexOf(kBanned, address);
}

int AccessLists::IndexOfAllowed(std::string_view address) const {
    return IndexOf(kAllowed, address);
}

void AccessLists::AddBanned(std::string_view address) {
    if (address.empty())
        return; // IP is void
    if (IndexOfBanned(address) >= 0)
        return; // IP is duplicated
    Append(kBanned, std::string(address));
}

void AccessLists::SetRejectConn(bool on) {
    setSwitch(rejectConn_, on);
}

void AccessLists::SetAntiFlood(bool on) {
    setSwitch(antiFlood_, on);
}

// A switch set to the value it already has emits nothing, so a slot that sets it again does not
// start a loop.
void AccessLists::setSwitch(bool& field, bool on) {
    if (field == on)
        return;
    field = on;
    emit switchesChanged();
    emit changed();
}

void AccessLists::Append(int which, std::string text) {
    list(which).push_back(std::move(text));
    emit appended(which);
    emit changed();
}

void AccessLists::Remove(int which, int row) {
    auto& entries = list(which);
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    entries.erase(entries.begin() + row);
    // The edit follows its entry: with row 5 being edited, removing row 2 makes it row 4. Removing
    // row 5 itself marks the edit gone and keeps 5 as the place to put the text back.
    if (edit_ && edit_->list == which) {
        if (row < edit_->row)
            --edit_->row;
        else if (row == edit_->row)
            edit_->gone = true;
    }
    emit removed(which, row);
    emit changed();
}

void AccessLists::Clear(int which) {
    auto& entries = list(which);
    if (edit_ && edit_->list == which && !entries.empty()) {
        edit_->gone = true;
        edit_->row = 0;
    }
    const bool hadEntries = !entries.empty();
    entries.clear();
    emit cleared(which);
    if (hadEntries)
        emit changed();
}

void AccessLists::Restore(std::vector<std::string> banned, std::vector<std::string> allowed,
                          bool rejectConn, bool antiFlood) {
    banned_ = std::move(banned);
    allowed_ = std::move(allowed);
    rejectConn_ = rejectConn;
    antiFlood_ = antiFlood;
    emit restored();
    emit switchesChanged();
}

void AccessLists::BeginEdit(int which, int row) {
    const auto& entries = List(which);
    if (row < 0 || row >= static_cast<int>(entries.size())) {
        edit_.reset();
        return;
    }
    edit_ = Edit{which, row, entries[static_cast<std::size_t>(row)]};
}

int AccessLists::FinishEdit(std::string text) {
    if (!edit_)
        return -1;
    // Taken out of edit_ first, so that a slot run by the signals below finds no edit pending.
    const Edit edit = std::move(*edit_);
    edit_.reset();
    auto& entries = list(edit.list);
    if (!edit.gone) {
        auto& entry = entries[static_cast<std::size_t>(edit.row)];
        // The row is announced in either case, but a change to be saved only when the text
        // differs.
        const bool differs = entry != text;
        entry = std::move(text);
        emit replaced(edit.list, edit.row);
        if (differs)
            emit changed();
        return edit.row;
    }
    if (text == edit.original)
        return -1;
    // Removing row 2 of three entries leaves two, so the text goes in at 2, the end.
    const int row = std::min(edit.row, static_cast<int>(entries.size()));
    entries.insert(entries.begin() + row, std::move(text));
    emit inserted(edit.list, row);
    emit changed();
    return row;
}

} // namespace murmelo::hub
