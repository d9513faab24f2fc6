#pragma once

// The app's live tile: a logo tile and a what's-new tile (sent once, when the manager is made),
// the last added torrent and the last completed download. Each notification carries the three
// tile sizes (medium square, wide, large square: one binding each, in that order) and a tag; the
// tile's notification queue is switched on so that the tags rotate. Texts are written as text,
// never read as markup.
//
// Threads: the UI thread. Tile building failures are swallowed (no tile is updated); a failure to
// switch the queue on is reported (TrackException "EnableTiles") and the two start tiles are not sent.

#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/notify/TileUpdater.h"

namespace Rivulo {

class LiveTilesManager {
public:
    // The child nodes of the first, second and third template's binding.
    using NodeList = std::vector<pugi::xml_node>;
    using FillTemplateContent = std::function<void(NodeList& first, NodeList& second, NodeList& third)>;

    static constexpr const char* LogoTag = "Logo";
    static constexpr const char* WhatsNewTag = "What's new";
    static constexpr const char* LastAddedTag = "LastAddedTag";
    static constexpr const char* LastDownloadedTag = "LastDownloadedTag";

    // The application's tile unless given (tests).
    explicit LiveTilesManager(Platform::TileUpdater& updater = Platform::TileUpdater::ForApplication());

    void EnableTiles();
    void SetLogoTile();
    void SetWhatsNewTile();
    void SetLastAddedTorrentTile(const std::string& name);
    void SetLastDownloadedTile(const std::string& line, const std::string& name, const std::string& timeText);

    void SetTile(const std::string& tag, Platform::TileTemplateType first, Platform::TileTemplateType second,
                 Platform::TileTemplateType third, const FillTemplateContent& fill, bool keepBranding);

    // A resource text with one argument (the date and time, a name) in its "{0}".
    static std::string FormatText(const char* key, const std::string& argument);
    // The current local date and time, as the tiles show it.
    static std::string Now();

private:
    // The what's-new layout: the first's text, the second's two texts, the third's logo and two texts.
    void SetTextTile(const std::string& tag, const std::string& square, const std::string& header,
                     const std::string& text);

    Platform::TileUpdater& updater_;
};

}  // namespace Rivulo
