// The tray icon as today's desktops take it over the session bus: a StatusNotifierItem
// (org.kde.StatusNotifierItem) with its menu (com.canonical.dbusmenu). Qt's own tray icon
// offers neither the status "needs attention" nor an attention picture, so the desk
// exports both objects itself; what they show is set from outside.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QAction;
class QImage;

namespace murmelo::desk {

// One picture as the tray takes it (iiay): width, height, ARGB32 in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;

    static SniPixmap FromImage(const QImage& image);
};
using SniPixmaps = QList<SniPixmap>;

// (sa(iiay)ss): an icon name, pictures, a title and a text that may hold markup.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// A menu entry and its entries (ia{sv}av), each child in a variant.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};
// (ia{sv})
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
// (ias)
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
// (isvu)
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// Makes the types above known to Qt D-Bus; before the first export.
void RegisterTrayTypes();

// The item, exported at kPath. Public slots are the interface's methods and nothing else.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(murmelo::desk::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(murmelo::desk::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(murmelo::desk::SniPixmaps AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(murmelo::desk::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    static inline const QString kPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString kMenuPath = QStringLiteral("/StatusNotifierItem/Menu");

    StatusNotifierItem(const QString& id, const QString& title, QObject* parent = nullptr);

    // The user clicked the icon, or asked for the menu where the tray draws none.
    std::function<void()> activated;
    std::function<void(const QPoint& at)> contextMenu;

    // Each announces the change to the tray when there is one.
    void setStatus(const QString& status);
    void setIcon(const QString& name, const SniPixmaps& pixmaps);
    void setAttentionIcon(const SniPixmaps& pixmaps);
    void setToolTip(const QString& text);

    QString category() const { return QStringLiteral("Communications"); }
    QString id() const { return id_; }
    QString title() const { return title_; }
    QString status() const { return status_; }
    int windowId() const { return 0; }
    QString none() const { return {}; }
    SniPixmaps noPixmaps() const { return {}; }
    QString iconName() const { return iconName_; }
    SniPixmaps iconPixmap() const { return icon_; }
    SniPixmaps attentionIconPixmap() const { return attention_; }
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    QString id_;
    QString title_;
    QString status_ = QStringLiteral("Active");
    QString iconName_;
    SniPixmaps icon_;
    SniPixmaps attention_;
    QString toolTip_;
};

// The menu of the item, entry n being actions[n - 1]; entry 0 holds them. A click triggers
// the action once the call has been answered.
class DBusMenu final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    DBusMenu(QList<QAction*> actions, QObject* parent = nullptr);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   murmelo::desk::DBusMenuLayout& layout);
    QList<murmelo::desk::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                          const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<murmelo::desk::DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<murmelo::desk::DBusMenuItem>& updatedProps,
                                const QList<murmelo::desk::DBusMenuItemKeys>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    bool known(int id) const { return id >= 0 && id <= actions_.size(); }
    QVariantMap properties(int id, const QStringList& names) const;
    // Whether the event was for a known entry.
    bool handle(int id, const QString& eventId);

    QList<QAction*> actions_;
};

} // namespace murmelo::desk

Q_DECLARE_METATYPE(murmelo::desk::SniPixmap)
Q_DECLARE_METATYPE(murmelo::desk::SniToolTip)
Q_DECLARE_METATYPE(murmelo::desk::DBusMenuLayout)
Q_DECLARE_METATYPE(murmelo::desk::DBusMenuItem)
Q_DECLARE_METATYPE(murmelo::desk::DBusMenuItemKeys)
Q_DECLARE_METATYPE(murmelo::desk::DBusMenuEvent)
