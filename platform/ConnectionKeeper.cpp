#include "ConnectionKeeper.h"

#include <QTimer>

#include <algorithm>

namespace murmelo::platform {

ConnectionKeeper::Dispatch::~Dispatch() {
    if (--keeper_.depth_ == 0 && keeper_.deferred_) {
        keeper_.deferred_ = false;
        keeper_.schedulePurge();
    }
}

void ConnectionKeeper::add(std::shared_ptr<Connection> connection) {
    listed_.push_back(std::move(connection));
}

void ConnectionKeeper::schedulePurge() {
    if (queued_)
        return;
    queued_ = true;
    QTimer::singleShot(0, this, &ConnectionKeeper::purge);
}

void ConnectionKeeper::purge() {
    queued_ = false;
    if (depth_ > 0) {
        // A nested event loop inside one of the events: a walk may still be running. The
        // outermost event asks again as it ends.
        deferred_ = true;
        return;
    }
    const std::size_t left = std::erase_if(listed_, [](const auto& c) { return !c->isOpen(); });
    if (purged)
        purged(left);
}

} // namespace murmelo::platform
