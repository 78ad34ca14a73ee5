// The hub's end of "murmelo_hub ctl": a local socket, one per port, open while the server
// listens on that port, that only the hub's own user can reach. Every command runs the
// code the windows run for the same action, on the operator layer.
#pragma once

#include "ControlProtocol.h"

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalSocket;

namespace murmelo::hub {
class HubOperator;
class HubState;
} // namespace murmelo::hub

namespace murmelo::hub::control {

// Runs one command against the operator layer. With a state file, a change that could not
// be written to it says so in the reply's warning.
Reply Execute(const Command& command, HubOperator& hub, const HubState* state = nullptr);

class ControlServer final : public QObject {
    Q_OBJECT
public:
    // folder: where the sockets lie (SocketFolder); made and kept for this user only.
    ControlServer(HubOperator& hub, QString folder, const HubState* state = nullptr,
                  QObject* parent = nullptr);
    ~ControlServer() override;

    // The socket's path while it is open, else empty.
    QString socketPath() const;

private:
    void open(int port);
    // Commands that came in and were not answered yet are told the hub is stopping.
    void close();
    void accept();
    void serve(QLocalSocket* socket);
    void answer(QLocalSocket* socket, const Reply& reply);
    void log(const QString& text);

    HubOperator& hub_;
    QString folder_;
    const HubState* state_;
    QLocalServer server_;
    int port_ = 0;
    QList<QPointer<QLocalSocket>> waiting_;
};

} // namespace murmelo::hub::control
