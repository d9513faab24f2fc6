#pragma once

// A folder path shortened in its middle to fit (PathContent { path: ...; content: Text {} }): the
// measuring item of the control library, with the views' own shortening (app/Views/Rules/
// PathShortening.h), whose working marker no file name can hold. UI thread only.

#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/AdaptivePathContent.h"

namespace Rivulo::Views::Controls::Qml {

class PathContent : public Orvel::UI::UWP::Controls::AdaptivePathContent {
    Q_OBJECT
    QML_ELEMENT

public:
    using AdaptivePathContent::AdaptivePathContent;

protected:
    QString Compress(const QString& path, const QString& compressor,
                     const std::function<bool(const QString&)>& fits) const override;
};

}  // namespace Rivulo::Views::Controls::Qml
