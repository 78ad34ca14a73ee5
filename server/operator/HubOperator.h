// What the hub's operator has in hand, without a window: the server on its port (started
// and stopped as the console's button does), the state shown in the console's fields, the
// access lists, the registered clients, the bans by hand and the log. It is the operator
// console of the connection handling and owns the service it reports on. The console
// window shows and edits it; the state file and "murmelo_hub ctl" read and change it; a
// headless hub runs it alone.
#pragma once

#include "AccessLists.h"
#include "HubCore.h"
#include "HubInterfaces.h"
#include "LogBook.h"
#include "Roster.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <string_view>

namespace murmelo::platform {
class TcpServerSocket;
}

namespace murmelo::hub {

class HubService;
class WebListener;

class HubOperator final : public QObject, public OperatorConsole {
    Q_OBJECT
public:
    // The read-only fields of the console.
    struct Status {
        QString state;         // statusState
        QString clients;       // statusClnNum
        QString clientAddress; // statusIPCln
        QString serverAddress; // statusIPServer: this machine's address while running
    };

    // With echoLog every line that enters the log goes to standard output too. The hub
    // runs on `clock` when one is given, on the steady clock of the system otherwise. The
    // program's first log line is written here.
    explicit HubOperator(bool echoLog = false, Clock* clock = nullptr, QObject* parent = nullptr);
    // Closes every connection, so that each record is released; no farewell.
    ~HubOperator() override;

    // OperatorConsole.
    void Log(std::string_view text) override;
    void statusState(std::string_view text) override;
    void statusClnNum(std::string_view text) override;
    void statusIPCln(std::string_view text) override;
    void cbBanIPAppend(std::string_view nick, platform::ConnectionHandle connection) override;
    void cbBanIPRemove(const platform::Connection& connection) override;
    void cbBanIPSelectFirst() override;
    void cbBanIPRename(const platform::Connection& connection, std::string_view nick) override;

    AccessLists& access() { return access_; }
    const AccessLists& access() const { return access_; }
    LogBook& log() { return log_; }
    const LogBook& log() const { return log_; }
    Roster& roster() { return roster_; }
    const Roster& roster() const { return roster_; }
    const Status& status() const { return status_; }

    bool running() const;
    // The text of the port the server was started on ("Сервер запущен на порту" shows it).
    const QString& portText() const { return portText_; }
    platform::TcpServerSocket& socket() const;

    // "Старт" with this text in the port box: false, and nothing changed or logged, when it
    // is no number or the port cannot be listened on ("Ошибка в процессе запуска" when
    // the listener opened and is not active).
    bool StartServer(const QString& portText);
    // The unattended start: as StartServer, but nobody watches, so a start that fails logs
    // why. The text is taken as a port only if it fits the console's port box.
    bool StartFromCommandLine(const QString& portText);
    // The orderly stop: the farewell, the pause in which nothing is handled, the close.
    void StopServer();

    // Selects an entry of the nick box, as the operator's pick does: its address shows.
    void SelectClient(int index);
    // What "Бан" does for the entry at index: the log line, the close, the state, the ban
    // list. False when the entry names no open connection.
    bool BanClient(int index);
    // The address on the ban list, and every connection from it closed: a listed client's
    // as by BanClient, any other's plainly. Gives how many were closed.
    int BanAddress(const std::string& address);

    // The most connections one address may hold (0: no limit).
    void SetMaxPerAddress(int cap);
    // The web desk's port for the next start, 0 for none: the listener opens and closes
    // with the server's. A running server keeps what it has until it is stopped.
    void SetWebPort(int port) { webPort_ = port; }
    int webPort() const { return webPort_; }
    // Whether the web desk listens now.
    bool webListening() const;

    // How the connection's messages are told apart: whether it asked for framing, or its
    // transport frames them.
    Framing FramingOf(const platform::Connection& connection) const;

    // The longest a port text may be: what the console's port box holds.
    static constexpr int kPortTextLength = 5;

signals:
    void statusChanged();
    // The listener has opened on the port ("Сервер запущен" is logged right after), or has
    // closed.
    void serverStarted(int port);
    void serverStopped();
    // The stop's farewell is out and the thread is about to pause; and the pause is over.
    void farewellStarted();
    void farewellEnded();

private:
    void logLine(const QString& text);
    void setStatus(QString Status::*field, QString text);
    // Opens the web desk beside a server that has just started; a failure is logged and
    // leaves the server running without it.
    void startWeb();

    LogBook log_;
    AccessLists access_;
    Roster roster_;
    Status status_;
    QString portText_;
    std::unique_ptr<HubService> service_;
    int webPort_ = 0;
    // Made at the first start that asks for it; its connections are in the service's list.
    std::unique_ptr<WebListener> web_;
};

} // namespace murmelo::hub
