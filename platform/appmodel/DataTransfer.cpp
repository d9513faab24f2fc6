/*
 * Runs the package's file provider on request and gives an empty list when there is none.
 */
#include "platform/appmodel/DataTransfer.h"

namespace Rivulo::Platform::AppModel {

Task<std::vector<std::filesystem::path>> DataPackage::GetStorageItemsAsync() const {
    if (!provider_) {
        co_return std::vector<std::filesystem::path>{};
    }
    // The coroutine's own copy outlives a replacement of provider_ during the wait.
    auto provider = provider_;
    co_return co_await provider();
}

}  // namespace Rivulo::Platform::AppModel
