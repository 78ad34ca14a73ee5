// The registered clients as the console's nick box lists them: each entry the nick as it
// was received (Windows-1251) with its connection, in the order of registration, and the
// entry selected. Kept from what the connection handling reports; announced, so that a box
// that shows them follows.
#pragma once

#include "Connection.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace murmelo::hub {

class Roster final : public QObject {
    Q_OBJECT
public:
    struct Entry {
        std::string nick;
        platform::ConnectionHandle connection;
    };
    // An entry whose connection is still open.
    struct Client {
        int index;
        std::string nick;
        std::string address;
    };

    explicit Roster(QObject* parent = nullptr);

    int count() const { return static_cast<int>(entries_.size()); }
    const Entry& at(int index) const { return entries_.at(static_cast<std::size_t>(index)); }
    // -1 when none is.
    int selected() const { return selected_; }
    // The entry's connection while it is open, else nothing.
    std::shared_ptr<platform::Connection> openConnection(int index) const;
    // The entries whose connection is open, in the box's order.
    std::vector<Client> Clients() const;

    // Appends the entry and selects it.
    void Append(std::string nick, platform::ConnectionHandle connection);
    // The entry of this connection goes, if there is one.
    void Remove(const platform::Connection& connection);
    // The entry of this connection takes the new nick, if there is one.
    void Rename(const platform::Connection& connection, std::string nick);
    // An index outside the entries selects none.
    void Select(int index);
    void SelectFirst();
    void Clear();

signals:
    void appended(); // a new last entry
    void removed(int index);
    void renamed(int index);
    void cleared();
    void selectionChanged(int index);

private:
    int indexOf(const platform::Connection& connection) const;

    std::vector<Entry> entries_;
    int selected_ = -1;
};

} // namespace murmelo::hub
