#pragma once

// Use after disposal, beside the engine-wide failure kinds of engine/metainfo (Exceptions.h,
// InvalidOperationException.h).

#include <stdexcept>
#include <string>
#include <utility>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

namespace Zelvano::Client {

class ObjectDisposedException : public InvalidOperationException {
public:
    explicit ObjectDisposedException(std::string objectName)
        : InvalidOperationException("Cannot access a disposed object. Object name: '" + objectName + "'."),
          objectName_(std::move(objectName)) {}

    const std::string& ObjectName() const noexcept { return objectName_; }

private:
    std::string objectName_;
};

}  // namespace Zelvano::Client
