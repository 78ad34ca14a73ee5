// The window's part of a conversation, for the conversation's tests and the desk's fuzz
// target: a close clears the conversation as the window's reset does, and what else the
// conversation asks of the window is counted.
#pragma once

#include "Conversation.h"

#include <functional>

namespace murmelo::desk::fakes {

class FakeHost final : public ConversationHost {
public:
    bool socketActive() const override { return active; }
    void closeSocket() override {
        if (!active)
            return;
        active = false;
        ++closes;
        if (conversation)
            conversation->Clear();
    }
    void privateDeclined() override { ++declines; }
    void userRemoved() override { ++removals; }
    // The last choice, unless `choose` says otherwise.
    int randomBelow(int n) override { return choose ? choose(n) : n - 1; }

    // Cleared on a close.
    Conversation* conversation = nullptr;
    bool active = true;
    int closes = 0;
    int declines = 0;
    int removals = 0;
    std::function<int(int)> choose;
};

} // namespace murmelo::desk::fakes
