/*
 * Holds the reads that return a reference or pointer instead of a copy. On a type mismatch they
 * give a static empty value or null, so the returned reference stays valid after the call.
 */
#include "platform/media/PropVariant.h"

namespace Rivulo::Platform::Media {

const std::string& PropVariant::String() const noexcept {
    static const std::string empty;
    const auto* p = std::get_if<std::string>(&value_);
    return p != nullptr ? *p : empty;
}

const std::vector<std::uint8_t>& PropVariant::Blob() const noexcept {
    static const std::vector<std::uint8_t> empty;
    const auto* p = std::get_if<std::vector<std::uint8_t>>(&value_);
    return p != nullptr ? *p : empty;
}

IUnknown* PropVariant::Unknown() const noexcept {
    const auto* p = std::get_if<Ref<IUnknown>>(&value_);
    return p != nullptr ? p->Get() : nullptr;
}

}  // namespace Rivulo::Platform::Media
