/*
 * Runs the hub for its operator: it starts and stops the service and the web listener beside it,
 * and keeps the status fields, the roster and the log in step with them. The service is given this
 * object as its console, so reports come back through Log, the status methods and the cbBanIP
 * methods, which turn Windows-1251 text into QString or pass the entry to the roster. Bans go the
 * other way, through the service's core, which closes the connection. Signals tell watchers of the
 * start, the farewell, the stop and changed status fields.
 */
#include "HubOperator.h"

#include "HubService.h"
#include "OperatorTexts.h"
#include "TcpServerSocket.h"
#include "WebListener.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <utility>

namespace murmelo::hub {
namespace {

// The first IPv4 address that is not loopback, in the order Qt lists them; a machine without one
// shows the loopback address.
QString thisMachineAddress() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QHostAddress(QHostAddress::LocalHost).toString();
}

// Why a port could not be listened on, in the log's words where the cause is a usual one.
QString listenFailure(QAbstractSocket::SocketError error, const QString& errorString) {
    if (error == QAbstractSocket::AddressInUseError)
        return T(labels::kListenPortBusy);
    if (error == QAbstractSocket::SocketAccessError)
        return T(labels::kListenNoAccess);
    return errorString;
}

} // namespace

HubOperator::HubOperator(bool echoLog, Clock* clock, QObject* parent) : QObject(parent) {
    // Switched on before the first line is logged below, so that the echo has that line too.
    if (echoLog)
        log_.EchoToStdout();
    // The service takes references to this object and to access_. The log, the lists, the roster
    // and the status are declared before service_, so they exist by now.
    service_ = clock ? std::make_unique<HubService>(*this, access_, *clock)
                     : std::make_unique<HubService>(*this, access_);
    service_->onListen = [this] { setStatus(&Status::serverAddress, thisMachineAddress()); };
    status_.state = T(labels::kStateStopped);
    status_.clients = QStringLiteral("0");
    logLine(T(labels::kAppTitle) + T(labels::kLogVersion) + T(labels::kVersion) +
            T(labels::kLogLoaded));
}

HubOperator::~HubOperator() {
    // Every record is released while the roster and the log it reports to are still here;
    // the web participants among them are closed before their listener goes.
    service_.reset();
    web_.reset();
}

void HubOperator::logLine(const QString& text) {
    log_.Log(text);
}

// The field is chosen by a member pointer, so one comparison serves all four: a text that is
// already shown emits no statusChanged.
void HubOperator::setStatus(QString Status::*field, QString text) {
    if (status_.*field == text)
        return;
    status_.*field = std::move(text);
    emit statusChanged();
}

void HubOperator::Log(std::string_view text) {
    logLine(platform::FromCp1251(text));
}

void HubOperator::statusState(std::string_view text) {
    setStatus(&Status::state, platform::FromCp1251(text));
}

void HubOperator::statusClnNum(std::string_view text) {
    setStatus(&Status::clients, platform::FromCp1251(text));
}

void HubOperator::statusIPCln(std::string_view text) {
    setStatus(&Status::clientAddress, platform::FromCp1251(text));
}

void HubOperator::cbBanIPAppend(std::string_view nick, platform::ConnectionHandle connection) {
    roster_.Append(std::string(nick), std::move(connection));
}

void HubOperator::cbBanIPRemove(const platform::Connection& connection) {
    roster_.Remove(connection);
}

void HubOperator::cbBanIPSelectFirst() {
    roster_.SelectFirst();
}

void HubOperator::cbBanIPRename(const platform::Connection& connection, std::string_view nick) {
    roster_.Rename(connection, std::string(nick));
}

bool HubOperator::running() const {
    return service_->IsActive();
}

platform::TcpServerSocket& HubOperator::socket() const {
    return service_->Socket();
}

bool HubOperator::StartServer(const QString& portText) {
    // False here means "running already", not a failure; StartFromCommandLine tells the two apart
    // by asking IsActive again.
    if (service_->IsActive())
        return false;
    bool isNumber = false;
    const int port = portText.toInt(&isNumber, 10);
    if (!isNumber)
        return false;
    // A port outside 1..65535 or one that cannot be bound fails to open: silence, as for a
    // text that is not a number.
    if (!service_->Open(port))
        return false;
    if (!service_->IsActive()) {
        logLine(T(labels::kLogStartError));
        return false;
    }
    portText_ = portText;
    // Entries left from an earlier run must not mix with the clients of this one.
    roster_.Clear();
    setStatus(&Status::state, T(labels::kStateRunning));
    // Before the line that tells a watcher of the log the hub is there.
    emit serverStarted(port);
    logLine(T(labels::kLogStarted) + portText);
    startWeb();
    return true;
}

