#pragma once

// What the viewer offers when the user shares the current item: a title, a description, the file
// types, and the storage items through a deferred provider that runs only when a receiving
// application asks for them. No desktop share dialog asks here; the record keeps what one would get.
//
// Threads: filled and provided on the UI thread. The provider takes a deferral and completes it
// exactly once, when the items are set (or could not be found).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Task.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

// The receiver's request for the storage items.
class DataProviderRequest {
public:
    void SetData(std::vector<std::filesystem::path> items) { items_ = std::move(items); hasData_ = true; }
    // The receiver waits for the deferral when one was taken.
    void GetDeferral() { ++deferrals_; }
    void CompleteDeferral() { ++completions_; }

    bool HasData() const noexcept { return hasData_; }
    const std::vector<std::filesystem::path>& Data() const noexcept { return items_; }
    int Deferrals() const noexcept { return deferrals_; }
    int Completions() const noexcept { return completions_; }

private:
    std::vector<std::filesystem::path> items_;
    bool hasData_ = false;
    int deferrals_ = 0, completions_ = 0;
};

struct DataRequest {
    std::string Title;
    std::string Description;
    std::vector<std::string> FileTypes;
    // The storage-items format, provided on demand; empty when nothing is offered.
    std::function<Rivulo::Platform::Task<void>(std::shared_ptr<DataProviderRequest>)> StorageItemsProvider;
    bool IsOffered() const { return static_cast<bool>(StorageItemsProvider); }
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
