/*
 * Checks the wrapper that runs an asynchronous operation and passes its failure to a handler or,
 * without one, to a fallback. The main test is a table that counts calls to both and compares the
 * error text; further ones cover the identity of the exception, a handler that itself throws, and
 * the building of store and mail links.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lib/utils/SafeOperations.h"

using namespace Orvel::UI;
using Rivulo::Platform::Task;

namespace {

Task<void> Succeeds() { co_return; }

// Throws from inside the catch block because throw_with_nested attaches the exception being
// handled at that moment. The co_return is never reached, but it makes the function a coroutine,
// so the failure travels in the task instead of leaving the call.
Task<void> FailsWithInner() {
    try {
        throw std::runtime_error("inner");
    } catch (...) {
        std::throw_with_nested(std::runtime_error("outer"));
    }
    co_return;
}

}  // namespace

TEST(SafeOperationsTest, FailuresGoToTheHandlerOrTheFallback) {
    struct Case {
        UnsafeOperationAsync operation;
        bool handler;
        int handled;
        int fallen;
        std::string text;
    };
    // The two lambdas contain no co_return and so are not coroutines: they throw during the call,
    // before a task exists. The wrapper must catch that too, as well as a thrown value that is no
    // std::exception and an operation that is empty.
    const std::vector<Case> cases = {
        {Succeeds, true, 0, 0, ""},
        {Succeeds, false, 0, 0, ""},
        {FailsWithInner, true, 1, 0, "outer inner"},
        {FailsWithInner, false, 0, 1, "outer inner"},
        {[]() -> Task<void> { throw std::logic_error("at once"); }, false, 0, 1, "at once"},
        {[]() -> Task<void> { throw 42; }, false, 0, 1, "Unknown error"},
        {nullptr, true, 1, 0, "No operation"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        int handled = 0;
        int fallen = 0;
        std::string text;
        OnError handler;
        // Without a handler in the case, the function object stays empty, and that is what selects
        // the fallback.
        if (c.handler) {
            handler = [&](std::exception_ptr e) {
                ++handled;
                text = ErrorText(e);
            };
        }
        OnError fallback = [&](std::exception_ptr e) {
            ++fallen;
            text = ErrorText(e);
        };
        EXPECT_NO_THROW(DoSafelyAsync(c.operation, handler, fallback).Get()) << i;
        EXPECT_EQ(handled, c.handled) << i;
        EXPECT_EQ(fallen, c.fallen) << i;
        EXPECT_EQ(text, c.text) << i;
    }
}

TEST(SafeOperationsTest, TheHandlerGetsTheVeryExceptionAndItsFailureReachesTheCaller) {
    auto original = std::make_exception_ptr(std::runtime_error("x"));
    std::exception_ptr seen;
    DoSafelyAsync([&]() -> Task<void> { std::rethrow_exception(original); }, [&](std::exception_ptr e) { seen = e; },
                  {})
        .Get();
    // Equal exception_ptr values refer to the same exception object, so a copied or rewrapped one
    // would fail here.
    EXPECT_EQ(seen, original);

    auto task = DoSafelyAsync(FailsWithInner, [](std::exception_ptr) { throw std::runtime_error("handler"); }, {});
    EXPECT_THROW(task.Get(), std::runtime_error);
}

TEST(SafeOperationsTest, Uris) {
    // Encoding works on UTF-8 bytes: é is the two bytes C3 A9 and becomes %C3%A9. Letters, digits
    // and ~ _ . - stay as they are.
    EXPECT_EQ(PercentEncode("a b&c=d/é~_.-"), "a%20b%26c%3Dd%2F%C3%A9~_.-");
    EXPECT_EQ(StoreReviewUri("rivulo"), "ms-windows-store:REVIEW?PFN=rivulo");
    EXPECT_EQ(ProblemReportMailUri("help@example.org", "Problem report", "Hello & bye\n"),
              "mailto:help@example.org?subject=Problem%20report&body=Hello%20%26%20bye%0A");
    EXPECT_EQ(PublisherSearchUri("Orvel & Co"), "ms-windows-store://publisher/?name=Orvel%20%26%20Co");
    EXPECT_EQ(StoreSearchUri("a?b#c"), "ms-windows-store:Search?query=a%3Fb%23c");
}
