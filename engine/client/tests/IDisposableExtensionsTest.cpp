/*
 * Checks that the release ending the last hold calls Dispose once, and that releasing an object
 * nobody retained disposes it at once. The objects live on the stack and count their disposals, so
 * a missing or repeated one shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/client/IDisposableExtensions.h"
#include "engine/metainfo/Exceptions.h"

using Zelvano::Common::SharedDisposable;
namespace Ext = Zelvano::Common::IDisposableExtensions;

namespace {

struct Stream : SharedDisposable {
    int disposed = 0;
    void Dispose() override { ++disposed; }
};

}  // namespace

TEST(IDisposableExtensions, NeverRetainedIsDisposedAtOnce) {
    Stream s;
    Ext::Release(&s);
    EXPECT_EQ(s.disposed, 1);
}

TEST(IDisposableExtensions, LastReleaseDisposes) {
    Stream s;
    Ext::Retain(&s);
    Ext::Retain(&s);
    EXPECT_EQ(s.RefCount(), 2);
    Ext::Release(&s);
    EXPECT_EQ(s.disposed, 0);  // still open
    Ext::Release(&s);
    EXPECT_EQ(s.disposed, 1);
    EXPECT_EQ(s.RefCount(), 0);
}

TEST(IDisposableExtensions, NullIsRefused) {
    try {
        Ext::Retain(static_cast<SharedDisposable*>(nullptr));
        FAIL();
    } catch (const Zelvano::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "key");
    }
    // The overload for shared pointers refuses an empty one just as the raw form refuses null.
    EXPECT_THROW(Ext::Release(std::shared_ptr<SharedDisposable>()), Zelvano::ArgumentNullException);
}

TEST(IDisposableExtensions, DisposalMayRetainOtherObjects) {
    // Disposal runs outside any lock: it may use the extensions itself.
    struct Owner : SharedDisposable {
        Stream* inner = nullptr;
        void Dispose() override { Ext::Release(inner); }
    };
    Stream inner;
    // This one hold is what Owner::Dispose lets go: releasing owner disposes it, that releases
    // inner, and inner's count reaches zero.
    Ext::Retain(&inner);
    Owner owner;
    owner.inner = &inner;
    Ext::Retain(&owner);
    Ext::Release(&owner);
    EXPECT_EQ(inner.disposed, 1);
}
