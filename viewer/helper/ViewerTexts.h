#pragma once

// The viewer's own English texts (the maps "Orvel.UI.Viewer.Helper/Resources" and
// "Orvel.UI.Viewer.UWP/Resources"), handed to ResourceLoader once, so that GetString and QML's
// qsTranslate find them. Thread-safe; later calls do nothing.

namespace Orvel::UI::Viewer::Helper {

void LoadViewerTexts();

}  // namespace Orvel::UI::Viewer::Helper
