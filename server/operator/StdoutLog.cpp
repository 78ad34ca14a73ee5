#include "StdoutLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmelo::hub {
namespace {

// Once this much of the buffer is out, the rest moves to its front.
constexpr qsizetype kCompactAt = 64 * 1024;

} // namespace

StdoutLog::StdoutLog(DropNotice notice, QObject* parent)
    : StdoutLog(STDOUT_FILENO, kDefaultBound, std::move(notice), parent) {}

StdoutLog::StdoutLog(int fd, qsizetype bound, DropNotice notice, QObject* parent)
    : QObject(parent), bound_(bound), notice_(std::move(notice)) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        broken_ = true;
        return;
    }
    // A pipe or a terminal opened anew is a description of our own; the shell's terminal or
    // a pipe shared with standard error keeps its blocking mode. A file never blocks.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        fd_ = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    if (fd_ < 0) {
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            broken_ = true;
            return;
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        if (!S_ISREG(st.st_mode) && flags >= 0 && (flags & O_NONBLOCK) == 0 &&
            ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0)
            restoreFlags_ = flags;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, &StdoutLog::writeOut);
}

StdoutLog::~StdoutLog() {
    if (fd_ < 0)
        return;
    // What the output takes at once; the program does not wait for a reader at its end.
    if (!broken_ && pendingBytes() > 0)
        writeOut();
    if (restoreFlags_ >= 0)
        ::fcntl(fd_, F_SETFL, restoreFlags_);
    ::close(fd_);
}

void StdoutLog::append(const QByteArray& line) {
    if (broken_ || line.isEmpty())
        return;
    if (pendingBytes() + line.size() > bound_) {
        ++dropped_;
        return;
    }
    const bool idle = pendingBytes() == 0;
    pending_.append(line);
    if (idle)
        writeOut();
}

void StdoutLog::writeOut() {
    for (;;) {
        while (offset_ < pending_.size()) {
            const ssize_t n = ::write(fd_, pending_.constData() + offset_,
                                      static_cast<std::size_t>(pending_.size() - offset_));
            if (n > 0) {
                offset_ += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (offset_ >= kCompactAt) {
                    pending_.remove(0, offset_);
                    offset_ = 0;
                }
                notifier_->setEnabled(true);
                return;
            }
            // The reader has gone for good (a closed pipe): nothing more goes out.
            broken_ = true;
            pending_.clear();
            offset_ = 0;
            notifier_->setEnabled(false);
            return;
        }
        pending_.clear();
        offset_ = 0;
        if (dropped_ == 0 || !notice_)
            break;
        pending_ = notice_(dropped_);
        dropped_ = 0;
    }
    notifier_->setEnabled(false);
}

} // namespace murmelo::hub
