// A media component for the activation tests: class "Mediatest.Thing", an object that is both a
// media extension and a test thing, and that publishes itself in its configuration under "thing".

#include <cstring>

#include "platform/media/Activation.h"
#include "platform/media/Extensions.h"
#include "platform/media/testcomponent/ITestThing.h"

using namespace Rivulo::Platform::Media;

namespace {

class Thing final : public IMediaExtension, public Testing::ITestThing {
public:
    HRESULT SetProperties(IPropertySet* configuration) override {
        if (configuration == nullptr) {
            return S_OK;
        }
        return configuration->Insert("thing", static_cast<ITestThing*>(this), nullptr);
    }
    int Answer() override { return 42; }
};

class ThingFactory final : public IActivationFactory {
public:
    HRESULT ActivateInstance(IUnknown** instance) override {
        return Ref<IMediaExtension>(new Thing()).CopyTo(instance);
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT mf_get_activation_factory(const char* classId,
                                                                                    IActivationFactory** factory) {
    if (classId == nullptr || factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    if (std::strcmp(classId, "Mediatest.Thing") != 0) {
        return E_CLASSNOTREG;
    }
    return Ref<IActivationFactory>(new ThingFactory()).CopyTo(factory);
}
