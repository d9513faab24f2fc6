#pragma once

// The torrent row's rules: the values one refresh reads, the notifications each changed value
// raises (in step order, each name once, "Order" and "ElapsedTime" always last), and the number
// texts of the row and of the download status panel. Qt-free; the callers pass the culture's
// decimal separator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TorrentState.h"
#include "engine/dht/IDhtEngine.h"

namespace Rivulo::ViewModels::Rules {

// What Update reads of a torrent, in its order.
struct ItemValues {
    double Progress = 0;
    Zelvano::Common::TorrentState State = Zelvano::Common::TorrentState::Stopped;
    int32_t Seeds = 0;
    int32_t Leeches = 0;
    int32_t DownloadSpeed = 0;
    int32_t UploadSpeed = 0;
    int64_t DataBytesDownloaded = 0;
    int64_t DataBytesUploaded = 0;
    friend bool operator==(const ItemValues&, const ItemValues&) = default;
};

// The row's announced properties, each with its name (PropertyName).
enum class ItemProperty : uint8_t {
    Progress, Downloaded, IsDownloaded, EstimatedTime, StateValue, State, Name, Size, CanStart, CanPause, CanStop,
    FilesCount, FilesCountShort, CreatedBy, Comment, Source, SeedsValue, Seeds, Peers, LeechesValue, Leeches,
    DownloadSpeedValue, DownloadSpeed, Speed, DownloadTooltipText, UploadSpeedValue, UploadSpeed, UploadTooltipText,
    DataBytesDownloadedValue, DownloadedBytes, DownloadRate, DataBytesUploadedValue, UploadedBytes, Order, ElapsedTime,
    Count
};
inline constexpr size_t ItemPropertyCount = static_cast<size_t>(ItemProperty::Count);
std::string_view PropertyName(ItemProperty property);

// What one refresh announces, in order, without allocating (a refresh of thousands of rows).
struct ChangedSet {
    std::array<ItemProperty, ItemPropertyCount> Items{};
    size_t Size = 0;
    uint64_t Seen = 0;
    void Add(ItemProperty property);
    const ItemProperty* begin() const { return Items.data(); }
    const ItemProperty* end() const { return Items.data() + Size; }
};

// The properties to announce after a refresh from `before` to `after`: the changed steps'
// properties in step order, each once, then "Order" and "ElapsedTime". Doubles compare exactly.
ChangedSet ChangedPropertySet(const ItemValues& before, const ItemValues& after);
// The same as names.
std::vector<std::string_view> ChangedProperties(const ItemValues& before, const ItemValues& after);

// A percentage rounded to a whole number, halves away from zero, with "%": 12.5 gives "13%".
std::string PercentText(double percent);
// The value with at least `minDecimals` and at most `maxDecimals` decimals, rounded ("0.0##" is
// 1, 3): trailing zeros past the least go.
std::string DecimalText(double value, int minDecimals, int maxDecimals, std::string_view decimalSeparator);
// Uploaded divided by downloaded with up to three decimals (trailing zeros dropped), or "-" when
// less than one byte was downloaded.
std::string RatioText(int64_t uploaded, int64_t downloaded, std::string_view decimalSeparator);
// "-" without a queue position, else the position plus one.
std::string OrderText(int32_t order);
// "-" without metadata, else the number.
std::string CountText(bool hasMetadata, size_t count);

// The DHT line: the "DHTInfo" format filled with the node count, and while the table is
// initialising " (" + the initialisation text + ")".
std::string DhtInfoText(std::string_view format, int32_t nodes, Zelvano::DhtState state, std::string_view initialising);

}  // namespace Rivulo::ViewModels::Rules
