// The lines that came while the window was elsewhere: how many, from whom, and whether one
// of them stands out. Plain state, fed with the lines the transcript shows; the tray icon
// shows it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace murmelo::desk {

class UnreadLines {
public:
    // Senders named in the summary; more are an ellipsis, so that a crowd cannot make it
    // grow without bound.
    static constexpr int kNamed = 5;

    enum class Mark {
        None,
        Ordinary,  // only lines that do not stand out
        StandsOut, // a private line or a mention among them
    };

    // After every change.
    std::function<void()> changed;

    // A line of another participant, its sender's nick as shown; `standsOut` as StandsOut
    // decides.
    void add(const QString& sender, bool isPrivate, bool standsOut);
    // The window has become the active one.
    void clear();

    std::int64_t count() const { return count_; }
    Mark mark() const;
    // "3 новых: Боб (приват), Алла": senders of private lines first, each sender once, in
    // the order of their first line; empty while nothing waits.
    QString summary() const;

private:
    std::int64_t count_ = 0;
    bool standsOut_ = false;
    QStringList private_;
    QStringList public_; // none of them in private_
    bool more_ = false;  // senders beyond the named ones
};

} // namespace murmelo::desk
