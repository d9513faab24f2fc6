#pragma once

// The subtitle track chooser of one source, published in the shared property set. It holds the source
// weakly: once the source is shut down or gone it answers as a file without subtitles.

#include <memory>

#include "components/matroska/velmora/Velmora.h"
#include "platform/media/ISubtitlesController.h"

namespace Velmora {

class SubtitlesController final : public ISubtitlesController {
public:
    explicit SubtitlesController(std::shared_ptr<SourceLink> link) : link_(std::move(link)) {}

    HRESULT GetStreamsCount(std::int32_t* count) override;
    HRESULT GetStreamNameByID(std::int32_t id, std::string* name) override;
    HRESULT GetStreamLanguageByID(std::int32_t id, std::string* language) override;
    HRESULT GetStreamTypeByID(std::int32_t id, std::string* type) override;
    HRESULT GetStreamDescriptionBufferByID(std::int32_t id, std::vector<std::uint8_t>* buffer) override;
    HRESULT SelectStream(std::int32_t id) override;
    HRESULT ClearSelection() override;
    HRESULT GetSelectedStreamID(std::int32_t* id) override;
    HRESULT GetDefaultStreamID(std::int32_t* id) override;

private:
    ~SubtitlesController() override = default;
    // Runs call on the live source under the link's lock (the source cannot go meanwhile); answers
    // whenGone when it is shut down or destroyed.
    template <typename Call>
    HRESULT WithSource(HRESULT whenGone, Call&& call);

    std::shared_ptr<SourceLink> link_;
};

}  // namespace Velmora
