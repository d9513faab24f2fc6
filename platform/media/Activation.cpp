/*
 * Finds, loads and calls the factories that create media components. A request looks in the
 * in-process table first and falls back to a shared library whose file name is derived from the
 * class id. Both tables live in one process-wide registry guarded by a single mutex, which is
 * released before a library's exported function or a factory runs. Callers receive their own
 * reference, and the out pointer stays null on failure after a failed lookup.
 */
#include "platform/media/Activation.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <dlfcn.h>

#include "platform/media/MediaLog.h"

namespace Rivulo::Platform::Media {

IActivationFactory::~IActivationFactory() = default;

namespace {

struct Registry {
    std::mutex mutex;
    // std::less<> lets lookups use a string_view directly, without building a std::string.
    std::map<std::string, Ref<IActivationFactory>, std::less<>> factories;
    // Loaded modules by file name; never closed, so code and type information stay valid.
    std::map<std::string, void*, std::less<>> modules;
};

Registry& TheRegistry() {
    // Allocated once and not destroyed, so calls made while the process is exiting still find the
    // registry.
    static Registry* registry = new Registry();
    return *registry;
}

std::filesystem::path ComponentFolder() {
    if (const char* folder = std::getenv("RIVULO_MEDIA_COMPONENTS"); folder != nullptr && *folder != '\0') {
        return folder;
    }
    std::error_code error;
    // Resolves to the running binary itself, so the fallback folder does not depend on the current
    // directory unless the link cannot be read.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : exe.parent_path();
}

HRESULT LoadModule(const std::string& name, void** handle) {
    auto& registry = TheRegistry();
    // Held across dlopen as well, so two threads asking for the same new module cannot both load
    // and record it.
    std::lock_guard lock(registry.mutex);
    if (auto it = registry.modules.find(name); it != registry.modules.end()) {
        *handle = it->second;
        return S_OK;
    }
    auto path = ComponentFolder() / name;
    // The joined path contains a slash, so dlopen opens that file instead of searching the library
    // path. RTLD_NOW makes unresolved symbols fail here and not in a later call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failure is not recorded, so the next request for this module tries again.
    if (module == nullptr) {
        const char* why = ::dlerror();
        MediaLog("media", "{}", "cannot load " + path.string() + ": " + (why != nullptr ? why : "unknown error"));
        return E_MODULE_NOT_FOUND;
    }
    registry.modules.emplace(name, module);
    *handle = module;
    return S_OK;
}

}  // namespace

// "Demo_2.Reader.V1" has its first dot at index 6, giving the prefix "Demo_2" and the result
// "libdemo_2.so". ".Reader" and "Demo" both give an empty string. As '/' is rejected, the result
// is a plain file name.
std::string ComponentModuleName(std::string_view classId) {
    auto dot = classId.find('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    std::string prefix;
    for (char c : classId.substr(0, dot)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return {};
        }
        prefix += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return "lib" + prefix + ".so";
}

void RegisterActivationFactory(std::string_view classId, IActivationFactory* factory) {
    auto& registry = TheRegistry();
    // Declared before the lock, so a removed factory is released after the mutex is unlocked.
    Ref<IActivationFactory> old;
    std::lock_guard lock(registry.mutex);
    auto it = registry.factories.find(classId);
    if (factory == nullptr) {
        if (it != registry.factories.end()) {
            old = std::move(it->second);
            registry.factories.erase(it);
        }
        return;
    }
    if (it != registry.factories.end()) {
        it->second = Ref<IActivationFactory>(factory);
    } else {
        registry.factories.emplace(std::string(classId), Ref<IActivationFactory>(factory));
    }
}

HRESULT GetActivationFactory(std::string_view classId, IActivationFactory** factory) {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        if (auto it = registry.factories.find(classId); it != registry.factories.end()) {
            // Copied under the lock, so the entry cannot be removed between finding it and taking
            // the reference.
            return it->second.CopyTo(factory);
        }
    }
    std::string module = ComponentModuleName(classId);
    if (module.empty()) {
        MediaLog("media", "{}", "bad class id \"" + std::string(classId) + "\"");
        return E_INVALIDARG;
    }
    void* handle = nullptr;
    HRESULT hr = LoadModule(module, &handle);
    if (FAILED(hr)) {
        return hr;
    }
    auto get = reinterpret_cast<MfGetActivationFactoryFunction>(::dlsym(handle, kActivationFactoryExport));
    if (get == nullptr) {
        MediaLog("media", "{}", module + " does not export " + kActivationFactoryExport);
        return E_PROC_NOT_FOUND;
    }
    // A string_view need not end in a zero byte, but the exported function takes a C string.
    std::string id(classId);
    Ref<IActivationFactory> result;
    hr = get(id.c_str(), result.Put());
    // A module that reports success without giving a factory is treated as not knowing the class.
    if (SUCCEEDED(hr) && !result) {
        hr = E_CLASSNOTREG;
    }
    if (FAILED(hr)) {
        MediaLog("media", "{}", module + " has no class \"" + id + "\": " + HResultName(hr));
        return hr;
    }
    *factory = result.Detach();
    return S_OK;
}

HRESULT ActivateInstance(std::string_view classId, IUnknown** instance) {
    if (instance == nullptr) {
        return E_POINTER;
    }
    *instance = nullptr;
    // This reference lasts until return, keeping the factory alive during its call.
    Ref<IActivationFactory> factory;
    HRESULT hr = GetActivationFactory(classId, factory.Put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = factory->ActivateInstance(instance);
    if (FAILED(hr)) {
        MediaLog("media", "{}", "activating \"" + std::string(classId) + "\" failed: " + HResultName(hr));
    }
    return hr;
}

}  // namespace Rivulo::Platform::Media
