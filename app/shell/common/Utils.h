#pragma once

// The shell's half of the app's common texts: speeds, remaining times and the names of torrent
// states, in the app's default texts ("Resources"). Free of shared state; any thread.

#include <QString>

#include <cstdint>

#include "engine/core/TorrentState.h"

namespace Rivulo::Common::Utils {

// "1.5 MB/s": the byte count (kilobytes for 1024 or less) and the "sAbbr" text.
QString FormatSpeed(int32_t bytesPerSecond);

// The time left for the rest of `size` at `bytesPerSecond`, as hh:mm:ss, with "d." in front when
// there are whole days. The done part is clamped to 0..size (NaN or negative progress: nothing
// done); a time past the longest span gives "10675199.02:48:05".
QString EstimateTime(int32_t bytesPerSecond, int64_t size, double progressPercent);

// The seconds as the invariant time span text ("1.01:01:01", "00:00:50").
QString FormatTimeSpan(int64_t seconds);

// The state's name; "" for a value outside the enumeration.
QString GetStatus(Zelvano::Common::TorrentState state);

}  // namespace Rivulo::Common::Utils
