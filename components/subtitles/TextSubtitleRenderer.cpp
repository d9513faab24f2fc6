/*
 * Turns a playback time into subtitles drawn on the frame. Initialize loads the entries once and
 * then replays the samples that AddSubtitle queued before that. ProcessFrame brings the visible
 * set up to the given time, and each newly visible entry gets a y that is both its key in active_
 * and the height it is drawn at. A cursor into the sorted entries avoids a full scan while time
 * runs forward, so it has to be moved when time goes back or an earlier entry is inserted.
 */
#include "components/subtitles/TextSubtitleRenderer.h"

#include <exception>

#include "platform/graphics/Surface.h"

namespace Captivo {

using namespace Rivulo::Platform::Media;

namespace {

// Samples kept before the first Initialize, at most.
constexpr std::size_t kMaxPending = 4096;

// Touching edges are no overlap: 0..10 against 10..20 gives false, against 9..20 true. This lets
// the searches below stack entries edge to edge.
bool SpansOverlap(float a0, float a1, float b0, float b1) { return (a0 >= b0 || a1 > b0) && (a0 < b1 || a1 <= b1); }

bool Overlaps(float x, float y, float w, float h, float ry, const TextSubtitleRenderer::Active& r) {
    return SpansOverlap(x, x + w, r.X, r.X + r.Width) && SpansOverlap(y, y + h, ry, ry + r.Height);
}

}  // namespace

// Relies on entries_ being declared before cursor_, since members are built in declaration order.
TextSubtitleRenderer::TextSubtitleRenderer(std::shared_ptr<SubtitleReader> reader)
    : reader_(std::move(reader)), cursor_(entries_.end()) {}

TextSubtitleRenderer::~TextSubtitleRenderer() = default;

// The zero size makes ProcessFrame return before drawing until Initialize sets a new one. The
// loaded entries stay, so the reader is not asked again.
void TextSubtitleRenderer::ReleaseDeviceResources() {
    width_ = height_ = 0;
    active_.clear();
}

// Passes pointers to the renderer's own factory and format, so both must be set up before the
// first call.
BuildContext TextSubtitleRenderer::Build() {
    return BuildContext{{width_, height_}, {20, 20}, factory_.get(), &format_, cache_};
}

HRESULT TextSubtitleRenderer::Initialize(std::uint32_t width, std::uint32_t height) {
    try {
        width_ = width;
        height_ = height;
        if (!factory_) {
            factory_ = std::make_unique<Graphics::TextFactory>();
        }
        if (reader_ && !loaded_) {
            format_ = Graphics::TextFormat{};
            format_.FontFamily = "Arial";
            format_.Weight = Graphics::FontWeightNormal;
            format_.Size = static_cast<float>(height) * 0.05f;
            format_.Alignment = Graphics::TextAlignment::Center;
            format_.Paragraph = Graphics::ParagraphAlignment::Near;
            entries_ = reader_->Load(Build());
            cursor_ = entries_.begin();
            lastTime_ = 0;
            // Set before the replay, because AddSubtitle would otherwise queue the samples again.
            // If Load throws, it stays false and the next Initialize tries again.
            loaded_ = true;
            std::vector<Pending> pending = std::move(pending_);
            pending_.clear();
            for (const Pending& sample : pending) {
                AddSubtitle(sample.Bytes, sample.Start, sample.Duration);
            }
        }
        return S_OK;
    } catch (const DirectXException& e) {
        return e.Result();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

// Ended entries are removed first so that their space is free for new ones. An entry is visible
// from its start up to, but not including, its end.
void TextSubtitleRenderer::UpdateActiveSubtitles(std::int64_t t) {
    for (auto it = active_.begin(); it != active_.end();) {
        const auto& entry = it->second.Entry;
        if (t >= entry->GetEndTime() || t < entry->GetStartTime()) {
            it = active_.erase(it);
        } else {
            ++it;
        }
    }
    // After a step back in time the walk restarts at the first entry; entries still active are
    // recognised below and keep their place.
    if (t < lastTime_) {
        cursor_ = entries_.begin();
    }
    lastTime_ = t;
    for (; cursor_ != entries_.end(); ++cursor_) {
        const auto& entry = cursor_->second;
        if (t < entry->GetStartTime()) {
            break;
        }
        if (t < entry->GetEndTime()) {
            bool shown = false;
            for (const auto& [y, record] : active_) {
                if (record.Entry == entry) {
                    shown = true;
                    break;
                }
            }
            if (!shown) {
                PlaceSubtitle(entry);
            }
        }
    }
}

void TextSubtitleRenderer::PlaceSubtitle(const std::shared_ptr<ISubtitle>& entry) {
    const auto [ox, oy] = entry->GetOrigin();
    const auto [w, h] = entry->GetSize();
    const std::int32_t code = entry->GetPlacement().second;
    const float H = static_cast<float>(height_);
    float y;
    switch (code) {
        case PlaceBottom: y = FindFreeSpaceUp(H - h - kEdgeMargin, ox, w, h); break;
        case PlaceTop: y = FindFreeSpaceDown(kEdgeMargin, ox, w, h); break;
        // Tries downwards from the centre, then upwards from it if the bottom margin is crossed,
        // and finally downwards from the top margin.
        case PlaceMiddle: {
            const float g = (H - h) * 0.5f;
            y = FindFreeSpaceDown(g, ox, w, h);
            if (y + h > H - kEdgeMargin) {
                y = FindFreeSpaceUp(g, ox, w, h);
                if (y < kEdgeMargin) {
                    y = FindFreeSpaceDown(kEdgeMargin, ox, w, h);
                }
            }
            break;
        }
        // Entries with their own origin are not moved, even when they cover others.
        default: y = oy; break;
    }
    active_.emplace(y, Active{ox, w, h, entry});
}

// Entries starting above y0 are checked first, as they may reach down into the span, then those
// from y0 on. Each hit moves y to that entry's bottom, which also extends the range still to be
// checked. With y0 = 20 and an entry at 20..60, the result is 60.
float TextSubtitleRenderer::FindFreeSpaceDown(float y0, float x, float w, float h) const {
    float y = y0;
    const auto split = active_.lower_bound(y0);
    for (auto it = active_.begin(); it != split; ++it) {
        if (Overlaps(x, y, w, h, it->first, it->second)) {
            y = it->first + it->second.Height;
        }
    }
    for (auto it = split; it != active_.end() && it->first < y + h; ++it) {
        if (Overlaps(x, y, w, h, it->first, it->second)) {
            y = it->first + it->second.Height;
        }
    }
    return y;
}

// Walks from the lowest entry upwards, and each hit puts the new entry's bottom on the top of the
// one it met: a height of 40 at 660 over an entry at 660 gives 620. The result can lie above the
// frame, which the middle placement checks for.
float TextSubtitleRenderer::FindFreeSpaceUp(float y0, float x, float w, float h) const {
    float y = y0;
    const auto split = active_.upper_bound(y0);
    for (auto it = active_.end(); it != split;) {
        --it;
        if (Overlaps(x, y, w, h, it->first, it->second)) {
            y = it->first - h;
        }
    }
    for (auto it = split; it != active_.begin();) {
        --it;
        if (it->first + it->second.Height <= y) {
            break;
        }
        if (Overlaps(x, y, w, h, it->first, it->second)) {
            y = it->first - h;
        }
    }
    return y;
}

HRESULT TextSubtitleRenderer::ProcessFrame(std::uint8_t* scanline0, std::int32_t pitch, std::int64_t time) {
    try {
        UpdateActiveSubtitles(time);
        if (active_.empty() || width_ == 0 || height_ == 0) {
            return S_OK;
        }
        Graphics::Surface surface(scanline0, pitch, static_cast<int>(width_), static_cast<int>(height_));
        {
            // The block ends the context's life before the surface is flushed.
            Graphics::Context context(surface);
            for (auto& [y, record] : active_) {
                record.Entry->Draw(context, textColor_, boxColor_, record.X, y);
            }
            context.Flush();
        }
        surface.Flush();
        return S_OK;
    } catch (const DirectXException& e) {
        return e.Result();
    } catch (const std::invalid_argument&) {
        return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT TextSubtitleRenderer::AddSubtitle(std::span<const std::uint8_t> bytes, std::int64_t start,
                                          std::int64_t duration) {
    if (!reader_) {
        return S_OK;
    }
    // The bytes are copied because the span does not own them. Samples beyond the limit are
    // dropped and still report S_OK.
    if (!loaded_) {
        if (pending_.size() < kMaxPending) {
            pending_.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), start, duration});
        }
        return S_OK;
    }
    std::shared_ptr<ISubtitle> entry;
    try {
        entry = reader_->FromSample(start, start + duration, bytes, Build());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return S_OK;
    }
    if (!entry) {
        return S_OK;
    }
    const auto [first, last] = entries_.equal_range(start);
    // A sample with the same start and end as a stored entry counts as a repeat.
    for (auto it = first; it != last; ++it) {
        if (it->second->GetEndTime() == entry->GetEndTime()) {
            return S_OK;
        }
    }
    // Without this, an entry inserted behind the cursor would be passed over until time goes back.
    // With the cursor at 9000 and a new start of 5000 it returns to 5000; entries it then meets
    // again are not placed twice.
    const bool moveCursor = cursor_ == entries_.end() || cursor_->first > start;
    const auto inserted = entries_.emplace(start, std::move(entry));
    if (moveCursor) {
        cursor_ = inserted;
    }
    return S_OK;
}

}  // namespace Captivo
