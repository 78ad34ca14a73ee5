#include "Notices.h"

#include "Conversation.h"
#include "DeskTexts.h"
#include "MainUnit.h"
#include "Session.h"
#include "Text.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>

namespace murmelo::desk {

DeskNotices::DeskNotices(TfrmMain& window, const Session& session)
    : window_(window), session_(session) {
    useBus(QDBusConnection::sessionBus());

    // The menu belongs to the list and goes with it.
    chatMenu = new QMenu(window_.lbChat);
    actOpenHistory = chatMenu->addAction(QString::fromUtf8(texts::kOpenHistory));
    connect(actOpenHistory, &QAction::triggered, this, [this] { openHistory(); });
    window_.lbChat->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(window_.lbChat, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        chatMenu->popup(window_.lbChat->viewport()->mapToGlobal(at));
    });
}

DeskNotices::~DeskNotices() = default;

void DeskNotices::useBus(const QDBusConnection& bus) {
    notifier = std::make_unique<Notifier>(bus);
    notifier->activated = [this] {
        if (window_.isMinimized())
            window_.showNormal();
        window_.raise();
        window_.activateWindow();
    };
}

void DeskNotices::lineShown(const ChatEntry& entry) {
    const Conversation& conversation = session_.conversation;
    const TUser& author =
        entry.Line && entry.Line->User ? *entry.Line->User : conversation.ServerUser;
    const std::uint8_t kind = entry.Line ? entry.Line->Kind : kKindOrdinary;
    const bool isPrivate = kind == kKindPrivateReceived || kind == kKindPrivateSent;
    const QString nick = platform::FromCp1251(author.Nick);
    const QString text = platform::FromCp1251(entry.Text);

    if (historyEnabled)
        history.append(platform::FromCp1251(session_.Server()), nick, isPrivate, text);

    const bool fromParticipant =
        &author != &conversation.OwnUser && &author != &conversation.ServerUser;
    if (ShouldNotify(rules, isPrivate, fromParticipant, entry.Text, conversation.OwnUser.Nick,
                     window_.isActiveWindow())) {
        notifier->desktopEntry = QGuiApplication::desktopFileName();
        const QIcon icon = window_.windowIcon();
        notifier->appIcon = icon.name();
        notifier->iconImage = notifier->appIcon.isEmpty() && !icon.isNull()
                                  ? icon.pixmap(48, 48).toImage()
                                  : QImage();
        notifier->show(nick, text);
    }
}

void DeskNotices::openHistory() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(history.toOpen()));
}

} // namespace murmelo::desk
