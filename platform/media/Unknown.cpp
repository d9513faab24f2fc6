/*
 * Defines the IUnknown destructor out of line, anchoring its type information here.
 */
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

IUnknown::~IUnknown() = default;

}  // namespace Rivulo::Platform::Media
