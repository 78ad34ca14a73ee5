#include "StatusNotifier.h"

#include <QAction>
#include <QDBusMetaType>
#include <QImage>
#include <QMetaObject>
#include <QtEndian>

namespace murmelo::desk {

SniPixmap SniPixmap::FromImage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap{argb.width(), argb.height(), {}};
    pixmap.argb.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(row[x]);
    }
    return pixmap;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument << keys.id << keys.names;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument >> keys.id >> keys.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

void RegisterTrayTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<QList<DBusMenuItem>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        return true;
    }();
    (void)registered;
}

StatusNotifierItem::StatusNotifierItem(const QString& id, const QString& title, QObject* parent)
    : QObject(parent), id_(id), title_(title) {}

void StatusNotifierItem::setStatus(const QString& status) {
    if (status == status_)
        return;
    status_ = status;
    emit NewStatus(status_);
}

void StatusNotifierItem::setIcon(const QString& name, const SniPixmaps& pixmaps) {
    iconName_ = name;
    icon_ = pixmaps;
    emit NewIcon();
}

void StatusNotifierItem::setAttentionIcon(const SniPixmaps& pixmaps) {
    attention_ = pixmaps;
    emit NewAttentionIcon();
}

void StatusNotifierItem::setToolTip(const QString& text) {
    if (text == toolTip_)
        return;
    toolTip_ = text;
    emit NewToolTip();
}

SniToolTip StatusNotifierItem::toolTip() const {
    // A picture only where no name says which icon, and one: the tray fetches the tooltip
    // again with every change of its text.
    SniPixmaps pictures;
    if (iconName_.isEmpty())
        for (const SniPixmap& picture : icon_)
            if (picture.width <= 48 && (pictures.isEmpty() || picture.width > pictures[0].width))
                pictures = {picture};
    return {iconName_, pictures, title_, toolTip_};
}

void StatusNotifierItem::Activate(int, int) {
    if (activated)
        activated();
}

void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::ContextMenu(int x, int y) {
    if (contextMenu)
        contextMenu(QPoint(x, y));
}

void StatusNotifierItem::Scroll(int, const QString&) {}

DBusMenu::DBusMenu(QList<QAction*> actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

QVariantMap DBusMenu::properties(int id, const QStringList& names) const {
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else {
        const QAction* action = actions_[id - 1];
        all.insert(QStringLiteral("label"), action->text());
        all.insert(QStringLiteral("enabled"), action->isEnabled());
        all.insert(QStringLiteral("visible"), action->isVisible());
    }
    if (names.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString& name : names)
        if (all.contains(name))
            asked.insert(name, all.value(name));
    return asked;
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                         DBusMenuLayout& layout) {
    if (!known(parentId)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such menu entry"));
        return 0;
    }
    layout = {parentId, properties(parentId, propertyNames), {}};
    if (parentId == 0 && recursionDepth != 0)
        for (int id = 1; id <= actions_.size(); ++id)
            layout.children.append({id, properties(id, propertyNames), {}});
    return 1; // the layout never changes
}

QList<DBusMenuItem> DBusMenu::GetGroupProperties(const QList<int>& ids,
                                                 const QStringList& propertyNames) {
    QList<DBusMenuItem> items;
    // No ids asks for every entry.
    if (ids.isEmpty()) {
        for (int id = 0; id <= actions_.size(); ++id)
            items.append({id, properties(id, propertyNames)});
        return items;
    }
    for (const int id : ids)
        if (known(id))
            items.append({id, properties(id, propertyNames)});
    return items;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name) {
    const QVariantMap all = known(id) ? properties(id, {}) : QVariantMap();
    if (!all.contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property"));
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(all.value(name));
}

bool DBusMenu::handle(int id, const QString& eventId) {
    if (!known(id))
        return false;
    if (id > 0 && eventId == QStringLiteral("clicked"))
        QMetaObject::invokeMethod(actions_[id - 1], &QAction::trigger, Qt::QueuedConnection);
    return true;
}

void DBusMenu::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (!handle(id, eventId))
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such menu entry"));
}

QList<int> DBusMenu::EventGroup(const QList<DBusMenuEvent>& events) {
    QList<int> errors;
    for (const DBusMenuEvent& event : events)
        if (!handle(event.id, event.eventId))
            errors.append(event.id);
    return errors;
}

bool DBusMenu::AboutToShow(int) {
    return false;
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (const int id : ids)
        if (!known(id))
            idErrors.append(id);
    return {};
}

} // namespace murmelo::desk
