#pragma once

// One lazily loaded image for binding: the first read of `image` starts the load through the
// provider; `image` changes (and "Image" is announced) when a load succeeds. A failed load keeps
// the previous image and sets the state to Failed; UpdateImage loads again after a finished or
// failed load. UI thread only.

#include <QImage>

#include <cstdint>
#include <memory>

#include "lib/utils/ImageLoad.h"
#include "lib/utils/bindable/BindableBase.h"

namespace Orvel::UI::Helper {

class ImageProperty : public BindableBase {
    Q_OBJECT
    Q_PROPERTY(QImage image READ Image NOTIFY imageChanged)
    Q_PROPERTY(int loadState READ LoadStateValue NOTIFY loadStateChanged)

public:
    ImageProperty(std::shared_ptr<IImageProvider<QImage>> provider, uint32_t size, QObject* parent = nullptr);

    QImage Image();
    ImageLoadState LoadState() const { return load_.State(); }
    int LoadStateValue() const { return static_cast<int>(load_.State()); }
    Q_INVOKABLE void UpdateImage() { load_.Update(); }

signals:
    void imageChanged();
    void loadStateChanged();

private:
    QImage image_;
    ImageLoad<QImage> load_;
};

}  // namespace Orvel::UI::Helper
