// ViewerControl: the player's four menus (audio track, subtitles, playback rate, bitrate), built
// afresh each time one opens, and the subtitle menu's pick of subtitle files.

#include <QCoreApplication>
#include <QLocale>

#include "platform/core/Executor.h"
#include "viewer/ViewerControl.h"
#include "viewer/helper/SubtitleTools.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/rules/PlayerBarRules.h"

namespace Orvel::UI::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;

namespace {

constexpr const char* kResources = "Orvel.UI.Viewer.Helper/Resources";

// The text of a resource key; the English one when no translation holds it.
std::string Resource(const char* key, const char* english) {
    // Qt returns the key itself when it finds no translation, so a text equal to the key counts as
    // missing, just like an empty one.
    const QString text = QCoreApplication::translate(kResources, key);
    return (text.isEmpty() || text == QLatin1String(key)) ? english : text.toStdString();
}

// Puts a number, counted from 1 by the callers, in place of {0}: with the English text, 3 gives
// "Subtitles 3".
std::string NoNameSubtitle(int number) {
    return QString::fromStdString(Resource("NoNameSubtitle", "Subtitles {0}"))
        .replace(QStringLiteral("{0}"), QString::number(number))
        .toStdString();
}

// An empty text counts as blank too, since the search then finds no character at all.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The picked files' subtitles (a lone ".idx" with the ".sub" beside it), found on the worker pool.
Rivulo::Platform::Task<Orvel::UI::SubtitleTools::SubtitleList> ScanPickedSubtitlesAsync(std::vector<std::filesystem::path> picked) {
    // Everything below this line runs on a pool thread, so the disk checks and the search do not
    // hold up the UI thread. The caller has to get back to the UI thread by itself afterwards.
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    const auto files = Rules::WithVobSubPartners(std::move(picked), [](const std::filesystem::path& path) {
        // With an error code the check answers false for a path that can't be read instead of
        // throwing, so one such path does not end the whole scan.
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    });
    co_return Orvel::UI::SubtitleTools::Find(files, std::string());
}

}  // namespace

// Each command captures its stream's index by value as the menu is built, and the check mark is
// likewise a snapshot of that moment. Without a view model the menu is empty.
ViewerMenu ViewerControl::GetAudioMenu() {
    ViewerMenu menu;
    ViewModelBase* viewModel = ViewModel();
    if (viewModel == nullptr) return menu;
    const auto& streams = viewModel->AudioStreams();
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const int index = static_cast<int>(i);
        menu.push_back({streams[i], viewModel->CurrentAudioStream() == index, true,
                        [viewModel, index] { viewModel->SetCurrentAudioStream(index); }});
    }
    return menu;
}

// The order is fixed: open a file, switch off, then the internal subtitles, then the external
// ones. Internal and external entries each carry an index into their own list, not their position
// in the menu.
ViewerMenu ViewerControl::GetSubtitleMenu() {
    ViewerMenu menu;
    ViewModelBase* viewModel = ViewModel();
    if (viewModel == nullptr) return menu;
    auto alive = AliveFlag();
    // An action rather than a toggle, so it is not checkable. The command uses this, so it first
    // checks its own copy of the alive flag and does nothing once the control has gone.
    menu.push_back({Resource("OpenFile", "Open subtitle file…"), false, false, [this, alive] {
                        if (!alive->load()) return;
                        pickAsync_ = PickExternalSubtitlesAsync();
                        Start(pickAsync_);
                    }});
    menu.push_back({Resource("DisableSubtitle", "Off"), viewModel->SubtitleDisabled(), true,
                    [viewModel] { viewModel->DisaleSubtitles(); }});
    const int selected = viewModel->CurrentInternalSubtitle();
    const auto& internal = viewModel->InternalSubtitles();
    for (std::size_t i = 0; i < internal.size(); ++i) {
        const auto& entry = internal[i];
        const int index = static_cast<int>(i);
        // The type is copied into the command because entry refers into the view model's list,
        // which may have changed by the time the command runs. An unnamed subtitle is numbered by
        // its position, so titled ones use up numbers too.
        menu.push_back({IsBlank(entry.Title) ? NoNameSubtitle(index + 1) : entry.Title,
                        selected == index, true,
                        [viewModel, index, type = entry.Type] { viewModel->SetInternalSubtitle(index, type); }});
    }
    const auto& external = viewModel->ExternalSubtitles();
    for (std::size_t j = 0; j < external.size(); ++j) {
        const int index = static_cast<int>(j);
        // Numbering goes on after the internal subtitles: with two of those, an unnamed first
        // external one becomes number 0 + 2 + 1 = 3.
        menu.push_back({IsBlank(external[j].Title) ? NoNameSubtitle(static_cast<int>(internal.size()) + index + 1)
                                                   : external[j].Title,
                        viewModel->CurrentExternalSubtitle() == index, true,
                        [viewModel, index] { viewModel->SetExternalSubtitle(index); }});
    }
    return menu;
}

