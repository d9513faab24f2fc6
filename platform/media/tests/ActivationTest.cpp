/*
 * Tests how a class name becomes a module file, a factory and finally an object. The fixture
 * points the loader at the test components through an environment variable; the cases then cover
 * name mapping, casts across the module boundary, error codes and in-process factories that
 * override a module. Registered factories outlast a call, so a test that adds one must remove it
 * again.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/media/Activation.h"
#include "platform/media/Extensions.h"
#include "platform/media/testcomponent/ITestThing.h"

namespace Rivulo::Platform::Media {
namespace {

class ActivationTest : public ::testing::Test {
protected:
    // The last argument overwrites a value already in the environment, so an outside setting
    // cannot steer the tests.
    void SetUp() override { ::setenv("RIVULO_MEDIA_COMPONENTS", RIVULO_TEST_COMPONENTS, 1); }
    void TearDown() override { ::unsetenv("RIVULO_MEDIA_COMPONENTS"); }
};

TEST_F(ActivationTest, ModuleNameIsTheLowerCasedPrefix) {
    EXPECT_EQ(ComponentModuleName("Velmora.MatroskaByteStreamHandler"), "libvelmora.so");
    EXPECT_EQ(ComponentModuleName("Captivo.SubtitlesEffect"), "libcaptivo.so");
    // A rejected name yields an empty string: no prefix, no dot, or a path separator or space in
    // the prefix.
    for (const char* bad : {"", "NoDot", ".Leading", "../evil.Thing", "a/b.Thing", "we ird.X"}) {
        EXPECT_EQ(ComponentModuleName(bad), "") << bad;
    }
}

TEST_F(ActivationTest, LoadsAComponentByClassNameAndCastsAcrossTheModule) {
    Ref<IUnknown> instance;
    ASSERT_EQ(ActivateInstance("Mediatest.Thing", instance.Put()), S_OK);
    auto thing = QueryInterface<Testing::ITestThing>(instance);
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->Answer(), 42);

    // A platform interface implemented in the module, and a property set shared with it.
    auto extension = QueryInterface<IMediaExtension>(instance);
    ASSERT_TRUE(extension);
    Ref<IPropertySet> configuration;
    ASSERT_EQ(CreatePropertySet(configuration.Put()), S_OK);
    ASSERT_EQ(extension->SetProperties(configuration.Get()), S_OK);
    Ref<Testing::ITestThing> published;
    ASSERT_EQ(LookupAs<Testing::ITestThing>(configuration.Get(), "thing", published.Put()), S_OK);
    // Equal addresses show that the property set returned the same object, not a copy.
    EXPECT_EQ(published.Get(), thing.Get());
    Ref<IMFByteStreamHandler> notAHandler;
    EXPECT_EQ(QueryInterface<IMFByteStreamHandler>(instance.Get(), notAHandler.Put()), E_NOINTERFACE);

    // Loaded once: a second activation gives a new object from the same module.
    Ref<IUnknown> second;
    ASSERT_EQ(ActivateInstance("Mediatest.Thing", second.Put()), S_OK);
    // Both references are still held, so the addresses can differ only if there are two objects.
    EXPECT_NE(second.Get(), instance.Get());
}

TEST_F(ActivationTest, BadClassFileOrExportFailsCleanly) {
    struct Case {
        const char* classId;
        HRESULT expected;
    };
    // The cases fail at successive stages: the factory refuses the class, the module file is
    // absent, the export is absent, or the name itself is malformed.
    const Case cases[] = {
        {"Mediatest.NoSuchClass", E_CLASSNOTREG},
        {"Missingmodule.Thing", E_MODULE_NOT_FOUND},
        {"Noexport.Thing", E_PROC_NOT_FOUND},
        {"../mediatest.Thing", E_INVALIDARG},
        {"NoPrefix", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        Ref<IUnknown> instance;
        EXPECT_EQ(ActivateInstance(c.classId, instance.Put()), c.expected) << c.classId;
        EXPECT_FALSE(instance);
    }
    EXPECT_EQ(ActivateInstance("Mediatest.Thing", nullptr), E_POINTER);
}

// Hands out the same object on each activation, with a new reference each time; object_ keeps it
// alive between calls.
class LocalFactory final : public IActivationFactory {
public:
    explicit LocalFactory(IUnknown* object) : object_(object) {}
    HRESULT ActivateInstance(IUnknown** instance) override { return object_.CopyTo(instance); }

private:
    Ref<IUnknown> object_;
};

class LocalObject final : public IUnknown {};

TEST_F(ActivationTest, InProcessFactoriesComeFirstAndCanBeRemoved) {
    auto object = MakeRef<LocalObject>();
    // The temporary Ref to the factory ends with this statement, so the registry must hold its own
    // reference for the activation below to work.
    RegisterActivationFactory("Mediatest.Thing", MakeRef<LocalFactory>(object.Get()).Get());
    Ref<IUnknown> instance;
    ASSERT_EQ(ActivateInstance("Mediatest.Thing", instance.Put()), S_OK);
    EXPECT_EQ(instance.Get(), object.Get());
    // A null factory removes the entry, and the next activation reaches the module again.
    RegisterActivationFactory("Mediatest.Thing", nullptr);
    ASSERT_EQ(ActivateInstance("Mediatest.Thing", instance.Put()), S_OK);
    EXPECT_NE(instance.Get(), object.Get());
}

}  // namespace
}  // namespace Rivulo::Platform::Media
