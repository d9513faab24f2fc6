/*
 * Checks how SharedObject carries messages from another thread to its listeners on the UI thread,
 * with a dispatcher that the test drains by hand. Listeners run only in Drain, after the sending
 * thread is joined, so the results need no lock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "ads/webads/SharedObject.h"
#include "tests/support/PumpedDispatcher.h"

namespace {

using Jorn::UI::UWP::Component::Communication::MessageArgs;
using Jorn::UI::UWP::Component::Communication::MessageQueue;
using Jorn::UI::UWP::Component::Communication::SharedObject;

TEST(SharedObjectThreadedTest, AFloodFromAnotherThreadArrivesBoundedOnTheUiThread) {
    auto ui = std::make_shared<Rivulo::Testing::PumpedDispatcher>();
    auto object = std::make_shared<SharedObject>(ui);
    std::vector<MessageArgs> heard;
    bool offThread = false;
    object->BannerMessage.Add([&](SharedObject&, const MessageArgs& args) {
        offThread = offThread || !ui->IsCurrent();
        heard.push_back(args);
    });

    std::thread page([&] {
        for (int i = 0; i < 10000; ++i) {
            object->send("Debug", std::to_string(i));
        }
    });
    page.join();
    ui->Drain();

    EXPECT_FALSE(offThread);
    ASSERT_FALSE(heard.empty());
    EXPECT_LE(heard.size(), MessageQueue::MaxWaiting);
    // Each of the 10000 sends is either heard or counted as dropped. Nothing is drained while the
    // thread runs, so the queue must overflow.
    EXPECT_EQ(heard.size() + object->Dropped(), 10000u);
    EXPECT_EQ(heard.front().Param, "0");  // the first ones are kept, in order
    // Parameters without a gap show that the overflow cost the later messages.
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].Param, std::to_string(i));
    }

    // Once drained it takes messages again.
    object->send("OnLoad", "Done");
    ui->Drain();
    EXPECT_EQ(heard.back().Message, "OnLoad");
}

TEST(SharedObjectThreadedTest, AMessageAfterTheObjectIsGoneIsDropped) {
    auto ui = std::make_shared<Rivulo::Testing::PumpedDispatcher>();
    int heard = 0;
    {
        auto object = std::make_shared<SharedObject>(ui);
        object->BannerMessage.Add([&](SharedObject&, const MessageArgs&) { ++heard; });
        std::thread page([&] { object->send("OnLoad", "Done"); });
        // The send is complete when the object dies at the end of this block, so Drain meets a
        // message whose object is gone.
        page.join();
    }
    ui->Drain();
    EXPECT_EQ(heard, 0);
}

}  // namespace
