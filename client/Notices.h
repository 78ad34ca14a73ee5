// What a line shown in the transcript causes beyond it: its entry in the history, its count
// among the unread lines while the window is elsewhere and, when the rules ask for one, a
// desktop notification; and the transcript's menu that opens the history.
#pragma once

#include "History.h"
#include "Notifier.h"
#include "Unread.h"

#include <QObject>

#include <memory>

class QAction;
class QMenu;

namespace murmelo::desk {

struct ChatEntry;
class Session;
class TfrmMain;

class DeskNotices final : public QObject {
    Q_OBJECT
public:
    // The lines' server and their authors come from the session; the window is where they
    // are shown.
    DeskNotices(TfrmMain& window, const Session& session);
    ~DeskNotices() override;

    // chat.ini: [Notify] and [History].
    NotifyRules rules;
    bool sound = false;
    bool historyEnabled = true;

    // Lines of others that came while the window was not the active one; cleared when it
    // becomes active.
    UnreadLines unread;

    History history;
    // On the session bus; a test may hand it another bus.
    std::unique_ptr<Notifier> notifier;
    void useBus(const QDBusConnection& bus);

    QMenu* chatMenu = nullptr; // the transcript's right-click menu
    QAction* actOpenHistory = nullptr;

    // A line the transcript has just shown.
    void lineShown(const ChatEntry& entry);
    // What History::toOpen names, in the desktop's program.
    void openHistory();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TfrmMain& window_;
    const Session& session_;
};

} // namespace murmelo::desk
