/*
 * Moves a manual clock to pin down what a token is bound to and how long it verifies. Tokens are
 * issued for a node, time advances, and they are checked again. Secrets rotate every five minutes
 * by default, and a token survives one rotation but not the second, so its life depends on where
 * in a period it was issued.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/dht/TokenManager.h"
#include "engine/dht/tests/DhtTestSupport.h"
#include "engine/metainfo/Exceptions.h"

using namespace std::chrono_literals;
using namespace DhtTest;
using Rivulo::Platform::ManualClock;
using Zelvano::Client::EndPoint;
using Zelvano::Dht::Node;
using Zelvano::Dht::TokenManager;

namespace {

class TokenManagerTest : public ::testing::Test {
protected:
    // Declared before the manager and the node, which are constructed with it.
    ManualClock clock;
    TokenManager tokens{clock};
    Node node{IdOf(1), EndPoint("192.0.2.1", 6881), clock};
};

}  // namespace

TEST_F(TokenManagerTest, ATokenIsBoundToTheAddressAndPort) {
    const auto token = tokens.GenerateToken(node);
    EXPECT_EQ(token.Span().size(), 20u);
    EXPECT_TRUE(tokens.VerifyToken(node, token));
    // The id plays no part; address and port do.
    EXPECT_TRUE(tokens.VerifyToken(Node(IdOf(2), EndPoint("192.0.2.1", 6881), clock), token));
    EXPECT_FALSE(tokens.VerifyToken(Node(IdOf(1), EndPoint("192.0.2.1", 6882), clock), token));
    EXPECT_FALSE(tokens.VerifyToken(Node(IdOf(1), EndPoint("192.0.2.2", 6881), clock), token));
    // Nor does a prefix or an extension of it verify.
    const auto bytes = token.Span();
    // 19 of the 20 bytes, and below all 20 with a zero added: the length must match too.
    EXPECT_FALSE(tokens.VerifyToken(node, Zelvano::BEncoding::BEncodedString(bytes.subspan(0, 19))));
    Bytes longer(bytes.begin(), bytes.end());
    longer.push_back(0);
    EXPECT_FALSE(tokens.VerifyToken(node, Zelvano::BEncoding::BEncodedString(longer)));
    // Another manager's secrets give other tokens.
    TokenManager other(clock);
    EXPECT_FALSE(other.VerifyToken(node, token));
    // Within one period the same token is handed out again.
    clock.Advance(4min);
    EXPECT_EQ(tokens.GenerateToken(node), token);
}

TEST_F(TokenManagerTest, ATokenLivesOneToTwoPeriods) {
    struct Case {
        const char* name;
        std::chrono::seconds issuedAt;  // after construction
        std::chrono::seconds checkedAt;
        bool valid;
    };
    const Case cases[] = {
        {"issued at once, checked at 5:00", 0s, 5min, true},
        {"issued at once, checked at 5:01", 0s, 5min + 1s, true},
        {"issued at once, checked at 10:00", 0s, 10min, true},
        {"issued at once, checked at 10:01", 0s, 10min + 1s, false},
        {"issued just before a rotation, checked after it", 4min + 59s, 5min + 2s, true},
        {"issued just before a rotation, checked before the next", 4min + 59s, 10min, true},
        {"issued just before a rotation, checked after the next", 4min + 59s, 10min + 1s, false},
        {"issued just after a rotation, checked 9:58 later", 5min + 1s, 14min + 59s, true},
        {"issued just after a rotation, checked after the second", 5min + 1s, 15min + 1s, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own clock and manager, hiding the fixture's, so every rotation grid
        // starts at 0:00.
        ManualClock clock;
        TokenManager tokens(clock);
        Node node(IdOf(1), EndPoint("192.0.2.1", 6881), clock);
        clock.Advance(c.issuedAt);
        const auto token = tokens.GenerateToken(node);
        // Both times count from construction, so the step is their difference: issued at 4:59 and
        // checked at 5:02 advances 3 seconds.
        clock.Advance(c.checkedAt - c.issuedAt);
        EXPECT_EQ(tokens.VerifyToken(node, token), c.valid) << c.name;
    }
}

TEST_F(TokenManagerTest, PeriodsPassWhetherOrNotTokensAreAskedFor) {
    const auto token = tokens.GenerateToken(node);
    // Half an hour with no call at all: the token is long expired.
    const auto start = clock.WallNow();
    // The extra second matters: a token still verifies exactly at its second mark, as 10:00
    // against 10:01 in the cases above shows.
    clock.Advance(30min + 1s);
    EXPECT_FALSE(tokens.VerifyToken(node, token));
    // Rotations stay on the five-minute grid.
    EXPECT_EQ(tokens.LastSecretGeneration(), start + 30min);

    const auto fresh = tokens.GenerateToken(node);
    // Issued at 30:01, now 37:01: the rotation at 35:00 made its secret the previous one, which
    // still verifies while new tokens use another.
    clock.Advance(7min);
    EXPECT_TRUE(tokens.VerifyToken(node, fresh));
    EXPECT_NE(tokens.GenerateToken(node), fresh);
    // Now 40:02, past the second rotation at 40:00.
    clock.Advance(3min + 1s);
    EXPECT_FALSE(tokens.VerifyToken(node, fresh));
}

TEST_F(TokenManagerTest, AShorterPeriodApplies) {
    tokens.SetTimeout(1min);
    const auto token = tokens.GenerateToken(node);
    // Two one-minute periods have passed; with five-minute ones the token would still verify.
    clock.Advance(2min + 1s);
    EXPECT_FALSE(tokens.VerifyToken(node, token));
    EXPECT_THROW(tokens.SetTimeout(0s), Zelvano::ArgumentOutOfRangeException);
    EXPECT_EQ(tokens.Timeout(), std::chrono::minutes(1));
}
