#pragma once

// The list file "torrents.data": the data-contract XML of a list of TorrentData.
//
//   <ArrayOfTorrentData xmlns="http://schemas.datacontract.org/2004/07/Rivulo.Model"
//                       xmlns:i="http://www.w3.org/2001/XMLSchema-instance">
//     <TorrentData> twelve members, always all, in this order </TorrentData> ...
//   </ArrayOfTorrentData>
//
// Members: Date, _dataBytesDownloaded, _dataBytesUploaded, _elapsedTime, _filesPriority, _isActive,
// _name, _newFolderCreated, _order, _targetFolderKey, _torrentFileName, _uri. A null entry is
// <TorrentData i:nil="true"/>. Written on one line without a declaration.
//
// Reading is tolerant about structure (missing members keep their zero values, unknown elements
// and members out of order are skipped) and strict about values: a bad number, boolean, duration,
// date or priority, nil on a value member, another root or a DOCTYPE fail the whole read.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Model/Common/Utils.h"
#include "app/Model/TorrentData.h"

namespace Rivulo::Model {

struct TorrentDataContract {
    static std::string Serialize(const std::vector<std::shared_ptr<TorrentData>>& list);
    // DataContractError on any failure.
    static std::vector<std::shared_ptr<TorrentData>> Deserialize(std::string_view bytes);
};

}  // namespace Rivulo::Model

template <>
struct Rivulo::Common::Utils::ListContract<Rivulo::Model::TorrentData> : Rivulo::Model::TorrentDataContract {};
