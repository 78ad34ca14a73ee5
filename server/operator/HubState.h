// The hub's state between runs: the ban list, the allow list and the two admission
// switches, kept in an INI file that is read at start, before the server listens, and
// written whole after every change. Every line the hub does not use (comments, sections and
// keys of the operator's own, entries that are no address) stays where it stood; only the
// hub's own lines are rewritten.
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::platform {
struct IniLine;
}

namespace murmelo::hub {

class HubOperator;

// Dotted-decimal IPv4 text as a connection reports it ("10.0.0.7"), from four decimal
// numbers of 0 to 255 with dots between; nothing for any other text.
std::optional<std::string> DottedAddress(std::string_view text);

class HubState final : public QObject {
    Q_OBJECT
public:
    // hub.ini in the user's configuration folder ($XDG_CONFIG_HOME/murmelo, else
    // ~/.config/murmelo).
    static QString DefaultPath();

    HubState(QString path, HubOperator& hub, QObject* parent = nullptr);

    // Puts what the file holds into the access lists, says in the log which lines it could
    // not use, and from then on writes every change. The file itself is left alone until
    // something changes.
    void Restore();

    const QString& path() const { return path_; }
    // [Limits] PerAddress: the most connections one address may hold, 0 for no limit;
    // nothing when the file does not say, and the hub keeps its default.
    std::optional<int> perAddress() const { return perAddress_; }
    // [Web] Port: the web desk's port, 0 for none; nothing when the file does not say. The
    // command line's --web is applied after Restore and wins.
    std::optional<int> webPort() const { return webPort_; }

    // How many writes were tried, and why the last one failed (empty when it worked).
    int writes() const { return writes_; }
    const QString& writeError() const { return writeError_; }

    // A line of the file with what it is to the hub.
    struct Line {
        enum class Role { Kept, Header, Switch, Entry };
        enum class Part { None, Switches, Banned, Allowed, Limits, Web };
        Role role = Role::Kept;
        Part part = Part::None; // the section the line stands in, or that it heads
        bool isKey = false;
        int which = 0;    // Switch: 0 RejectConn, 1 AntiFlood
        std::string name; // a key line's key, as the file spells it
        std::string text;
    };
    // The values the hub writes.
    struct Values {
        std::vector<std::string> banned, allowed; // Windows-1251
        bool rejectConn = false;
        bool antiFlood = true;
    };
    // The file's lines with these values in the hub's own lines: a switch's first line in
    // [Switches] and each address entry in [BanList] and [AllowList] are the hub's; the
    // rest stays as it stands. Missing keys go after the last key of their section, missing
    // sections to the end.
    static std::vector<Line> Rewrite(const std::vector<Line>& file, const Values& values);
    // What each line of a file read is to the hub.
    static std::vector<Line> Classify(const std::vector<platform::IniLine>& file);

signals:
    // A change could not be written after the writes before it had worked: the text names
    // the file and the reason, as the log does. Told again only after a write that worked.
    void writesFailing(const QString& text);

private:
    void Save();
    void log(const QString& text);
    void failed(const QString& reason);

    QString path_;
    HubOperator& hub_;
    std::vector<Line> lines_;
    // The file was there but could not be read: it is not written over.
    bool unread_ = false;
    std::optional<int> perAddress_;
    std::optional<int> webPort_;
    int writes_ = 0;
    QString writeError_;
    bool failing_ = false;
};

} // namespace murmelo::hub
