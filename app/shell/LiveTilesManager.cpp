/*
 * Fills tile templates and sends them to the updater as one tagged XML notification with three
 * bindings. The tile setters all end in SetTile, which loads the templates, lets a callback write
 * texts and images by node position, and merges the bindings into the first document. SetTextTile
 * supplies the layout the three text tiles share. The constructor runs EnableTiles, so the queue
 * is switched on before any tile is sent.
 */
#include "app/shell/LiveTilesManager.h"

#include <fmt/format.h>

#include <QDateTime>
#include <QLocale>

#include <sstream>

#include "ads/analytics/AppAnalytics.h"
#include "lib/utils/ui/ResourceLoader.h"

namespace Rivulo {

namespace {

using Platform::TileTemplateType;

constexpr const char* kLogo = "ms-appx:///Assets/Logo.png";

std::string Text(const char* key) {
    return Orvel::UI::ResourceLoader(Orvel::UI::ResourceLoader::DefaultMap).GetString(QString::fromLatin1(key)).toStdString();
}

void SetText(LiveTilesManager::NodeList& nodes, size_t index, const std::string& text) {
    // The exception ends in SetTile's catch, so a template with fewer nodes than expected sends
    // nothing instead of a half-filled tile.
    if (index >= nodes.size()) {
        throw std::out_of_range("the template has no such node");
    }
    // pugixml escapes markup characters on saving, so a name like "a<b" still shows as typed.
    nodes[index].text().set(text.c_str());
}

void SetImage(LiveTilesManager::NodeList& nodes, size_t index, const char* source) {
    if (index >= nodes.size()) {
        throw std::out_of_range("the template has no such node");
    }
    pugi::xml_attribute src = nodes[index].attribute("src");
    (src ? src : nodes[index].append_attribute("src")) = source;
}

}  // namespace

LiveTilesManager::LiveTilesManager(Platform::TileUpdater& updater) : updater_(updater) { EnableTiles(); }

std::string LiveTilesManager::FormatText(const char* key, const std::string& argument) {
    const std::string pattern = Text(key);
    try {
        // The pattern is a resource known only at run time, hence fmt::runtime. "Added {0}" with
        // "10:30" gives "Added 10:30"; a pattern asking for "{1}" throws, and its raw text is
        // returned instead.
        return fmt::format(fmt::runtime(pattern), argument);
    } catch (const fmt::format_error&) {
        return pattern;
    }
}

std::string LiveTilesManager::Now() {
    return QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
}

void LiveTilesManager::EnableTiles() {
    try {
        updater_.EnableNotificationQueue(true);
    } catch (...) {
        Orvel::Analytics::AppAnalytics::TrackException(std::current_exception(), "EnableTiles");
        return;
    }
    SetWhatsNewTile();
    SetLogoTile();
}

void LiveTilesManager::SetTile(const std::string& tag, TileTemplateType first, TileTemplateType second,
                               TileTemplateType third, const FillTemplateContent& fill, bool keepBranding) {
    try {
        // The nodes collected below are only handles into these documents, so the documents must
        // live until the fill and the merge are done.
        pugi::xml_document documents[3];
        NodeList nodes[3];
        const TileTemplateType types[3] = {first, second, third};
        for (int i = 0; i < 3; ++i) {
            if (!documents[i].load_string(Platform::TileUpdater::GetTemplateContent(types[i]).c_str())) {
                throw std::runtime_error("a tile template does not read");
            }
            pugi::xml_node binding = documents[i].find_node([](pugi::xml_node n) { return std::string(n.name()) == "binding"; });
            if (!binding) {
                throw std::runtime_error("a tile template has no binding");
            }
            // Children are collected in document order, and that position is the index the fill
            // callbacks use. pugixml's default parsing drops whitespace between elements, so
            // indentation in a template does not shift the indexes.
            for (pugi::xml_node child : binding.children()) {
                nodes[i].push_back(child);
            }
        }
        // The fill must come before the merge: append_copy makes deep copies, so anything written
        // to the second and third lists afterwards would not reach the document that is sent.
        fill(nodes[0], nodes[1], nodes[2]);
        pugi::xml_node visual = documents[0].find_node([](pugi::xml_node n) { return std::string(n.name()) == "visual"; });
        if (!visual) {
            throw std::runtime_error("a tile template has no visual");
        }
        // The first binding already sits in this visual, so only the wide and large ones are
        // copied, in that order. The loop above has checked that both exist.
        for (int i = 1; i < 3; ++i) {
            visual.append_copy(documents[i].find_node([](pugi::xml_node n) { return std::string(n.name()) == "binding"; }));
        }
        // With keepBranding true, whatever branding the template carries is left alone; otherwise
        // it is set to "none", as the logo tile asks.
        if (!keepBranding) {
            pugi::xml_attribute branding = visual.attribute("branding");
            (branding ? branding : visual.append_attribute("branding")) = "none";
        }
        std::ostringstream out;
        documents[0].save(out, "", pugi::format_raw | pugi::format_no_declaration);
        updater_.Update({tag, out.str()});
    } catch (...) {
        // No tile is updated.
    }
}

void LiveTilesManager::SetLogoTile() {
    SetTile(
        LogoTag, TileTemplateType::TileSquare150x150Image, TileTemplateType::TileWide310x150Image,
        TileTemplateType::TileSquare310x310Image,
        [](NodeList& first, NodeList& second, NodeList& third) {
            SetImage(first, 0, kLogo);
            SetImage(second, 0, "ms-appx:///Assets/WideLogo.png");
            SetImage(third, 0, "ms-appx:///Assets/Logo310.png");
        },
        false);
}

void LiveTilesManager::SetTextTile(const std::string& tag, const std::string& square, const std::string& header,
                                   const std::string& text) {
    // Capturing by reference is enough because SetTile calls the callback before it returns. In
    // the third template the image takes index 0, so header and text move to 1 and 2, against 0
    // and 1 in the wide one.
    SetTile(
        tag, TileTemplateType::TileSquare150x150Text04, TileTemplateType::TileWide310x150Text09,
        TileTemplateType::TileSquare310x310SmallImageAndText01,
        [&](NodeList& first, NodeList& second, NodeList& third) {
            SetText(first, 0, square);
            SetText(second, 0, header);
            SetText(second, 1, text);
            SetImage(third, 0, kLogo);
            SetText(third, 1, header);
            SetText(third, 2, text);
        },
        true);
}

void LiveTilesManager::SetWhatsNewTile() {
    SetTextTile(WhatsNewTag, Text("WhatsNewTileText"), Text("WhatsNewWideTileHeader"), Text("WhatsNewWideTileText"));
}

void LiveTilesManager::SetLastAddedTorrentTile(const std::string& name) {
    const std::string time = FormatText("LastAddedWideTileText", Now());
    // The square layout has one text slot, so name and time are joined there with a line break,
    // while the larger sizes get them as separate texts.
    SetTextTile(LastAddedTag, name + "\r\n" + time, name, time);
}

void LiveTilesManager::SetLastDownloadedTile(const std::string& line, const std::string& name,
                                             const std::string& timeText) {
    SetTextTile(LastDownloadedTag, line, name, timeText);
}

}  // namespace Rivulo
