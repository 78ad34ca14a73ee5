#include "Tray.h"

#include "DeskIcon.h"
#include "DeskTexts.h"
#include "MainUnit.h"
#include "StatusNotifier.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTextDocument>

namespace murmelo::desk {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kActive = QStringLiteral("Active");
const QString kNeedsAttention = QStringLiteral("NeedsAttention");

// Answers of RequestName that leave the name with us.
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;
constexpr uint kDoNotQueue = 4;

QString Caption() {
    return QString::fromUtf8(texts::kCaption);
}

// Runs `done` with the reply once it has come, on the window's thread.
template <typename Done>
void OnReply(QObject* owner, const QDBusConnection& bus, const QDBusMessage& call, Done done) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [done](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         done(*w);
                     });
}

} // namespace

DeskTray::DeskTray(TfrmMain& window, UnreadLines& unread)
    : window_(window), unread_(unread), bus_(QStringLiteral("none")), icon_(DeskIcon()) {
    menu = std::make_unique<QMenu>();
    actShow = menu->addAction(QString::fromUtf8(texts::kNotifyShowWindow));
    actQuit = menu->addAction(QString::fromUtf8(texts::kTrayQuit));
    connect(actShow, &QAction::triggered, this, [this] { showWindow(); });
    // As Esc ends the program, but a window hidden to the tray goes too.
    connect(actQuit, &QAction::triggered, this, [this] { window_.CloseFromOutside(); });

    updating_.setSingleShot(true);
    updating_.setInterval(0);
    connect(&updating_, &QTimer::timeout, this, [this] { update(); });
    unread_.changed = [this] { updating_.start(); };
}

DeskTray::~DeskTray() {
    unread_.changed = nullptr;
    if (exported_) {
        bus_.unregisterObject(StatusNotifierItem::kMenuPath);
        bus_.unregisterObject(StatusNotifierItem::kPath);
    }
    // The watcher drops the item when its name goes.
    if (!serviceName_.isEmpty()) {
        QDBusMessage release =
            QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("ReleaseName"));
        release << serviceName_;
        bus_.asyncCall(release);
    }
}

bool DeskTray::shown() const {
    return registered_ || (xembed_ && xembed_->isVisible());
}

void DeskTray::start() {
    if (!enabled || started_)
        return;
    started_ = true;
    bus_ = QDBusConnection::sessionBus();
    if (!bus_.isConnected()) {
        useXEmbed();
        return;
    }
    // A panel that starts later or again brings a watcher.
    auto* watcher =
        new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty())
                    watcherGone();
                else
                    registerItem();
            });
    lookForWatcher();
}

void DeskTray::lookForWatcher() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("NameHasOwner"));
    call << kWatcher;
    OnReply(this, bus_, call, [this](const QDBusPendingReply<bool>& reply) {
        if (!reply.isError() && reply.value())
            registerItem();
        else if (!registered_ && !registering_)
            useXEmbed();
    });
}

void DeskTray::registerItem() {
    if (registering_)
        return;
    // One icon only: the StatusNotifierItem replaces the XEmbed one.
    xembed_.reset();
    if (!exported_) {
        RegisterTrayTypes();
        item_ = new StatusNotifierItem(QStringLiteral("murmelo-desk"), Caption(), this);
        item_->activated = [this] { showWindow(); };
        item_->contextMenu = [this](const QPoint& at) { menu->popup(at); };
        dbusMenu_ = new DBusMenu({actShow, actQuit}, this);
        exported_ = bus_.registerObject(StatusNotifierItem::kPath, item_,
                                        QDBusConnection::ExportAllContents) &&
                    bus_.registerObject(StatusNotifierItem::kMenuPath, dbusMenu_,
                                        QDBusConnection::ExportAllContents);
        if (!exported_)
            return;
        QList<SniPixmap> plain;
        for (const QImage& picture : pictures(UnreadLines::Mark::None))
            plain.append(SniPixmap::FromImage(picture));
        item_->setIcon(icon_.name(), plain);
        update();
    }
    registering_ = true;
    if (serviceName_.isEmpty())
        requestName();
    else
        callWatcher();
}

void DeskTray::requestName() {
    static int instances = 0;
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(++instances);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("RequestName"));
    call << name << kDoNotQueue;
    OnReply(this, bus_, call, [this, name](const QDBusPendingReply<uint>& reply) {
        if (reply.isError() || (reply.value() != kPrimaryOwner && reply.value() != kAlreadyOwner)) {
            registering_ = false;
            return;
        }
        serviceName_ = name;
        callWatcher();
    });
}

void DeskTray::callWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    OnReply(this, bus_, call, [this](const QDBusPendingReply<>& reply) {
        registering_ = false;
        registered_ = !reply.isError();
    });
}

void DeskTray::watcherGone() {
    registered_ = false;
    // Nothing is left to bring the window back from.
    if (hidden_)
        showWindow();
}

void DeskTray::useXEmbed() {
    if (xembed_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    xembed_ = std::make_unique<QSystemTrayIcon>(this);
    xembed_->setContextMenu(menu.get());
    connect(xembed_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showWindow();
            });
    update();
    xembed_->show();
}

void DeskTray::hideWindow() {
    hidden_ = true;
    window_.hide();
}

void DeskTray::showWindow() {
    hidden_ = false;
    window_.BringToFront();
}

const QList<QImage>& DeskTray::pictures(UnreadLines::Mark mark) {
    QList<QImage>& made = pictures_[static_cast<std::size_t>(mark)];
    if (made.isEmpty())
        for (const int size : kSizes)
            made.append(Picture(icon_, size, mark));
    return made;
}

QImage DeskTray::Picture(const QIcon& icon, int size, UnreadLines::Mark mark) {
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    icon.paint(&painter, QRect(0, 0, size, size));
    if (mark != UnreadLines::Mark::None) {
        // In the lower right quarter, ringed in white to stand apart from any panel.
        const qreal radius = size * 0.25;
        const QPointF centre(size - radius - size / 32.0, size - radius - size / 32.0);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(mark == UnreadLines::Mark::StandsOut ? QColor(0xE0, 0x1B, 0x24)
                                                              : QColor(0x80, 0x80, 0x80));
        painter.drawEllipse(centre, radius, radius);
    }
    return picture;
}

void DeskTray::update() {
    const UnreadLines::Mark mark = unread_.mark();
    const QString summary = unread_.summary();
    if (item_ && exported_) {
        if (mark != UnreadLines::Mark::None && mark != attentionShown_) {
            QList<SniPixmap> marked;
            for (const QImage& picture : pictures(mark))
                marked.append(SniPixmap::FromImage(picture));
            item_->setAttentionIcon(marked);
            attentionShown_ = mark;
        }
        item_->setStatus(mark == UnreadLines::Mark::None ? kActive : kNeedsAttention);
        // The tray reads the text as markup; a nick is shown as it is.
        item_->setToolTip(summary.toHtmlEscaped());
    }
    if (xembed_) {
        if (mark != xembedShown_ || xembed_->icon().isNull()) {
            QIcon shownIcon;
            for (const QImage& picture : pictures(mark))
                shownIcon.addPixmap(QPixmap::fromImage(picture));
            xembed_->setIcon(shownIcon);
            xembedShown_ = mark;
        }
        xembed_->setToolTip(summary.isEmpty() ? Caption() : Qt::convertFromPlainText(summary));
    }
}

} // namespace murmelo::desk
