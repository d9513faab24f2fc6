/*
 * Checks that the limiter runs at most three content loads at once, skips entries that were passed
 * while waiting, and clears content that is no longer in view. The test thread drives everything
 * through OnUi, since the limiter and its entries live on the UI thread. Loads end only when a
 * test calls Finish, so the number running at each point is known and not a matter of timing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/core/Executor.h"
#include "tests/support/Waits.h"
#include "viewer/ContentLoadLimiter.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/UiThread.h"

using namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Orvel::UI::Viewer::ContentLoadLimiter;
using Rivulo::Platform::TaskCompletionSource;
using Rivulo::Platform::ThreadExecutor;
using Rivulo::Testing::Eventually;

namespace {

// An entry whose loads finish when the test says so.
class SlowEntry final : public ViewerItem, public IFlipItem {
public:
    SlowEntry() : ViewerItem(std::make_shared<FakeItem>()) {}
    Contract::Task<void> GetContent() override {
        ++loads;
        // Each load gets its own completion source, so several loads of one entry can be open and
        // are finished oldest first.
        pending.emplace_back();
        return pending.back().GetTask();
    }
    void ClearContent() override { ++clears; }
    // Needs a load that is still open, as front() on an empty vector is undefined.
    void Finish(bool fail = false) {
        // The source is copied out and removed before it completes, so pending is already up to
        // date if the completion leads to another load.
        auto next = pending.front();
        pending.erase(pending.begin());
        if (fail) {
            next.TrySetException(std::make_exception_ptr(std::runtime_error("broken picture")));
        } else {
            next.TrySetResult();
        }
    }
    int loads = 0;
    int clears = 0;
    std::vector<TaskCompletionSource<void>> pending;
};

class ContentLoadLimiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        limiter = OnUi(ui, [] { return std::make_unique<ContentLoadLimiter>(); });
        for (int i = 0; i < 50; ++i) entries.push_back(OnUi(ui, [] { return std::make_unique<SlowEntry>(); }));
    }
    void TearDown() override {
        OnUi(ui, [&] {
            // The limiter goes before the entries, because it was given plain pointers to them.
            limiter.reset();
            entries.clear();
        });
    }
    // Finishes the oldest running load of entry i, on the UI thread, and lets its continuation run.
    void Finish(std::size_t i, bool fail = false) {
        OnUi(ui, [&] { entries[i]->Finish(fail); });
        // An empty call queues behind the continuation, so when it returns the limiter has dealt
        // with the finished load.
        OnUi(ui, [] {});
    }
    int Running() { return OnUi(ui, [&] { return limiter->Running(); }); }

    ThreadExecutor ui;
    std::unique_ptr<ContentLoadLimiter> limiter;
    std::vector<std::unique_ptr<SlowEntry>> entries;
};

TEST_F(ContentLoadLimiterTest, FlippingFastThroughFiftyPicturesRunsThreeLoadsAndSkipsThePassedOnes) {
    // Each picture comes into view and leaves again at once, the last one stays.
    OnUi(ui, [&] {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            limiter->Prepare(entries[i].get());
            if (i + 1 < entries.size()) limiter->Clear(entries[i].get());
        }
    });
    EXPECT_EQ(Running(), 3);
    // The first three started before they were passed; their loads end with their content cleared.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i]->loads, 1);
        Finish(i);
    }
    // The turns freed above must pass over the 46 cleared entries and reach the last one.
    ASSERT_TRUE(Eventually([&] { return OnUi(ui, [&] { return entries.back()->loads; }) == 1; }));
    OnUi(ui, [&] {
        for (std::size_t i = 3; i + 1 < entries.size(); ++i) {
            EXPECT_EQ(entries[i]->loads, 0) << i;
            // The one clear comes from being passed; no load followed that could add a second.
            EXPECT_EQ(entries[i]->clears, 1) << i;
        }
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i]->clears, 2) << i;  // passed, then the late load
    });
    Finish(entries.size() - 1);
    EXPECT_EQ(Running(), 0);
    EXPECT_EQ(OnUi(ui, [&] { return limiter->PeakRunning(); }), 3);
    EXPECT_EQ(OnUi(ui, [&] { return entries.back()->clears; }), 0);
}

TEST_F(ContentLoadLimiterTest, AFailedLoadIsReportedAndFreesItsTurn) {
    std::vector<QString> errors;
    // Without a context object the lambda runs on the thread that emits, so errors is read back
    // through OnUi.
    QObject::connect(limiter.get(), &ContentLoadLimiter::errorOccurred, [&](const QString& e) { errors.push_back(e); });
    OnUi(ui, [&] {
        for (std::size_t i = 0; i < 4; ++i) limiter->Prepare(entries[i].get());
    });
    EXPECT_EQ(Running(), 3);
    Finish(0, true);
    // The fourth entry can only start if the failed load gave its turn back.
    ASSERT_TRUE(Eventually([&] { return OnUi(ui, [&] { return entries[3]->loads; }) == 1; }));
    EXPECT_EQ(OnUi(ui, [&] { return errors; }), std::vector<QString>{"broken picture"});
    for (std::size_t i : {1, 2, 3}) Finish(i);
    EXPECT_EQ(Running(), 0);

    // Leaving the viewer clears what was loaded.
    OnUi(ui, [&] { limiter->ClearAll(); });
    OnUi(ui, [&] {
        // Entry 0 is cleared as well, although its load failed. Entry 4 was never prepared and
        // must not be touched.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i]->clears, 1) << i;
        EXPECT_EQ(entries[4]->clears, 0);
    });
}

TEST_F(ContentLoadLimiterTest, WithLoadOneFileContentIsLeftAlone) {
    OnUi(ui, [&] {
        // In this mode neither Prepare nor Clear may reach the entry, so both of its counters stay
        // at 0.
        limiter->SetLoadOneFile(true);
        limiter->Prepare(entries[0].get());
        limiter->Clear(entries[0].get());
        limiter->Prepare(limiter.get());  // not an entry at all
        EXPECT_EQ(entries[0]->loads, 0);
        EXPECT_EQ(entries[0]->clears, 0);
        limiter->SetLoadOneFile(false);
        // Repeated with the mode off, so that the object is turned down for not being an entry and
        // not because of the mode.
        limiter->Prepare(limiter.get());
    });
    EXPECT_EQ(Running(), 0);
}

}  // namespace
