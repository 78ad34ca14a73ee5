// The local history: every line the transcript shows, appended as one entry to a UTF-8
// file of its day in the user's data folder.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <utility>

namespace murmelo::desk {

class History {
public:
    using Clock = std::function<QDateTime()>;

    // $XDG_DATA_HOME/murmelo/history, or ~/.local/share/murmelo/history.
    static QString DefaultFolder();

    explicit History(QString folder = DefaultFolder(), Clock clock = {});

    void setClock(Clock clock) { clock_ = std::move(clock); }

    const QString& folder() const { return folder_; }
    // The file of a day: YYYY-MM-DD.txt in the folder.
    QString fileOf(const QDate& day) const;
    QString todaysFile() const { return fileOf(now().date()); }

    // One entry: the time, the server, a mark for private lines, the nick and the text,
    // with every line break shown as "↵" and every other control character as its
    // picture ("␀", "␛", "␇", ...). Written through to the file at once; a write cut short
    // is taken back, so the file always ends with a whole line. After a failure to write,
    // nothing more is tried until the next start.
    void append(const QString& server, const QString& nick, bool isPrivate, const QString& text);
    bool stopped() const { return stopped_; }

    // What opening the history shows: today's file; with nothing written today, the folder
    // (made for the purpose), so the earlier days are at hand; when it cannot be made, the
    // nearest folder above it that exists, where what stands in the way can be seen.
    QString toOpen() const;

    // What append writes, without its line end.
    static QString Entry(const QTime& time, const QString& server, const QString& nick,
                         bool isPrivate, const QString& text);

private:
    QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }
    bool openFor(const QDate& day);
    void stop();

    QString folder_;
    Clock clock_;
    QFile file_;
    QDate day_;
    bool lineOpen_ = false; // the file ends in the middle of a line
    bool stopped_ = false;
};

} // namespace murmelo::desk
