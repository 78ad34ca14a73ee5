#include "Unread.h"

#include "DeskTexts.h"
#include "Notifier.h"

namespace murmelo::desk {

namespace {

// Russian agrees the adjective with the number: 1, 21, 101 "новое", every other "новых".
const char* NewWord(std::int64_t count) {
    return count % 10 == 1 && count % 100 != 11 ? texts::kUnreadOne : texts::kUnreadMany;
}

} // namespace

void UnreadLines::add(const QString& sender, bool isPrivate, bool standsOut) {
    if (count_ < INT64_MAX)
        ++count_;
    standsOut_ = standsOut_ || standsOut;
    const QString name = NickAsTitle(sender);
    if (isPrivate && !private_.contains(name)) {
        public_.removeOne(name);
        if (private_.size() < kNamed)
            private_.append(name);
        else
            more_ = true;
    } else if (!isPrivate && !private_.contains(name) && !public_.contains(name)) {
        if (private_.size() + public_.size() < kNamed)
            public_.append(name);
        else
            more_ = true;
    }
    if (changed)
        changed();
}

void UnreadLines::clear() {
    if (count_ == 0)
        return;
    count_ = 0;
    standsOut_ = false;
    private_.clear();
    public_.clear();
    more_ = false;
    if (changed)
        changed();
}

UnreadLines::Mark UnreadLines::mark() const {
    if (count_ == 0)
        return Mark::None;
    return standsOut_ ? Mark::StandsOut : Mark::Ordinary;
}

QString UnreadLines::summary() const {
    if (count_ == 0)
        return {};
    QStringList names;
    for (const QString& name : private_)
        names.append(name + QString::fromUtf8(texts::kUnreadPrivate));
    for (const QString& name : public_)
        if (names.size() < kNamed)
            names.append(name);
    if (more_ || private_.size() + public_.size() > kNamed)
        names.append(QStringLiteral("…"));
    return QString::number(count_) + QString::fromUtf8(NewWord(count_)) +
           names.join(QStringLiteral(", "));
}

} // namespace murmelo::desk
