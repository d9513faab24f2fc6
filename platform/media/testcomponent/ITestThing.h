#pragma once

// The interface of the test component modules (loaded by class name in the activation tests).

#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media::Testing {

class ITestThing : public virtual IUnknown {
public:
    virtual int Answer() = 0;
};

}  // namespace Rivulo::Platform::Media::Testing
