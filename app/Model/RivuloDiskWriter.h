#pragma once

// The app's disk writer: a DiskWriter with 512 open files whose existence test asks the file
// system without failing (a missing item or a failed lookup is simply "absent").

#include "engine/client/disk/DiskWriter.h"

namespace Rivulo::Model {

class RivuloDiskWriter : public Zelvano::Client::PieceWriters::DiskWriter {
public:
    RivuloDiskWriter();
    // Over another file layer, for tests.
    explicit RivuloDiskWriter(Zelvano::Client::Storage::IFileLayer& layer);

protected:
    bool ExistsImpl(const FilePtr& file) override;
};

}  // namespace Rivulo::Model
