#include "lib/utils/ui/ImageProperty.h"

namespace Orvel::UI::Helper {

ImageProperty::ImageProperty(std::shared_ptr<IImageProvider<QImage>> provider, uint32_t size, QObject* parent)
    : BindableBase(parent), load_(std::move(provider), size, [this](const QImage& image) {
          // Images compare by identity: a new load is a change even when the pixels are the same.
          if (image.cacheKey() != image_.cacheKey()) {
              image_ = image;  // stored before the announcement
              OnPropertyChanged("Image");
          }
      }, [this](ImageLoadState) { OnPropertyChanged("LoadState"); }) {}

QImage ImageProperty::Image() {
    static_cast<void>(load_.Read());
    return image_;
}

}  // namespace Orvel::UI::Helper
