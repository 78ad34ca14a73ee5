// The access policy the connection handling reads: the ban list, the allow list and the two
// admission switches, in the order and with the duplicates the access-list window gives
// them. Every change is announced, so that a window that shows them follows at once and the
// state file is written. Entries are Windows-1251 text.
#pragma once

#include "HubInterfaces.h"

#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::hub {

class AccessLists final : public QObject, public AccessPolicy {
    Q_OBJECT
public:
    // The lists by the index of the window's tab.
    static constexpr int kBanned = 0;
    static constexpr int kAllowed = 1;

    explicit AccessLists(QObject* parent = nullptr);

    // AccessPolicy.
    bool cbRejectConn() const override { return rejectConn_; }
    bool cbAntiFlood() const override { return antiFlood_; }
    int IndexOfBanned(std::string_view address) const override;
    int IndexOfAllowed(std::string_view address) const override;
    // An empty address, or one listed already (in any letter case), is left out.
    void AddBanned(std::string_view address) override;

    const std::vector<std::string>& BanList() const { return banned_; }
    const std::vector<std::string>& AllowList() const { return allowed_; }
    const std::vector<std::string>& List(int list) const;
    // The first entry equal to the text without regard to letter case, or -1.
    int IndexOf(int list, std::string_view text) const;

    void SetRejectConn(bool on);
    void SetAntiFlood(bool on);
    // Appended as it is: no test of its form, duplicates included.
    void Append(int list, std::string text);
    // A row outside the list: nothing.
    void Remove(int list, int row);
    void Clear(int list);
    // The lists and switches as a saved state gives them; not a change to be saved.
    void Restore(std::vector<std::string> banned, std::vector<std::string> allowed, bool rejectConn,
                 bool antiFlood);

    // An edit of one entry that takes its time (the operator types into an input box):
    // removals made meanwhile, from outside, move it with its entry. FinishEdit puts the
    // text in the entry's place and gives its row. When the entry itself was removed
    // meanwhile, a text that differs from the entry's goes in where the entry stood (neither
    // the removal nor the edit is lost), and an unchanged one goes nowhere: -1.
    void BeginEdit(int list, int row);
    int FinishEdit(std::string text);

signals:
    void appended(int list); // a new last entry
    void inserted(int list, int row);
    void replaced(int list, int row);
    void removed(int list, int row);
    void cleared(int list);
    void restored();
    void switchesChanged();
    // Something the state file keeps has changed.
    void changed();

private:
    std::vector<std::string>& list(int list);
    void setSwitch(bool& field, bool on);

    struct Edit {
        int list;
        int row;
        std::string original;
        bool gone = false;
    };

    std::vector<std::string> banned_;
    std::vector<std::string> allowed_;
    bool rejectConn_ = false;
    bool antiFlood_ = true;
    std::optional<Edit> edit_;
};

} // namespace murmelo::hub
