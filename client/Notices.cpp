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
    window_.installEventFilter(this);
    window_.lbChat->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(window_.lbChat, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        chatMenu->popup(window_.lbChat->viewport()->mapToGlobal(at));
    });
}

DeskNotices::~DeskNotices() = default;

void DeskNotices::useBus(const QDBusConnection& bus) {
    notifier = std::make_unique<Notifier>(bus);
    notifier->activated = [this] { window_.BringToFront(); };
}

bool DeskNotices::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::ActivationChange &&
        window_.isActiveWindow())
        unread.clear();
    return QObject::eventFilter(watched, event);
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
    const bool active = window_.isActiveWindow();
    if (fromParticipant && !active)
        unread.add(nick, isPrivate,
                   StandsOut(rules, isPrivate, entry.Text, conversation.OwnUser.Nick));
    if (ShouldNotify(rules, isPrivate, fromParticipant, entry.Text, conversation.OwnUser.Nick,
                     active)) {
        notifier->desktopEntry = QGuiApplication::desktopFileName();
        notifier->sound = sound;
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
