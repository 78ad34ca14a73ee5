// The hub's end of "murmelo_hub ctl": a local socket, one per port, open while the server
// listens on that port, that only the hub's own user can reach. Every command runs the
// code the windows run for the same action.
#pragma once

#include "ControlProtocol.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace murmelo::hub {
class TfrmMain;
}

namespace murmelo::hub::control {

// Runs one command against the console and its access-list window.
Reply Execute(const Command& command, TfrmMain& console);

class ControlServer final : public QObject {
    Q_OBJECT
public:
    // folder: where the sockets lie (SocketFolder); made and kept for this user only.
    ControlServer(TfrmMain& console, QString folder, QObject* parent = nullptr);
    ~ControlServer() override;

    // The socket's path while it is open, else empty.
    QString socketPath() const;

private:
    void open(int port);
    void close();
    void accept();
    void serve(QLocalSocket* socket);
    void log(const QString& text);

    TfrmMain& console_;
    QString folder_;
    QLocalServer server_;
};

} // namespace murmelo::hub::control