// Shows the picker, scans the picked files on the worker pool, then adds the result to the view
// model on the UI thread. A failure leaves through the returned task, which the menu command hands
// to Start for reporting.
Rivulo::Platform::Task<void> ViewerControl::PickExternalSubtitlesAsync() {
    if (!subtitlePicker_) subtitlePicker_ = std::make_shared<DialogSubtitleFilePicker>(findChild<QObject*>(QStringLiteral("SubtitleFileDialog")));
    // The local copy keeps the picker alive across the wait even when the control and its member
    // go.
    auto picker = subtitlePicker_;
    // The pick may end after the control has gone (its dialog went with it): each step comes back
    // through the frame's own copy of the alive flag, and each step's failure is taken back to the
    // UI thread, where it goes to OnError.
    const auto alive = AliveFlag();
    // Failures are stored and rethrown later because a catch block can't contain co_await, and the
    // way back to the UI thread has to come first.
    std::exception_ptr failure;
    PickedFiles files;
    try {
        auto picking = picker->PickMultipleFilesAsync();
        files = co_await picking;
    } catch (...) {
        failure = std::current_exception();
    }
    auto picked = BackOnUi(alive);  // named: GCC 12 frees class temporaries of a co_await expression twice
    co_await picked;
    if (failure) std::rethrow_exception(failure);
    // A pick that returned no file list ends here quietly; it is not an error.
    if (!files) co_return;
    Orvel::UI::SubtitleTools::SubtitleList found;
    try {
        auto scan = ScanPickedSubtitlesAsync(std::move(*files));
        found = co_await scan;
    } catch (...) {
        failure = std::current_exception();
    }
    auto scanned = BackOnUi(alive);
    co_await scanned;
    if (failure) std::rethrow_exception(failure);
    // Read only after the last wait, since the data context may have changed while the dialog was
    // open or the scan ran.
    ViewModelBase* viewModel = ViewModel();
    if (viewModel == nullptr) co_return;
    // Both counts must be taken before the next call: it moves found away and may lengthen the
    // view model's list. With two subtitles present and three found, the rule below receives 2 and
    // 3.
    const std::size_t before = viewModel->ExternalSubtitles().size();
    const std::size_t added = found.size();
    viewModel->AddExternalSubtitles(std::move(found));
    if (const auto chosen = Rules::SubtitleToChooseAfterPick(before, added)) viewModel->SetExternalSubtitle(*chosen);
}

// A failure while reading the rates goes to the view model's OnError, and the menu keeps the
// entries built up to then.
ViewerMenu ViewerControl::GetPlaybackRateMenu() {
    ViewerMenu menu;
    ViewModelBase* viewModel = ViewModel();
    if (viewModel == nullptr) return menu;
    try {
        const double current = viewModel->PlaybackRate();
        for (double rate : Rules::PlaybackRates(viewModel->PlaybackRateMin(), viewModel->PlaybackRateMax(),
                                                        viewModel->PlaybackRateStep())) {
            // The text follows the user's locale with two decimals, so 1.5 reads "1.50" or "1,50".
            // The check mark needs an exact match: a current rate that is not among those offered
            // leaves no entry checked.
            menu.push_back({QLocale().toString(rate, 'f', 2).toStdString(), current == rate, true,
                            [viewModel, rate] { viewModel->SetPlaybackRate(rate); }});
        }
    } catch (...) {
        viewModel->OnError(std::current_exception());
    }
    return menu;
}

// Runs in two passes, because the text of an entry also depends on which bitrate is current: the
// first finds that index, the second builds the entries. A failure goes to OnError and leaves the
// entries built so far.
ViewerMenu ViewerControl::GetBitrateMenu() {
    ViewerMenu menu;
    ViewModelBase* viewModel = ViewModel();
    if (viewModel == nullptr) return menu;
    try {
        const auto& bitrates = viewModel->AvailableBitrates();
        std::vector<Rules::BitrateEntry> entries;
        for (const auto& b : bitrates) entries.push_back({b.Bitrate, b.Title});
        std::optional<std::size_t> currentIndex;
        // Stops at the first match, so among equal bitrates one entry is checked. Without a match
        // the index stays empty, which equals no i, and nothing is checked.
        for (std::size_t i = 0; i < bitrates.size() && !currentIndex; ++i) {
            if (viewModel->CurrentBitrate() == bitrates[i]) currentIndex = i;
        }
        for (std::size_t i = 0; i < bitrates.size(); ++i) {
            // The command holds its own copy of the bitrate instead of an index, so it does not
            // depend on the list staying the same until the entry is run.
            const VC::BitrateInfo chosen = bitrates[i];
            menu.push_back({Rules::BitrateEntryText(entries, i, currentIndex, viewModel->CurrentAutoBitrate()),
                            currentIndex == i, true, [viewModel, chosen] { viewModel->SetCurrentBitrate(chosen); }});
        }
    } catch (...) {
        viewModel->OnError(std::current_exception());
    }
    return menu;
}

}  // namespace Orvel::UI::Controls::ViewerControl
