// Desktop notifications through the notification service of the session bus, and the rule
// that decides which transcript lines raise one.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string_view>

namespace murmelo::desk {

// Which lines notify; the [Notify] section of chat.ini.
struct NotifyRules {
    bool Private = true; // a private line received
    bool Mention = true; // a public line that names the own nick
    bool Public = false; // every public line
};

// Whether the text names the nick as a word: without regard to case, and not as a part of
// a longer word ("Ян" is named in "привет, ЯН!", not in "баян"). Where the nick begins or
// ends with a letter, a letter may not stand beside it. Windows-1251 bytes; letters and
// case by the code page.
bool MentionsNick(std::string_view text, std::string_view nick);

// Whether another participant's line stands out: a private one while Private is on, a
// public one that names the own nick (MentionsNick) while Mention is on. Texts are
// Windows-1251 bytes.
bool StandsOut(const NotifyRules& rules, bool isPrivate, std::string_view text,
               std::string_view ownNick);

// Whether a line notifies: one that stands out, or with Public on any public one. Only lines
// of other participants do, and only while the window is not the active one.
bool ShouldNotify(const NotifyRules& rules, bool isPrivate, bool fromParticipant,
                  std::string_view text, std::string_view ownNick, bool windowActive);

// A sender's nick where the desktop shows it on one line: without its control characters,
// cut to Notifier::kTitleLength, so that a hostile one cannot push the rest out of sight.
QString NickAsTitle(const QString& nick);

// One notification per sender: a later line replaces the sender's notification. Without a
// bus or a service nothing is shown and nothing is said; calls never block the window.
class Notifier final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBodyLength = 120;
    static constexpr int kTitleLength = 64;

    explicit Notifier(const QDBusConnection& bus, QObject* parent = nullptr);
    ~Notifier() override;

    // The icon: a theme name, or a picture for an icon that has none.
    QString appIcon;
    QImage iconImage;
    QString desktopEntry;
    // Asks the desktop to play its sound for a new instant message.
    bool sound = false;
    // The user activated one of the notifications.
    std::function<void()> activated;

    // The sender's nick is the title, without its control characters and cut to
    // kTitleLength; the text is the body, cut to kBodyLength.
    void show(const QString& sender, const QString& text);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);

private:
    struct Slot {
        uint id = 0;
        bool inFlight = false;
        std::optional<QString> waiting; // the newest body not yet sent
    };
    void askCapabilities();
    void dispatch(const QString& sender);
    QString bodyOf(const QString& text) const;

    QDBusConnection bus_;
    QHash<QString, Slot> slots_;
    QStringList beforeCapabilities_; // senders in the order their lines came
    bool capabilitiesKnown_ = false;
    bool askingCapabilities_ = false;
    bool markup_ = false;
};

} // namespace murmelo::desk