void HubOperator::startWeb() {
    if (webPort_ <= 0)
        return;
    // The listener is made and bound to the service once; later starts only open it again, so its
    // events are not bound twice.
    if (!web_) {
        web_ = std::make_unique<WebListener>();
        service_->BindListener(web_->events);
    }
    if (web_->open(webPort_)) {
        logLine(T(labels::kLogWebStarted).arg(webPort_).arg(thisMachineAddress()));
        return;
    }
    // Zero and negative ports have returned above, so only the upper bound is left to test; within
    // it the listener's own error gives the reason.
    const QString reason = webPort_ > 65535
                               ? T(labels::kListenBadPort)
                               : listenFailure(web_->listenError(), web_->listenErrorString());
    logLine(T(labels::kLogWebListenFailed).arg(webPort_).arg(reason));
}

bool HubOperator::webListening() const {
    return web_ && web_->isActive();
}

bool HubOperator::StartFromCommandLine(const QString& port) {
    // The operator cannot type more than the box holds; a longer text is not a port.
    if (port.size() <= kPortTextLength && StartServer(port))
        return true;
    // StartServer also refuses when the server runs already, which is no failure for this caller.
    if (service_->IsActive())
        return true;
    bool isNumber = false;
    const int number = port.toInt(&isNumber, 10);
    const platform::TcpServerSocket& listener = service_->Socket();
    // The text is judged before the listener's error is asked: "70000" is a number but no port,
    // and "123456" is longer than the box and was never tried. A valid port that is taken gets the
    // listener's reason.
    const QString reason =
        !isNumber || number < 1 || number > 65535 || port.size() > kPortTextLength
            ? T(labels::kListenBadPort)
            : listenFailure(listener.listenError(), listener.listenErrorString());
    logLine(T(labels::kLogListenFailed).arg(port, reason));
    return false;
}

// The connections are ended while the listener is still open, between the two farewell signals,
// and the listeners close after that. A server that is not running is left alone, without a signal
// or a log line.
void HubOperator::StopServer() {
    if (!service_->IsActive())
        return;
    emit farewellStarted();
    service_->EndConnections();
    emit farewellEnded();
    service_->CloseListener();
    if (web_)
        web_->closeListener();
    // A listener that would not close leaves the roster and the status fields as they are, and
    // serverStopped is not emitted.
    if (service_->IsActive()) {
        logLine(T(labels::kLogStopError));
        return;
    }
    roster_.Clear();
    // The four fields are set directly, so that watchers get one statusChanged with all of them
    // consistent instead of one for each.
    status_.clientAddress.clear();
    status_.clients = QStringLiteral("0");
    status_.serverAddress.clear();
    status_.state = T(labels::kStateStopped);
    emit statusChanged();
    emit serverStopped();
    logLine(T(labels::kLogStopped));
}

void HubOperator::SelectClient(int index) {
    roster_.Select(index);
    // The lock keeps the connection alive while its address is read; an index outside the roster
    // or a connection that has gone empties the field.
    const auto connection =
        index >= 0 && index < roster_.count() ? roster_.at(index).connection.lock() : nullptr;
    setStatus(&Status::clientAddress,
              connection ? platform::FromCp1251(connection->remoteAddress()) : QString());
}

bool HubOperator::BanClient(int index) {
    const auto connection = roster_.openConnection(index);
    // An entry whose connection has gone names nobody to ban.
    if (!connection)
        return false;
    // Address and nick are copied before the close, because the close takes the entry out of the
    // roster and the index may then name another client.
    const std::string address = connection->remoteAddress();
    const QString nick = platform::FromCp1251(roster_.at(index).nick);
    logLine(T(labels::kLogBanned) + platform::FromCp1251(address) + T(labels::kLogNick) + nick +
            T(labels::kLogNickEnd));
    service_->Core().Close(*connection);
    setStatus(&Status::state, T(labels::kStateBan));
    access_.AddBanned(address);
    return true;
}

// The roster is worked through first, then the connections without an entry. With two registered
// clients and one without a nick at the address, two passes close one client each, a third finds
// none, the second loop closes the last connection, and the result is 3. BanClient adds the
// address again each time, which AddBanned leaves out as a duplicate.
int HubOperator::BanAddress(const std::string& address) {
    access_.AddBanned(address);
    int closed = 0;
    // Each ban takes its entry out of the roster: look again from the start.
    for (bool found = true; found;) {
        found = false;
        for (const Roster::Client& client : roster_.Clients()) {
            // An entry whose connection has gone makes BanClient return false and is passed over,
            // so the outer loop ends. After a ban the iteration must stop, since the roster has
            // changed under it.
            if (client.address == address && BanClient(client.index)) {
                ++closed;
                found = true;
                break;
            }
        }
    }
    // Connections that have not registered a nick yet have no entry, on any listener.
    const platform::ConnectionList& connections = service_->Connections();
    for (int i = 0, n = connections.count(); i < n; ++i) {
        platform::Connection& connection = connections.at(i);
        // The isOpen test keeps a client closed in the loop above from being counted twice.
        if (connection.isOpen() && connection.remoteAddress() == address) {
            service_->Core().Close(connection);
            ++closed;
        }
    }
    return closed;
}

void HubOperator::SetMaxPerAddress(int cap) {
    service_->Core().setMaxPerAddress(cap);
}

Framing HubOperator::FramingOf(const platform::Connection& connection) const {
    return service_->Core().FramingOf(connection);
}

} // namespace murmelo::hub
