#pragma once

// The share contract's records: what an app offers to share (DataPackage: a title, file types, an
// application link, and files provided on demand) and the request it fills (DataRequest, which
// may be failed with a text for the user). Qt-free; the share sheet of the views shows them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Task.h"

namespace Rivulo::Platform::AppModel {

class DataPackage {
public:
    // Files made only when a receiver asks for them.
    using StorageItemsProvider = std::function<Task<std::vector<std::filesystem::path>>()>;

    std::string Title;
    std::vector<std::string> FileTypes;
    std::optional<std::string> ApplicationLink;
    std::optional<std::string> Text;

    void SetStorageItemsProvider(StorageItemsProvider provider) { provider_ = std::move(provider); }
    bool HasStorageItems() const { return static_cast<bool>(provider_); }
    // The files the provider gives; none without a provider.
    Task<std::vector<std::filesystem::path>> GetStorageItemsAsync() const;

private:
    StorageItemsProvider provider_;
};

class DataRequest {
public:
    DataPackage Data;

    void FailWithDisplayText(std::string text) { failure_ = std::move(text); }
    const std::optional<std::string>& Failure() const { return failure_; }

private:
    std::optional<std::string> failure_;
};

}  // namespace Rivulo::Platform::AppModel
