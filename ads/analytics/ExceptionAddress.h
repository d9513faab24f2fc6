#pragma once

// An exception together with where it was caught, and the name the back ends give its type.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace Orvel::Analytics {

struct ExceptionAddress {
    explicit ExceptionAddress(std::exception_ptr exception, std::optional<std::string> memberName = std::nullopt,
                              std::string filePath = {}, int32_t lineNumber = 0)
        : Exception(std::move(exception)),
          MemberName(std::move(memberName)),
          FilePath(std::move(filePath)),
          LineNumber(lineNumber) {}

    static ExceptionAddress Create(std::exception_ptr exception, std::optional<std::string> memberName = std::nullopt,
                                   std::string filePath = {}, int32_t lineNumber = 0) {
        return ExceptionAddress(std::move(exception), std::move(memberName), std::move(filePath), lineNumber);
    }

    std::exception_ptr Exception;
    std::optional<std::string> MemberName;  // the function that caught it
    std::string FilePath;                   // that function's source file
    int32_t LineNumber = 0;
};

// The type of the thrown object, demangled and without its namespaces and enclosing classes
// ("StorageError" for a Rivulo::Platform::StorageError, "int" for a thrown int); empty for a null
// exception_ptr.
std::string ExceptionTypeName(const std::exception_ptr& exception);

}  // namespace Orvel::Analytics
