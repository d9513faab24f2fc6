/*
 * Checks the event on a single thread: handlers run in the order they were added, and the token
 * returned by Add takes one out again. It also fixes what happens when a handler changes the list
 * during a raise, and when one throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/utils/Event.h"

using Orvel::Utils::Event;

namespace {
struct Sender {
    int id = 0;
};
}  // namespace

TEST(EventTest, HandlersRunInOrderAndCanBeRemoved) {
    Event<Sender, std::string> event;
    Sender sender{4};
    std::vector<std::string> calls;
    // Joins its own mark, the argument and the sender's id, so raising "x" with id 4 gives "1x4".
    auto first = event.Add([&](Sender& s, const std::string& a) { calls.push_back("1" + a + std::to_string(s.id)); });
    event.Add([&](Sender&, const std::string& a) { calls.push_back("2" + a); });
    event.Raise(sender, "x");
    event.Remove(first);
    event.Remove(first);  // twice: nothing more happens
    event.Raise(sender, "y");
    EXPECT_EQ(calls, (std::vector<std::string>{"1x4", "2x", "2y"}));
}

TEST(EventTest, NoHandlerBuildsNoArguments) {
    Event<Sender, std::string> event;
    Sender sender;
    int built = 0;
    auto make = [&] {
        ++built;
        return std::string("args");
    };
    EXPECT_TRUE(event.Empty());
    // RaiseWith takes a function that builds the arguments and calls it only when a handler is
    // there to receive them.
    event.RaiseWith(sender, make);
    EXPECT_EQ(built, 0);
    auto token = event.Add([](Sender&, const std::string&) {});
    event.RaiseWith(sender, make);
    EXPECT_EQ(built, 1);
    event.Remove(token);
    event.RaiseWith(sender, make);
    EXPECT_EQ(built, 1);
}

TEST(EventTest, RaiseUsesTheListAsItWasAtItsStart) {
    Event<Sender, int> event;
    Sender sender;
    int later = 0;
    // Declared before Add because the handler needs its own token, which is known only once Add
    // has returned.
    Event<Sender, int>::Token self = 0;
    self = event.Add([&](Sender&, const int&) {
        event.Remove(self);
        event.Add([&](Sender&, const int&) { ++later; });
    });
    event.Raise(sender, 1);
    EXPECT_EQ(later, 0);  // added during the raise: not part of it
    event.Raise(sender, 2);
    EXPECT_EQ(later, 1);
}

TEST(EventTest, HandlerFailureReachesTheRaiser) {
    Event<Sender, int> event;
    Sender sender;
    event.Add([](Sender&, const int&) { throw std::runtime_error("handler"); });
    EXPECT_THROW(event.Raise(sender, 1), std::runtime_error);
}
