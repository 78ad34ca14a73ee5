#include "History.h"

#include "DeskTexts.h"

#include <QDir>
#include <QFileInfo>

namespace murmelo::desk {

namespace {

// One entry stays one line whatever the text holds, and nothing in it acts on a terminal
// that shows the file.
QString Visible(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            shown += QChar(0x21B5);
        } else if (c < 0x20) {
            shown += QChar(0x2400 + c); // the Control Pictures block
        } else if (c == 0x7F) {
            shown += QChar(0x2421);
        } else if (c >= 0x80 && c < 0xA0) {
            shown += QChar(0xFFFD); // C1 controls have no pictures
        } else {
            shown += text[i];
        }
    }
    return shown;
}

// A regular file whose last byte is not a line end: an earlier run was cut in mid-line.
bool EndsInMidLine(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return false;
    QFile file(path);
    char last = '\n';
    return file.open(QIODevice::ReadOnly) && file.seek(info.size() - 1) && file.getChar(&last) &&
           last != '\n';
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
    entry += Visible(server);
    entry += QLatin1Char(' ');
    if (isPrivate) {
        entry += QString::fromUtf8(texts::kHistoryPrivate);
        entry += QLatin1Char(' ');
    }
    entry += Visible(nick);
    entry += QStringLiteral(": ");
    entry += Visible(text);
    return entry;
}

void History::append(const QString& server, const QString& nick, bool isPrivate,
                     const QString& text) {
    if (stopped_)
        return;
    const QDateTime at = now();
    if ((!file_.isOpen() || at.date() != day_) && !openFor(at.date()))
        return;
    QByteArray line = Entry(at.time(), server, nick, isPrivate, text).toUtf8() + '\n';
    if (lineOpen_)
        line.prepend('\n');
    // A full disk may take part of the entry; the rest of it would be glued to the next
    // start's first one.
    const qint64 before = file_.size();
    if (file_.write(line) != line.size()) {
        file_.resize(before);
        stop();
        return;
    }
    lineOpen_ = false;
}

QString History::toOpen() const {
    const QString today = todaysFile();
    if (QFileInfo(today).isFile())
        return today;
    if (QDir().mkpath(folder_))
        return folder_;
    QFileInfo nearest(folder_);
    while (!nearest.isDir() && nearest.absolutePath() != nearest.absoluteFilePath())
        nearest.setFile(nearest.absolutePath());
    return nearest.absoluteFilePath();
}

bool History::openFor(const QDate& day) {
    file_.close();
    day_ = day;
    if (!QDir().mkpath(folder_)) {
        stop();
        return false;
    }
    file_.setFileName(fileOf(day));
    lineOpen_ = EndsInMidLine(file_.fileName());
    // Unbuffered: what a failed write left is known and can be taken back, and nothing
    // waits in a buffer to be written later.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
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
