// The remote address of a connection as the hub names it.
#pragma once

#include <QHostAddress>

#include <string>

namespace murmelo::platform {

// Dotted IPv4 text ("127.0.0.1", never "::ffff:127.0.0.1"); an address that has no IPv4
// form keeps its own.
inline std::string DottedIPv4(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString().toStdString() : address.toString().toStdString();
}

} // namespace murmelo::platform
