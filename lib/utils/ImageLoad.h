#pragma once

// The load states of a lazily loaded image (ImageProperty in lib/utils/ui): the first read of the
// image starts one load through the provider; a finished or failed load is repeated only by
// Update(). A failed load keeps the previous image. Driven from the UI thread: the provider's task
// resumes there (Task.h), so the state needs no lock.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/core/Task.h"

namespace Orvel::UI::Helper {

enum class ImageLoadState : int { NotLoaded = 0, Loading = 1, Loaded = 2, Failed = 3 };

template <typename TImage>
class IImageProvider {
public:
    virtual ~IImageProvider() = default;
    virtual Rivulo::Platform::Task<TImage> GetImageAsync(uint32_t size) = 0;
};

template <typename TImage>
class ImageLoad {
public:
    // Called with the new image after a successful load.
    using Stored = std::function<void(const TImage&)>;
    // Called after each change of the state.
    using StateChanged = std::function<void(ImageLoadState)>;

    ImageLoad(std::shared_ptr<IImageProvider<TImage>> provider, uint32_t size, Stored stored,
              StateChanged stateChanged = {})
        : shared_(std::make_shared<Shared>()) {
        shared_->provider = std::move(provider);
        shared_->size = size;
        shared_->stored = std::move(stored);
        shared_->stateChanged = std::move(stateChanged);
    }
    ~ImageLoad() { shared_->alive = false; }

    ImageLoad(const ImageLoad&) = delete;
    ImageLoad& operator=(const ImageLoad&) = delete;

    ImageLoadState State() const { return shared_->state; }
    const std::optional<TImage>& Image() const { return shared_->image; }

    // The image read: starts the load when nothing was loaded yet.
    const std::optional<TImage>& Read() {
        Load();
        return shared_->image;
    }

    // Loads again after a finished or failed load; nothing during a load.
    void Update() {
        if (shared_->state == ImageLoadState::Loaded || shared_->state == ImageLoadState::Failed) {
            SetState(*shared_, ImageLoadState::NotLoaded);
            Load();
        }
    }

private:
    struct Shared {
        std::shared_ptr<IImageProvider<TImage>> provider;
        uint32_t size = 0;
        Stored stored;
        StateChanged stateChanged;
        ImageLoadState state = ImageLoadState::NotLoaded;
        std::optional<TImage> image;
        bool alive = true;
    };

    static void SetState(Shared& shared, ImageLoadState state) {
        shared.state = state;
        if (shared.alive && shared.stateChanged) {
            shared.stateChanged(state);
        }
    }

    void Load() {
        if (shared_->state != ImageLoadState::NotLoaded) {
            return;
        }
        SetState(*shared_, ImageLoadState::Loading);
        static_cast<void>(Run(shared_));
    }

    // Holds the shared state, so that a load finishing after its owner went away touches nothing.
    static Rivulo::Platform::Task<void> Run(std::shared_ptr<Shared> shared) {
        std::optional<TImage> image;
        try {
            if (!shared->provider) {
                throw std::invalid_argument("No image provider");
            }
            image.emplace(co_await shared->provider->GetImageAsync(shared->size));
        } catch (...) {
            SetState(*shared, ImageLoadState::Failed);
            co_return;
        }
        shared->state = ImageLoadState::Loaded;
        shared->image = std::move(image);
        if (shared->alive && shared->stored) {
            shared->stored(*shared->image);
        }
        SetState(*shared, ImageLoadState::Loaded);
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace Orvel::UI::Helper
