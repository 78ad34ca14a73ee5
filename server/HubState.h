// The hub's state between runs: the ban list, the allow list and the two admission
// switches of the access-list window, kept in an INI file that is written whole after
// every change and read back at start, before the server listens.
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace murmelo::hub {

class TfrmMain;

// Dotted-decimal IPv4 text as a connection reports it ("10.0.0.7"), from four decimal
// numbers of 0 to 255 with dots between; nothing for any other text.
std::optional<std::string> DottedAddress(std::string_view text);

class HubState final : public QObject {
    Q_OBJECT
public:
    // hub.ini in the user's configuration folder ($XDG_CONFIG_HOME/murmelo, else
    // ~/.config/murmelo).
    static QString DefaultPath();

    HubState(QString path, TfrmMain& console, QObject* parent = nullptr);

    // Puts what the file holds into the access-list window, says in the log which lines
    // it could not use, and from then on writes every change. The file itself is left
    // alone until something changes.
    void Restore();

    const QString& path() const { return path_; }
    // [Limits] PerAddress: the most connections one address may hold, 0 for no limit;
    // nothing when the file does not say, and the hub keeps its default.
    std::optional<int> perAddress() const { return perAddress_; }

private:
    void Save();
    void log(const QString& text);

    QString path_;
    TfrmMain& console_;
    // Kept as the file gave it, so that a rewrite does not lose it.
    std::optional<int> perAddress_;
    // A write has failed and the operator has been told; told again only after a write
    // that worked.
    bool failing_ = false;
};

} // namespace murmelo::hub
