// The copy of the log on standard output. A reader that stalls (a full pipe, a journal
// that lags) must never stop the hub: lines wait in a bounded buffer and go out as the
// output takes them; what does not fit is dropped and counted, and one line says how many
// once the output has caught up.
#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace murmelo::hub {

class StdoutLog final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultBound = 1024 * 1024;
    // Makes the line that reports `dropped` lost lines, its end included.
    using DropNotice = std::function<QByteArray(qint64 dropped)>;

    // Writes to a descriptor of its own for `fd`, so that nothing else that shares it is
    // made non-blocking.
    StdoutLog(int fd, qsizetype bound, DropNotice notice, QObject* parent = nullptr);
    explicit StdoutLog(DropNotice notice, QObject* parent = nullptr);
    ~StdoutLog() override;

    // One whole line, its end included; dropped whole when the buffer has no room for it.
    void append(const QByteArray& line);
    qsizetype pendingBytes() const { return pending_.size() - offset_; }
    qint64 droppedLines() const { return dropped_; }

private:
    void writeOut();

    int fd_ = -1;
    int restoreFlags_ = -1; // the shared descriptor's flags, when it had to be made non-blocking
    qsizetype bound_;
    DropNotice notice_;
    QByteArray pending_;
    qsizetype offset_ = 0; // what of pending_ is already out
    qint64 dropped_ = 0;
    bool broken_ = false;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace murmelo::hub
