#include "History.h"

#include "DeskTexts.h"

#include <QDir>

namespace murmelo::desk {

namespace {

// One entry stays one line whatever the text holds.
QString OneLine(QString text) {
    const QString mark = QStringLiteral("\u21B5");
    return text.replace(QStringLiteral("\r\n"), mark)
        .replace(QLatin1Char('\r'), mark)
        .replace(QLatin1Char('\n'), mark);
}

} // namespace

QString History::DefaultFolder() {
    // A relative value is no data folder: the base directory rules say to ignore it.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(base).filePath(QStringLiteral("murmelo/history"));
}

History::History(QString folder, Clock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {}

QString History::fileOf(const QDate& day) const {
    return QDir(folder_).filePath(day.toString(QStringLiteral("yyyy-MM-dd")) +
                                  QStringLiteral(".txt"));
}

QString History::Entry(const QTime& time, const QString& server, const QString& nick,
                       bool isPrivate, const QString& text) {
    QString entry = time.toString(QStringLiteral("HH:mm:ss"));
    entry += QLatin1Char(' ');
    entry += server;
    entry += QLatin1Char(' ');
    if (isPrivate) {
        entry += QString::fromUtf8(texts::kHistoryPrivate);
        entry += QLatin1Char(' ');
    }
    entry += OneLine(nick);
    entry += QStringLiteral(": ");
    entry += OneLine(text);
    return entry;
}

void History::append(const QString& server, const QString& nick, bool isPrivate,
                     const QString& text) {
    if (stopped_)
        return;
    const QDateTime at = now();
    if ((!file_.isOpen() || at.date() != day_) && !openFor(at.date()))
        return;
    const QByteArray line = Entry(at.time(), server, nick, isPrivate, text).toUtf8() + '\n';
    if (file_.write(line) != line.size() || !file_.flush())
        stop();
}

bool History::openFor(const QDate& day) {
    file_.close();
    day_ = day;
    if (!QDir().mkpath(folder_)) {
        stop();
        return false;
    }
    file_.setFileName(fileOf(day));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        stop();
        return false;
    }
    return true;
}

void History::stop() {
    stopped_ = true;
    file_.close();
}

} // namespace murmelo::desk
