// A session bus of the test's own, and what the desk's tests put on it and read from it: a
// tray's watcher that records the items registering with it, and the desk's tray item and
// its menu read as a tray reads them. Calls wait on the event loop, which may have to
// answer them itself.
#pragma once

#include "TestSupport.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace murmelo::desk::testing {

// One dbus-daemon per test process, started on first use; it dies with the process. It
// becomes the process's session bus, so it must come before anything connects to one.
class TestBus {
public:
    static const TestBus& Get() {
        static TestBus bus;
        return bus;
    }
    QString address;

private:
    TestBus() {
        const QString config = dir_.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!dir_.isValid() || !file.open(QIODevice::WriteOnly))
            return;
        file.write(("<busconfig><type>session</type><listen>unix:path=" +
                    QFile::encodeName(dir_.filePath(QStringLiteral("bus"))) +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        file.close();
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon_.start();
        QByteArray line;
        while (!line.contains('\n') && daemon_.waitForReadyRead(5000))
            line += daemon_.readAllStandardOutput();
        address = QString::fromUtf8(line.trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    ~TestBus() {
        daemon_.terminate();
        daemon_.waitForFinished(2000);
    }
    QTemporaryDir dir_;
    QProcess daemon_;
};

// The application and the test bus, as a fixture's first member: the members after it may
// connect to the bus.
struct BusFirst {
    BusFirst() {
        murmelo::testing::EnsureApp();
        TestBus::Get();
    }
};

// What Qt would print meanwhile: the desk says nothing when no service or tray is there.
class PrintedMessages {
public:
    PrintedMessages() : previous_(qInstallMessageHandler(Record)) { All().clear(); }
    ~PrintedMessages() { qInstallMessageHandler(previous_); }
    PrintedMessages(const PrintedMessages&) = delete;
    PrintedMessages& operator=(const PrintedMessages&) = delete;
    const std::vector<std::string>& printed() const { return All(); }

private:
    static std::vector<std::string>& All() {
        static std::vector<std::string> printed;
        return printed;
    }
    static void Record(QtMsgType, const QMessageLogContext&, const QString& message) {
        All().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

// A connection to the test bus of its own, as another program on the desktop has one.
class OwnConnection {
public:
    explicit OwnConnection(const QString& name)
        : name_(name), bus(QDBusConnection::connectToBus(TestBus::Get().address, name)) {}
    ~OwnConnection() { QDBusConnection::disconnectFromBus(name_); }
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;

private:
    QString name_;

public:
    QDBusConnection bus;
};

// The answer to a call, once it has come (an error after the bound).
inline QDBusMessage CallAndWait(const QDBusConnection& bus, const QDBusMessage& call) {
    QDBusPendingCall pending = bus.asyncCall(call);
    if (!murmelo::testing::WaitFor([&] { return pending.isFinished(); }))
        return call.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer"));
    return pending.reply();
}

// A StatusNotifierWatcher, as a panel registers one: it takes every item and records who
// registered what. It goes from the bus with the object.
class FakeWatcher final : public QDBusVirtualObject {
public:
    struct Item {
        QString service; // as registered
        QString sender;  // the unique name of the connection that registered it
    };

    FakeWatcher()
        : connection_(QStringLiteral("fake-watcher-%1").arg(++instances_)), bus_(connection_.bus) {
        registered = bus_.registerVirtualObject(kPath, this) && bus_.registerService(kName);
    }
    ~FakeWatcher() override {
        bus_.unregisterService(kName);
        bus_.unregisterObject(kPath);
    }

    bool registered = false;
    std::vector<Item> items;

    bool waitItems(std::size_t count) {
        return murmelo::testing::WaitFor([&] { return items.size() >= count; });
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/>"
            "</method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QStringLiteral("RegisterStatusNotifierItem") &&
            message.arguments().size() == 1) {
            items.push_back({message.arguments()[0].toString(), message.service()});
            return connection.send(message.createReply());
        }
        return false;
    }

    static inline const QString kName = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString kPath = QStringLiteral("/StatusNotifierWatcher");

private:
    static inline int instances_ = 0;
    OwnConnection connection_;
    QDBusConnection bus_;
};

// The desk's item, read from its bus name as a tray reads it.
struct TrayItem {
    const QDBusConnection& bus;
    QString service;

    static inline const QString kInterface = QStringLiteral("org.kde.StatusNotifierItem");
    static inline const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

    // The property's value; a struct or an array comes as a QDBusArgument. Invalid when
    // the item did not answer.
    QVariant property(const QString& name,
                      const QString& path = QStringLiteral("/StatusNotifierItem")) const {
        return propertyOf(path, kInterface, name);
    }
    QVariant propertyOf(const QString& path, const QString& interface, const QString& name) const {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = CallAndWait(bus, get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments()[0].value<QDBusVariant>().variant();
    }
    QString text(const QString& name) const { return property(name).toString(); }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return CallAndWait(bus, message);
    }
    QDBusMessage activate() const {
        return call(QStringLiteral("/StatusNotifierItem"), kInterface, QStringLiteral("Activate"),
                    {0, 0});
    }

    struct Picture {
        int width = 0;
        int height = 0;
        QByteArray argb; // network byte order
        // The colour at a point, from its four bytes.
        QColor at(int x, int y) const {
            const auto* p = reinterpret_cast<const uchar*>(argb.constData()) +
                            (static_cast<qsizetype>(y) * width + x) * 4;
            return QColor(p[1], p[2], p[3], p[0]);
        }
    };
    // An a(iiay) property, of the signature a tray expects.
    std::vector<Picture> pictures(const QString& name) const {
        return Pictures(property(name).value<QDBusArgument>());
    }
    static std::vector<Picture> Pictures(const QDBusArgument& argument) {
        std::vector<Picture> all;
        EXPECT_EQ(argument.currentSignature().toStdString(), "a(iiay)");
        argument.beginArray();
        while (!argument.atEnd()) {
            Picture p;
            argument.beginStructure();
            argument >> p.width >> p.height >> p.argb;
            argument.endStructure();
            all.push_back(p);
        }
        argument.endArray();
        return all;
    }
    // The ToolTip's title and text (sa(iiay)ss).
    std::pair<std::string, std::string> toolTip() const {
        const QDBusArgument argument = property(QStringLiteral("ToolTip")).value<QDBusArgument>();
        EXPECT_EQ(argument.currentSignature().toStdString(), "(sa(iiay)ss)");
        QString icon, title, text;
        argument.beginStructure();
        argument >> icon;
        Pictures(argument);
        argument >> title >> text;
        argument.endStructure();
        return {title.toStdString(), text.toStdString()};
    }

    struct MenuEntry {
        int id = 0;
        QString label;
        bool operator==(const MenuEntry&) const = default;
    };
    // The entries below the menu's root, from GetLayout.
    std::vector<MenuEntry> menu() const {
        const QString path = property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        const QDBusMessage reply =
            call(path, kMenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        std::vector<MenuEntry> entries;
        EXPECT_EQ(reply.signature().toStdString(), "u(ia{sv}av)")
            << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 2)
            return entries;
        const QDBusArgument root = reply.arguments()[1].value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument entry = child.variant().value<QDBusArgument>();
            MenuEntry e;
            QVariantMap p;
            entry.beginStructure();
            entry >> e.id >> p;
            entry.endStructure();
            e.label = p.value(QStringLiteral("label")).toString();
            entries.push_back(e);
        }
        root.endArray();
        root.endStructure();
        return entries;
    }
    // A click on the entry labelled `label`; false when there is none or the call failed.
    bool click(const QString& label) const {
        for (const MenuEntry& e : menu()) {
            if (e.label != label)
                continue;
            const QString path = property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
            return call(path, kMenuInterface, QStringLiteral("Event"),
                        {e.id, QStringLiteral("clicked"),
                         QVariant::fromValue(QDBusVariant(QString())), 0u})
                       .type() == QDBusMessage::ReplyMessage;
        }
        return false;
    }
};

inline std::ostream& operator<<(std::ostream& os, const TrayItem::MenuEntry& e) {
    return os << e.id << ":" << e.label.toStdString();
}

} // namespace murmelo::desk::testing
