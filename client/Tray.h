// The desk's tray icon: the program's icon, marked while lines wait unread; activating it
// brings the window, its menu shows the window or ends the program. A StatusNotifierItem
// where the session bus has a watcher, Qt's XEmbed icon where an X tray manager runs, and
// nothing, silently, where there is neither.
#pragma once

#include "Unread.h"

#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace murmelo::desk {

class DBusMenu;
class StatusNotifierItem;
class TfrmMain;

class DeskTray final : public QObject {
    Q_OBJECT
public:
    // The sizes of the pictures the item offers.
    static constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

    DeskTray(TfrmMain& window, UnreadLines& unread);
    ~DeskTray() override;

    // chat.ini: [Tray].
    bool enabled = true;
    bool hideOnClose = false;

    std::unique_ptr<QMenu> menu;
    QAction* actShow = nullptr;
    QAction* actQuit = nullptr;

    // While enabled, looks for a tray: a watcher on the session bus first, an X tray
    // manager else. Calls on the bus never block the window; a watcher that comes later,
    // or again, is used then.
    void start();
    // The icon is in a tray.
    bool shown() const;
    // Closing the window hides it: HideOnClose, and a tray to bring it back from.
    bool hidesOnClose() const { return hideOnClose && shown(); }
    // Hides the window to the tray; if the tray goes meanwhile, the window comes back.
    void hideWindow();
    // Shows, raises and activates the window.
    void showWindow();

    // The tray's picture of `size` pixels: the program's icon, with a dot while marked.
    static QImage Picture(const QIcon& icon, int size, UnreadLines::Mark mark);

private:
    void lookForWatcher();
    void registerItem();
    void requestName();
    void callWatcher();
    void watcherGone();
    void useXEmbed();
    void update();
    const QList<QImage>& pictures(UnreadLines::Mark mark);

    TfrmMain& window_;
    UnreadLines& unread_;
    QDBusConnection bus_;
    QIcon icon_;
    QTimer updating_;                       // lines of one read make one update
    std::array<QList<QImage>, 3> pictures_; // by mark, made when first shown
    bool started_ = false;

    StatusNotifierItem* item_ = nullptr;
    DBusMenu* dbusMenu_ = nullptr;
    bool exported_ = false;
    QString serviceName_;
    bool registering_ = false;
    bool registered_ = false;
    UnreadLines::Mark attentionShown_ = UnreadLines::Mark::None;

    std::unique_ptr<QSystemTrayIcon> xembed_;
    UnreadLines::Mark xembedShown_ = UnreadLines::Mark::None;
    bool hidden_ = false;
};

} // namespace murmelo::desk
