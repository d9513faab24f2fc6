/*
 * A disk writer with a default open-file limit and its own existence check.
 */
#include "app/Model/RivuloDiskWriter.h"

namespace Rivulo::Model {

RivuloDiskWriter::RivuloDiskWriter() : DiskWriter(DefaultMaxOpenFiles) {}

RivuloDiskWriter::RivuloDiskWriter(Zelvano::Client::Storage::IFileLayer& layer)
    : DiskWriter(DefaultMaxOpenFiles, layer) {}

bool RivuloDiskWriter::ExistsImpl(const FilePtr& file) {
    // A file without a disk path counts as missing, and the layer is not asked.
    std::optional<std::filesystem::path> path = StreamsBuffer().DiskPath(*file);
    return path && Zelvano::Client::Storage::TryGetItem(Layer(), *path).has_value();
}

}  // namespace Rivulo::Model
