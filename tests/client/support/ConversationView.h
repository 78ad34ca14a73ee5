// What the desk's tests read of a conversation: the transcript as (text, nick, kind) and the
// directory as "text/colour", in UTF-8 for readable failures, and a comparison of
// transcripts in which a line may end in any arrival or departure phrase.
#pragma once

#include "Conversation.h"
#include "DeskTexts.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::desk::testing {

struct LineView {
    std::string text;
    std::string nick;
    int kind;
    bool operator==(const LineView&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LineView& l) {
    return os << "{" << l.text << " | " << l.nick << " | " << l.kind << "}";
}

inline std::vector<LineView> Lines(const Conversation& c) {
    std::vector<LineView> out;
    const Transcript& t = c.transcript;
    for (int i = 0; i < t.count(); ++i) {
        const ChatEntry& e = t.at(i);
        out.push_back({platform::FromCp1251(e.Text).toStdString(),
                       e.Line && e.Line->User
                           ? platform::FromCp1251(e.Line->User->Nick).toStdString()
                           : std::string("<none>"),
                       e.Line ? e.Line->Kind : -1});
    }
    return out;
}

inline std::vector<std::string> Users(const Conversation& c) {
    std::vector<std::string> out;
    const DirectoryModel& d = c.directory;
    for (int i = 0; i < d.count(); ++i)
        out.push_back(platform::FromCp1251(d.at(i).Text).toStdString() + "/" +
                      std::to_string(d.at(i).User->Color));
    return out;
}

// An expected text ending in one of these stands for "followed by any arrival / departure
// phrase".
inline constexpr std::string_view kArrival = "{arrival}";
inline constexpr std::string_view kDeparture = "{departure}";

inline bool EndsWithPhrase(const std::string& text, const std::string& head, bool arrival) {
    if (text.rfind(head, 0) != 0)
        return false;
    const std::string tail = text.substr(head.size());
    const auto phrases = arrival ? std::span<const std::string_view>(texts::kArrivalPhrases)
                                 : std::span<const std::string_view>(texts::kDeparturePhrases);
    for (const std::string_view p : phrases)
        if (tail == platform::FromCp1251(p).toStdString())
            return true;
    return false;
}

inline void ExpectLines(const std::vector<LineView>& actual,
                        const std::vector<LineView>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const LineView& e = expected[i];
        const LineView& a = actual[i];
        const std::string& t = e.text;
        if (t.ends_with(kArrival) || t.ends_with(kDeparture)) {
            const bool arrival = t.ends_with(kArrival);
            const std::size_t token = (arrival ? kArrival : kDeparture).size();
            EXPECT_TRUE(EndsWithPhrase(a.text, t.substr(0, t.size() - token), arrival)) << a;
            EXPECT_EQ(a.nick, e.nick);
            EXPECT_EQ(a.kind, e.kind);
        } else {
            EXPECT_EQ(a, e);
        }
    }
}

} // namespace murmelo::desk::testing
