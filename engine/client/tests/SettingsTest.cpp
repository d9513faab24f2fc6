/*
 * Pins down the defaults, constructors, setters, equality, hash and cloning of the engine-wide and
 * the per-torrent settings. The two types treat input differently: the engine setters tried here
 * store what they are given, while several torrent setters throw ArgumentOutOfRangeException and
 * keep the old value. Equality and hash look at only some of the fields, so two settings can be
 * equal and still differ. Each test builds its own objects and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/core/EngineSettings.h"
#include "engine/client/TorrentSettings.h"
#include "engine/metainfo/Exceptions.h"

using namespace std::chrono_literals;
using Zelvano::ArgumentOutOfRangeException;
using Zelvano::EncryptionTypes;
using Zelvano::Client::EndPoint;
using Zelvano::Client::EngineSettings;
using Zelvano::Client::TorrentSettings;

TEST(EngineSettings, Defaults) {
    EngineSettings s;
    EXPECT_EQ(s.ListenPort(), 52138);
    EXPECT_EQ(s.GlobalMaxConnections(), 150);
    EXPECT_EQ(s.GlobalMaxHalfOpenConnections(), 5);
    EXPECT_EQ(s.MaxOpenFiles(), 15);
    EXPECT_EQ(s.MaxActiveTorrents(), 8);
    EXPECT_EQ(s.AllowedEncryption(), EncryptionTypes::All);
    EXPECT_TRUE(s.DontUseWwan());
    EXPECT_FALSE(s.HaveSupressionEnabled());
    EXPECT_FALSE(s.PreferEncryption());
    EXPECT_FALSE(s.CheckHashAfterCompletion());
    EXPECT_EQ(s.GlobalMaxDownloadSpeed(), 0);
    EXPECT_EQ(s.GlobalMaxUploadSpeed(), 0);
    EXPECT_EQ(s.MaxReadRate(), 0);
    EXPECT_EQ(s.MaxWriteRate(), 0);
    EXPECT_FALSE(s.ReportedAddress().has_value());
    EXPECT_FALSE(s.UserAgent().has_value());
    // The flag follows from the connection limit: 150 gives false here, and the next test sets the
    // limit to 0 to get true.
    EXPECT_FALSE(s.UnlimitedGlobalMaxConnections());
}

TEST(EngineSettings, ConstructorsAndUncheckedSetters) {
    EngineSettings app(std::filesystem::path("/data"), 6881);
    EXPECT_EQ(app.ListenPort(), 6881);
    EXPECT_EQ(app.GlobalMaxConnections(), 150);
    // The numbers all differ, so two swapped constructor parameters would show up in the getters
    // below.
    EngineSettings full(std::nullopt, 1, 2, 3, 4, 5, EncryptionTypes::RC4Full, 9);
    EXPECT_EQ(full.GlobalMaxConnections(), 2);
    EXPECT_EQ(full.GlobalMaxHalfOpenConnections(), 3);
    EXPECT_EQ(full.GlobalMaxDownloadSpeed(), 4);
    EXPECT_EQ(full.GlobalMaxUploadSpeed(), 5);
    EXPECT_EQ(full.AllowedEncryption(), EncryptionTypes::RC4Full);
    EXPECT_EQ(full.MaxActiveTorrents(), 9);
    full.SetGlobalMaxConnections(0);
    EXPECT_TRUE(full.UnlimitedGlobalMaxConnections());
    full.SetListenPort(-7);  // stored as given
    EXPECT_EQ(full.ListenPort(), -7);
    full.SetSavePath("/somewhere");
    EXPECT_EQ(full.SavePath(), "");
    full.SetUserAgent("Rivulo/1.0");
    full.SetReportedAddress(EndPoint("10.0.0.1", 6881));
    EXPECT_EQ(*full.UserAgent(), "Rivulo/1.0");
    EXPECT_EQ(full.ReportedAddress()->ToString(), "10.0.0.1:6881");
}

TEST(EngineSettings, CloneCopiesEveryField) {
    EngineSettings s(std::filesystem::path("/data"), 1000);
    s.SetUserAgent("agent");
    s.SetMaxWriteRate(77);
    s.SetDontUseWwan(false);
    s.SetReportedAddress(EndPoint("::1", 1));
    EngineSettings c = s.Clone();
    EXPECT_EQ(c.ListenPort(), 1000);
    EXPECT_EQ(*c.UserAgent(), "agent");
    EXPECT_EQ(c.MaxWriteRate(), 77);
    EXPECT_FALSE(c.DontUseWwan());
    EXPECT_EQ(c.ReportedAddress()->HostName(), "::1");
    EXPECT_TRUE(c.Equals(s));
    // The clone must hold its own copy of the string, so a later change to the source does not
    // reach it.
    s.SetUserAgent("changed");
    EXPECT_EQ(*c.UserAgent(), "agent");
}

TEST(EngineSettings, EqualityAndHash) {
    EngineSettings a;
    EngineSettings b;
    b.SetMaxActiveTorrents(1);  // not compared
    b.SetUserAgent("x");
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    // The hash is a plain sum, here 52300. The default of 8 active torrents is not a term, which
    // matches Equals ignoring that field; a field added to the hash has to be compared as well, or
    // equal settings would hash differently.
    EXPECT_EQ(a.GetHashCode(), 52138 + 150 + 5 + 0 + 0 + 7);
    b.SetGlobalMaxUploadSpeed(10);
    EXPECT_FALSE(a.Equals(b));
    // Only the save path differs between these two, so the inequality shows that the path is
    // compared.
    EngineSettings folderA(std::filesystem::path("/a"), 1);
    EngineSettings folderB(std::filesystem::path("/b"), 1);
    EXPECT_FALSE(folderA.Equals(folderB));
    // Port 0x7FFFFFFF plus 1 connection passes the largest int32_t, and the sum has to wrap to the
    // smallest one instead of overflowing as signed arithmetic. The 8 active torrents again add
    // nothing.
    EngineSettings wraps(std::nullopt, 0x7FFFFFFF, 1, 0, 0, 0, EncryptionTypes::None, 8);
    EXPECT_EQ(wraps.GetHashCode(), static_cast<int32_t>(0x80000000u));
}

TEST(TorrentSettings, Defaults) {
    TorrentSettings s;
    EXPECT_EQ(s.UploadSlots(), 4);
    EXPECT_EQ(s.MaxConnections(), 60);
    EXPECT_EQ(s.MaxDownloadSpeed(), 0);
    EXPECT_EQ(s.MaxUploadSpeed(), 0);
    EXPECT_TRUE(s.EnablePeerExchange());
    EXPECT_TRUE(s.UseDht());
    EXPECT_FALSE(s.InitialSeedingEnabled());
    EXPECT_EQ(s.MinimumTimeBetweenReviews(), 30);
    EXPECT_EQ(s.PercentOfMaxRateToSkipReview(), 90);
    EXPECT_EQ(s.TimeToWaitUntilIdle(), std::chrono::minutes(10));
    EXPECT_EQ(s.ConnectionRetentionFactor(), 1024);
    EXPECT_FALSE(s.UnlimitedMaxConnections());
}

TEST(TorrentSettings, ConstructorsStoreUnchecked) {
    // The constructor takes 0 slots although SetUploadSlots refuses it: the range checks sit in
    // the setters alone.
    TorrentSettings zeroSlots(0);
    EXPECT_EQ(zeroSlots.UploadSlots(), 0);
    TorrentSettings full(2, 0, 100, 200, true);
    EXPECT_EQ(full.MaxConnections(), 0);
    EXPECT_TRUE(full.UnlimitedMaxConnections());
    EXPECT_EQ(full.MaxDownloadSpeed(), 100);
    EXPECT_EQ(full.MaxUploadSpeed(), 200);
    EXPECT_TRUE(full.InitialSeedingEnabled());
    // With the fifth argument left out, initial seeding stays off.
    TorrentSettings four(3, 10, 1, 2);
    EXPECT_FALSE(four.InitialSeedingEnabled());
}

TEST(TorrentSettings, CheckedSetters) {
    TorrentSettings s;
    try {
        s.SetUploadSlots(0);
        // Reached only if the setter accepted 0; without it a missing exception would pass
        // unnoticed.
        FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "You must use at least 1 upload slot");
    }
    // The check comes before the store, so a refused value leaves the default of 4 in place.
    EXPECT_EQ(s.UploadSlots(), 4);
    s.SetUploadSlots(1);
    EXPECT_EQ(s.UploadSlots(), 1);

    struct Case {
        int32_t value;
        bool ok;
    };
    // Both ends of the range 0 to 100 are allowed. 101 and -1 are the nearest values outside it,
    // and INT32_MIN covers the far end.
    for (Case c : {Case{0, true}, Case{100, true}, Case{101, false}, Case{-1, false}, Case{INT32_MIN, false}}) {
        // A fresh object for each case, so a refused value can be compared with the default of 90
        // and not with what an earlier case stored.
        TorrentSettings t;
        if (c.ok) {
            t.SetPercentOfMaxRateToSkipReview(c.value);
            EXPECT_EQ(t.PercentOfMaxRateToSkipReview(), c.value);
        } else {
            EXPECT_THROW(t.SetPercentOfMaxRateToSkipReview(c.value), ArgumentOutOfRangeException) << c.value;
            EXPECT_EQ(t.PercentOfMaxRateToSkipReview(), 90);
        }
    }
    EXPECT_THROW(s.SetTimeToWaitUntilIdle(-1s), ArgumentOutOfRangeException);
    // Zero is the smallest wait allowed; only negative durations are refused.
    s.SetTimeToWaitUntilIdle(0s);
    EXPECT_EQ(s.TimeToWaitUntilIdle(), 0s);
    EXPECT_THROW(s.SetConnectionRetentionFactor(-1), ArgumentOutOfRangeException);
    EXPECT_EQ(s.ConnectionRetentionFactor(), 1024);
    s.SetMaxConnections(-5);  // unchecked
    EXPECT_EQ(s.MaxConnections(), -5);
}

TEST(TorrentSettings, EqualityHashAndClone) {
    TorrentSettings a(4, 60, 100, 200, false);
    TorrentSettings b = a.Clone();
    b.SetMinimumTimeBetweenReviews(1);  // not compared
    b.SetEnablePeerExchange(false);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(b.MinimumTimeBetweenReviews(), 1);
    // The hash is the exclusive or of the compared fields: 4 ^ 60 is 56, ^ 200 is 240, ^ 100 is
    // 148. The order of the terms does not matter, so swapping the two speeds would give the same
    // hash.
    EXPECT_EQ(a.GetHashCode(), 4 ^ 60 ^ 200 ^ 100 ^ 0);
    b.SetInitialSeedingEnabled(true);
    EXPECT_FALSE(a.Equals(b));
    // The seeding flag enters as 0 or 1, so turning it on moves the hash from 148 to 149.
    EXPECT_EQ(b.GetHashCode(), 4 ^ 60 ^ 200 ^ 100 ^ 1);
}
