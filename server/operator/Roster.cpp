/*
 * Keeps nicks paired with connection handles, and one selected index, and emits a signal after the
 * change it names, so a slot finds that change made. The calls that name a connection turn it into
 * an index through indexOf and do nothing when it has no entry. An entry doesn't keep its
 * connection alive: the handle is locked at each use.
 */
#include "Roster.h"

#include <utility>

namespace murmelo::hub {

Roster::Roster(QObject* parent) : QObject(parent) {}

std::shared_ptr<platform::Connection> Roster::openConnection(int index) const {
    if (index < 0 || index >= count())
        return nullptr;
    auto connection = entries_[static_cast<std::size_t>(index)].connection.lock();
    return connection && connection->isOpen() ? connection : nullptr;
}

// Each index is the place in entries_, not in the result: with entry 1 closed, 0 and 2 come out,
// and openConnection takes them as they are.
std::vector<Roster::Client> Roster::Clients() const {
    std::vector<Client> out;
    for (int i = 0; i < count(); ++i)
        if (const auto connection = openConnection(i))
            out.push_back(
                {i, entries_[static_cast<std::size_t>(i)].nick, connection->remoteAddress()});
    return out;
}

int Roster::indexOf(const platform::Connection& connection) const {
    // By the connection, not by the text: a renamed client's old nick may be another's now.
    for (int i = 0; i < count(); ++i)
        if (entries_[static_cast<std::size_t>(i)].connection.lock().get() == &connection)
            return i;
    return -1;
}

void Roster::Append(std::string nick, platform::ConnectionHandle connection) {
    entries_.push_back({std::move(nick), std::move(connection)});
    emit appended();
    // Selected only after appended, so a listener that mirrors the list already has the row.
    Select(count() - 1);
}

void Roster::Remove(const platform::Connection& connection) {
    const int index = indexOf(connection);
    if (index < 0)
        return;
    entries_.erase(entries_.begin() + index);
    // Later entries moved down by one: with 3 selected, removing 1 leaves 2 selected, the same
    // client.
    if (selected_ > index)
        --selected_;
    else if (selected_ == index)
        selected_ = -1;
    emit removed(index);
}

void Roster::Rename(const platform::Connection& connection, std::string nick) {
    const int index = indexOf(connection);
    if (index < 0)
        return;
    entries_[static_cast<std::size_t>(index)].nick = std::move(nick);
    emit renamed(index);
}

void Roster::Select(int index) {
    if (index < 0 || index >= count())
        index = -1;
    selected_ = index;
    emit selectionChanged(index);
}

void Roster::SelectFirst() {
    if (!entries_.empty())
        Select(0);
}

void Roster::Clear() {
    entries_.clear();
    selected_ = -1;
    emit cleared();
}

} // namespace murmelo::hub
