#include "app/ViewModels/Items/FileItem.h"

#include <mutex>

#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/FileRules.h"
#include "app/ViewModels/rules/ItemRules.h"
#include "engine/client/TorrentManager.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

FileItem::FileItem(FilePtr file, std::weak_ptr<Zelvano::Client::TorrentManager> manager)
    : file_(std::move(file)), manager_(std::move(manager)) {
    Update();
}

QString FileItem::Name() const { return QString::fromStdString(Rules::FileNameText(file_->Path())); }
QString FileItem::DisplayType() const { return QString::fromStdString(Rules::DisplayTypeText(file_->Path())); }
QString FileItem::Size() const { return Orvel::UI::UITools::FormatBytes(file_->Length(), false); }
QString FileItem::Downloaded() const { return QString::fromStdString(Rules::PercentText(progress_)); }

QString FileItem::Priority() const {
    const std::string key(Rules::PriorityTextKey(priority_, completed_));
    return key.empty() ? QString() : ViewModelBase::GetString(key.c_str());
}

FileItem::Pieces FileItem::ReadPieces(const Zelvano::Common::TorrentFile& file, const Zelvano::Client::TorrentManager* manager) {
    std::unique_lock<std::mutex> lock;
    if (manager != nullptr) {
        lock = std::unique_lock(manager->Locker());
    }
    const auto& bits = file.BitField();
    Pieces pieces;
    pieces.Progress = bits.Length() > 0 ? static_cast<double>(bits.TrueCount()) / bits.Length() * 100.0 : 0.0;
    pieces.Downloaded = bits.AllTrue();
    pieces.Completed = file.Completed();
    return pieces;
}

void FileItem::Update() {
    const auto manager = manager_.lock();
    const Pieces pieces = ReadPieces(*file_, manager.get());
    if (SetProperty(progress_, pieces.Progress, "Progress")) {
        OnPropertyChanged("Downloaded");
    }
    SetProperty(priority_, file_->Priority(), "Priority");
    if (SetProperty(completed_, pieces.Completed, "Completed")) {
        OnPropertyChanged("Priority");
    }
}

void FileItem::SetPriority(Zelvano::Common::Priority priority) {
    file_->SetPriority(priority);
    OnPropertyChanged("Priority");
}

}  // namespace Rivulo::ViewModels
