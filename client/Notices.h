// What a line shown in the transcript causes beyond it: its entry in the history and, when
// the rules ask for one, a desktop notification; and the transcript's menu that opens the
// history.
#pragma once

#include "History.h"
#include "Notifier.h"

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
    bool historyEnabled = true;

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

private:
    TfrmMain& window_;
    const Session& session_;
};

} // namespace murmelo::desk
