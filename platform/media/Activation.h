#pragma once

// Activation of media components by class name.
//
// A component is a shared library that exports one function:
//     extern "C" HRESULT mf_get_activation_factory(const char* classId, IActivationFactory** factory);
// ActivateInstance("Velmora.MatroskaByteStreamHandler", ...) takes the class id up to its first dot,
// lower-cased, as the module's name ("libvelmora.so"), loads it once (RTLD_NOW | RTLD_LOCAL, never
// unloaded) from the folder named by RIVULO_MEDIA_COMPONENTS or else the executable's folder, asks it
// for the class's factory and activates an instance. A bad class id (no prefix, or one of other than
// letters, digits and '_'), a missing module, a missing export or a refused class fail with a log
// line. Factories registered in-process (tests, built-in classes) are asked first. Thread-safe.

#include <string>
#include <string_view>

#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

class IActivationFactory : public virtual IUnknown {
public:
    virtual HRESULT ActivateInstance(IUnknown** instance) = 0;

protected:
    ~IActivationFactory() override;
};

using MfGetActivationFactoryFunction = HRESULT (*)(const char* classId, IActivationFactory** factory);
inline constexpr const char* kActivationFactoryExport = "mf_get_activation_factory";

// E_INVALIDARG for a bad class id, E_MODULE_NOT_FOUND, E_PROC_NOT_FOUND, E_CLASSNOTREG (the module
// knows no such class), or the factory's own failure.
HRESULT GetActivationFactory(std::string_view classId, IActivationFactory** factory);
HRESULT ActivateInstance(std::string_view classId, IUnknown** instance);

// Registers factory for classId in this process (null removes it).
void RegisterActivationFactory(std::string_view classId, IActivationFactory* factory);

// The module file a class id maps to ("libvelmora.so"), or empty for a bad class id.
std::string ComponentModuleName(std::string_view classId);

}  // namespace Rivulo::Platform::Media
