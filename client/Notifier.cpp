/*
 * Picks the chat lines worth a desktop notification and hands them to the session bus without
 * blocking. show() keeps the newest body in the sender's slot; until the service's capabilities
 * are known, senders queue and the reply to askCapabilities() releases them to dispatch(). A slot
 * has at most one Notify call in flight, and its reply brings the id with which the next call
 * replaces that notification. When the service changes owner, ids and capabilities are forgotten
 * and learned anew.
 */
#include "Notifier.h"

#include "Cp1251.h"
#include "DeskTexts.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <utility>

namespace murmelo::desk {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString& kInterface = kService;
const QString kDefaultAction = QStringLiteral("default");

// The service's picture format (iiibiiay): width, height, row stride, alpha, bits per
// sample, channels, the RGBA bytes.
QDBusArgument ImageHint(const QImage& picture) {
    // This format fixes the order in memory to R, G, B, A, so the constant alpha, 8 bits and 4
    // channels below hold for whatever picture came in.
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8
             << 4
             << QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                           static_cast<qsizetype>(rgba.sizeInBytes()));
    argument.endStructure();
    return argument;
}

// The letters of the code page: every byte that has a case.
bool IsLetter(char byte) {
    // Built once. A lower-case byte marks itself and its capital: 'a' (97) maps to 'A' (65) and
    // sets both, while '1' maps to itself and stays false.
    static const std::array<bool, 256> letters = [] {
        std::array<bool, 256> table{};
        for (int b = 0; b < 256; ++b) {
            const unsigned char upper = protocol::Cp1251Upper(static_cast<unsigned char>(b));
            if (upper != b)
                table[static_cast<std::size_t>(b)] = table[upper] = true;
        }
        return table;
    }();
    return letters[static_cast<unsigned char>(byte)];
}

} // namespace

QString NickAsTitle(const QString& nick) {
    QString title;
    for (const QChar c : nick)
        if (c.category() != QChar::Other_Control)
            title += c;
    // The cut comes after the filter, so control characters do not use up the length.
    return title.left(Notifier::kTitleLength);
}

bool MentionsNick(std::string_view text, std::string_view nick) {
    // An empty needle would be found at position 0 of every text, and front() needs at least one
    // byte.
    if (nick.empty())
        return false;
    const std::string haystack = protocol::Cp1251Upper(text);
    const std::string needle = protocol::Cp1251Upper(nick);
    const bool letterFirst = IsLetter(nick.front());
    const bool letterLast = IsLetter(nick.back());
    // For the nick "bob" in "bobby bob", the hit at 0 is refused because a letter follows at 3;
    // the search goes on from 1, and the hit at 6 ends with the text and counts.
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        const bool openBefore = !letterFirst || at == 0 || !IsLetter(haystack[at - 1]);
        const bool openAfter = !letterLast || end == haystack.size() || !IsLetter(haystack[end]);
        if (openBefore && openAfter)
            return true;
    }
    return false;
}

bool StandsOut(const NotifyRules& rules, bool isPrivate, std::string_view text,
               std::string_view ownNick) {
    // With Private off, a private line does not stand out even when it names the nick.
    if (isPrivate)
        return rules.Private;
    return rules.Mention && MentionsNick(text, ownNick);
}

bool ShouldNotify(const NotifyRules& rules, bool isPrivate, bool fromParticipant,
                  std::string_view text, std::string_view ownNick, bool windowActive) {
    if (windowActive || !fromParticipant)
        return false;
    // Public covers public lines only, so a private line still depends on the Private rule.
    return (!isPrivate && rules.Public) || StandsOut(rules, isPrivate, text, ownNick);
}

Notifier::Notifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    if (!bus_.isConnected())
        return;
    // The slot is matched by its signature string, so the parameter types here must stay those of
    // actionInvoked.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    // Another service knows neither our notifications nor, perhaps, markup.
    auto* watcher =
        new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        capabilitiesKnown_ = false;
        // The old service gave out these ids; 0 asks the new one for a fresh notification instead
        // of replacing a foreign one. Waiting bodies stay.
        for (Slot& slot : slots_)
            slot.id = 0;
    });
}

