/*
 * Checks that a JumpListHelper collects entries itself and that they reach its JumpListStore only
 * through a save. A helper starts from what the store holds, so a second helper on the same store
 * extends the list. The last test runs add, save and clear against a store without jump lists.
 */
#include <gtest/gtest.h>

#include "lib/ui/controls/JumpListHelper.h"

namespace {

using Orvel::UI::JumpListHelper;
using Orvel::UI::JumpListItem;
using Orvel::UI::JumpListStore;
using Orvel::UI::JumpListSystemGroupKind;

TEST(JumpListHelperTest, AnEntryIsStoredOnlyBySaving) {
    JumpListStore store;
    JumpListHelper helper(store);
    helper.AddJumpListItemAsync("Downloads", "Places", "--page downloads", "Open the downloads", QUrl("qrc:/logo.png"))
        .Get();
    // The add has completed here, yet the store is still empty: the entry waits in the helper
    // until SaveJumpListItemsAsync.
    EXPECT_TRUE(store.Saved().Items.empty());

    helper.SaveJumpListItemsAsync().Get();
    const auto saved = store.Saved();
    ASSERT_EQ(saved.Items.size(), 1u);
    const JumpListItem& item = saved.Items[0];
    EXPECT_EQ(item.DisplayName, "Downloads");
    EXPECT_EQ(item.GroupName, "Places");
    EXPECT_EQ(item.Arguments, "--page downloads");
    EXPECT_EQ(item.Description, "Open the downloads");
    EXPECT_EQ(item.Logo, QUrl("qrc:/logo.png"));

    // A second helper loads the saved list and adds to it.
    JumpListHelper next(store);
    next.AddJumpListItemAsync("Search", "", "--page search", "", QUrl()).Get();
    next.SaveJumpListItemsAsync().Get();
    EXPECT_EQ(store.Saved().Items.size(), 2u);
}

TEST(JumpListHelperTest, ClearRemovesTheEntriesAndTheSystemGroupAndSaves) {
    JumpListStore store;
    // Seeding both an entry and the Recent group shows that clearing resets each of them, and
    // without a separate save call.
    store.Save({{JumpListItem{"a", "A", "", "", QUrl()}}, JumpListSystemGroupKind::Recent});
    JumpListHelper helper(store);
    helper.ClearJumpListAsync().Get();
    EXPECT_TRUE(store.Saved().Items.empty());
    EXPECT_EQ(store.Saved().SystemGroupKind, JumpListSystemGroupKind::None);
}

TEST(JumpListHelperTest, WithoutJumpListsEveryOperationCompletesAtOnceAndChangesNothing) {
    JumpListStore store(false);
    JumpListHelper helper(store);
    // The tasks are kept instead of waited on, so that IsCompleted can show that none was left
    // pending.
    auto add = helper.AddJumpListItemAsync("A", "", "a", "", QUrl());
    auto save = helper.SaveJumpListItemsAsync();
    auto clear = helper.ClearJumpListAsync();
    EXPECT_TRUE(add.IsCompleted());
    EXPECT_TRUE(save.IsCompleted());
    EXPECT_TRUE(clear.IsCompleted());
    EXPECT_TRUE(store.Saved().Items.empty());
}

}  // namespace
