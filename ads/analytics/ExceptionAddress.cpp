/*
 * Names the type of a thrown object by rethrowing it, asking the C++ runtime for its type and
 * shortening the demangled name. This also works for objects not derived from std::exception.
 */
#include "ads/analytics/ExceptionAddress.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace Orvel::Analytics {

namespace {

// Drops the namespaces of a qualified name; template arguments keep theirs ("Box<std::string>").
std::string WithoutNamespace(std::string_view name) {
    // Only a "::" outside brackets moves start. For "a::Box<std::string>" start becomes 3, the
    // inner "::" is seen at depth 1, and "Box<std::string>" remains.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if ((c == '>' || c == ')') && depth > 0) {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return std::string(name.substr(start));
}

}  // namespace

std::string ExceptionTypeName(const std::exception_ptr& exception) {
    if (!exception) {
        return {};
    }
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(exception);
    } catch (...) {
        // The runtime knows the current exception only inside a handler; the type_info itself
        // stays valid afterwards.
        type = abi::__cxa_current_exception_type();
    }
    if (type == nullptr) {
        return {};
    }
    int status = 0;
    // The demangled buffer comes from malloc, hence std::free. If demangling fails, the mangled
    // name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                     std::free);
    return WithoutNamespace(status == 0 && demangled ? demangled.get() : type->name());
}

}  // namespace Orvel::Analytics