Notifier::~Notifier() {
    if (!bus_.isConnected())
        return;
    bus_.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
}

void Notifier::show(const QString& sender, const QString& text) {
    if (!bus_.isConnected())
        return;
    // Overwrites a body not yet sent, so only the newest survives. Cutting here, before bodyOf()
    // escapes, means an entity such as "&lt;" is never cut in half.
    slots_[sender].waiting = text.left(kBodyLength);
    if (!capabilitiesKnown_) {
        if (!beforeCapabilities_.contains(sender))
            beforeCapabilities_.append(sender);
        askCapabilities();
        return;
    }
    dispatch(sender);
}

void Notifier::askCapabilities() {
    // One request serves everyone: senders who arrive before its reply are already in
    // beforeCapabilities_.
    if (askingCapabilities_)
        return;
    askingCapabilities_ = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                             QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        askingCapabilities_ = false;
        const QDBusPendingReply<QStringList> reply = *w;
        // Emptied on both outcomes, so a failed request leaves no stale senders for the next one.
        const QStringList senders = std::exchange(beforeCapabilities_, {});
        if (reply.isError()) {
            // No service: what waited is dropped; a later line asks again.
            for (auto it = slots_.begin(); it != slots_.end();) {
                it->waiting.reset();
                // A slot with an id is kept, since a later line can still replace that
                // notification; one with a call in flight is kept for its reply.
                if (it->id == 0 && !it->inFlight)
                    it = slots_.erase(it);
                else
                    ++it;
            }
            return;
        }
        capabilitiesKnown_ = true;
        markup_ = reply.value().contains(QStringLiteral("body-markup"));
        for (const QString& sender : senders)
            dispatch(sender);
    });
}

void Notifier::dispatch(const QString& sender) {
    const auto found = slots_.find(sender);
    // While a call is in flight the body stays in the slot; the reply handler calls dispatch()
    // again and picks it up.
    if (found == slots_.end() || found->inFlight || !found->waiting)
        return;
    Slot& slot = *found;
    const QString body = bodyOf(*slot.waiting);
    // Cleared before the call, so anything found here when the reply arrives is a newer line.
    slot.waiting.reset();
    slot.inFlight = true;

    QVariantMap hints;
    if (!desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // A theme name wins; the picture is sent only when there is none.
    if (appIcon.isEmpty() && !iconImage.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageHint(iconImage)));
    // The desktop's sound theme plays it; the desk holds no sound of its own.
    if (sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The id must travel as an unsigned integer, which fromValue keeps; 0 opens a new
    // notification. The final -1 leaves the display time to the service.
    call.setArguments({QString::fromUtf8(texts::kNotifyAppName), QVariant::fromValue(slot.id),
                       appIcon, NickAsTitle(sender), body,
                       QStringList{kDefaultAction, QString::fromUtf8(texts::kNotifyShowWindow)},
                       hints, -1});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                // Looked up again by name, because the hash may have moved its entries since the
                // call was sent.
                const auto it = slots_.find(sender);
                if (it == slots_.end())
                    return;
                it->inFlight = false;
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    // The failed call is not repeated and the waiting body goes too; the next
                    // show() for this sender starts afresh.
                    it->waiting.reset();
                    return;
                }
                it->id = reply.value();
                // A line that came meanwhile replaces the one just shown.
                dispatch(sender);
            });
}

QString Notifier::bodyOf(const QString& text) const {
    QString body = text;
    // Pairs go first, so "\r\n" becomes one line break and not two.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (markup_) {
        // The ampersand must go first: "a<b" becomes "a&lt;b", whose "&" a later pass would turn
        // into "&amp;lt;".
        body.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
            .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
            .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    }
    return body;
}

void Notifier::actionInvoked(uint id, const QString& action) {
    // An id of 0 would match slots that have no notification yet.
    if (action != kDefaultAction || id == 0)
        return;
    for (const Slot& slot : std::as_const(slots_)) {
        // The service signals other programs' notifications too, so only an id held in a slot
        // counts.
        if (slot.id == id) {
            if (activated)
                activated();
            // Leaves the loop right after the callback, so it does no harm if the callback changes
            // the slots.
            return;
        }
    }
}

} // namespace murmelo::desk
