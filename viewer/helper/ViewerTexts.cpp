/*
 * Loads the viewer's compiled English translation from the Qt resources and registers it with
 * ResourceLoader; a function-local static runs this once, so a failed load isn't tried again.
 */
#include "viewer/helper/ViewerTexts.h"

#include <QTranslator>

#include "lib/utils/ui/ResourceLoader.h"

namespace Orvel::UI::Viewer::Helper {

void LoadViewerTexts() {
    [[maybe_unused]] static const bool loaded = [] {
        auto* translator = new QTranslator();  // lives for the process
        if (!translator->load(QStringLiteral(":/i18n/orvel_viewer_en.qm"))) {
            delete translator;
            return false;
        }
        Orvel::UI::ResourceLoader::AddTranslator(translator);
        return true;
    }();
}

}  // namespace Orvel::UI::Viewer::Helper
