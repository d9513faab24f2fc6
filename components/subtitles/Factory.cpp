// The component's activation export: "Captivo.SubtitlesEffect".
#include <cstring>
#include <new>

#include "components/subtitles/MediaTransform.h"
#include "platform/media/Activation.h"

using namespace Rivulo::Platform::Media;

namespace {

class SubtitlesEffectFactory final : public IActivationFactory {
public:
    // Every successful call creates a new transform, so activations share no instance. Running out
    // of memory is returned as a code, not thrown.
    HRESULT ActivateInstance(IUnknown** instance) override {
        if (instance == nullptr) {
            return E_POINTER;
        }
        try {
            return Ref<IMFTransform>(new Captivo::MediaTransform()).CopyTo(instance);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

// C linkage and default visibility keep the plain name exported, so a host can look it up in the
// built library.
extern "C" __attribute__((visibility("default"))) HRESULT mf_get_activation_factory(const char* classId,
                                                                                    IActivationFactory** factory) {
    if (classId == nullptr || factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    // The match is exact and case-sensitive. The output is already null here, so an unknown class
    // leaves no stale pointer.
    if (std::strcmp(classId, Captivo::kSubtitlesEffectClass) != 0) {
        return E_CLASSNOTREG;
    }
    return Ref<IActivationFactory>(new SubtitlesEffectFactory()).CopyTo(factory);
}
