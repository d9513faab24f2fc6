/*
 * Pins down the reference counting that the other media objects rely on, using a small class with
 * two interfaces. Each test counts destructor runs through an int it owns, which shows whether a
 * reference was lost or released too often.
 */
#include <gtest/gtest.h>

#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {
namespace {

// Virtual inheritance gives an object with several interfaces a single IUnknown, and with it a
// single count.
class IFirst : public virtual IUnknown {
public:
    virtual int First() = 0;
};
class ISecond : public virtual IUnknown {
public:
    virtual int Second() = 0;
};
class IUnrelated : public virtual IUnknown {};

class Both final : public IFirst, public ISecond {
public:
    explicit Both(int* destroyed) : destroyed_(destroyed) {}
    // The int must outlive the object, so tests declare it before any reference.
    ~Both() override { ++*destroyed_; }
    int First() override { return 1; }
    int Second() override { return 2; }

private:
    int* destroyed_;
};

TEST(UnknownTest, OneCountAcrossInterfacesAndDeletionAtZero) {
    int destroyed = 0;
    {
        Ref<IFirst> first = MakeRef<Both>(&destroyed);
        Ref<ISecond> second = QueryInterface<ISecond>(first);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->Second(), 2);
        // Both references count on the one IUnknown.
        EXPECT_EQ(first->AddRef(), 3u);
        EXPECT_EQ(first->Release(), 2u);
        first = nullptr;
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(UnknownTest, QueryInterfaceFailsCleanly) {
    int destroyed = 0;
    Ref<IFirst> first = MakeRef<Both>(&destroyed);
    // Starts as a non-null marker so that the test can see the failed query reset it. It is never
    // dereferenced.
    IUnrelated* raw = reinterpret_cast<IUnrelated*>(0x1);
    EXPECT_EQ(QueryInterface<IUnrelated>(first.Get(), &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(QueryInterface<IUnrelated>(static_cast<IUnknown*>(nullptr), &raw), E_NOINTERFACE);
    EXPECT_EQ(QueryInterface<IUnrelated>(first.Get(), static_cast<IUnrelated**>(nullptr)), E_POINTER);

    ISecond* second = nullptr;
    ASSERT_EQ(QueryInterface<ISecond>(first.Get(), &second), S_OK);
    // The query already added a reference for the caller. Adopt takes that one over instead of
    // adding another, which would keep the object alive for good.
    Ref<ISecond> owned = Ref<ISecond>::Adopt(second);
    EXPECT_EQ(owned->Second(), 2);
}

TEST(UnknownTest, PutCopyToAndDetachKeepTheCount) {
    int destroyed = 0;
    Ref<IFirst> source = MakeRef<Both>(&destroyed);
    Ref<IFirst> target;
    ASSERT_EQ(source.CopyTo(target.Put()), S_OK);
    EXPECT_EQ(target.Get(), source.Get());
    // Detach empties the Ref without releasing, so this raw pointer now owns one reference. It
    // becomes the last one when source is cleared, and the Release by hand destroys the object.
    IFirst* detached = target.Detach();
    EXPECT_FALSE(target);
    source = nullptr;
    EXPECT_EQ(destroyed, 0);
    detached->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Ref<IFirst>().CopyTo(static_cast<IFirst**>(nullptr)), E_POINTER);
}

}  // namespace
}  // namespace Rivulo::Platform::Media
