// Opens an in-memory file through the Matroska byte-stream handler and pulls every sample of every
// stream, selected or not.

#include <cstddef>
#include <cstdint>

#include "components/matroska/velmora/tests/support/SourceHarness.h"

// Loads the bytes as a source, selects every stream, starts it and drains each started stream; a
// file the handler refuses is a normal outcome and ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Velmora::Testing;
    using namespace Rivulo::Platform::Media;
    Opened opened = OpenBytes(std::vector<std::uint8_t>(data, data + size));
    if (FAILED(opened.End) || !opened.Source) {
        return 0;
    }
    Ref<IMFPresentationDescriptor> pd;
    if (SUCCEEDED(opened.Source->CreatePresentationDescriptor(pd.Put()))) {
        std::uint32_t count = 0;
        pd->GetStreamDescriptorCount(&count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // A descriptor may arrive with some streams deselected, and those would not be
            // started.
            pd->SelectStream(i);
        }
        Started started = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
        if (SUCCEEDED(started.Status)) {
            for (auto& [id, stream] : started.Streams) {
                Pull(stream.Get());
            }
        }
    }
    // Reached even when the descriptor or the start failed, since a media source must be shut down
    // explicitly.
    opened.Source->Shutdown();
    return 0;
}
