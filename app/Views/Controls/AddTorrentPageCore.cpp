/*
 * Carries the add page's commands to its view model and turns the C++ rule tables into maps and
 * lists that QML can read. The one piece of state is viewModel_, a QPointer: once the model is
 * destroyed the counts read 0 and the commands do nothing. updateSelection copies the ticks of the
 * tree into the model's selection, and pageKey then judges keys by the counts the model reports.
 */
#include "app/Views/Controls/AddTorrentPageCore.h"

#include <vector>

#include "app/Views/Rules/AddPageRules.h"
#include "lib/ui/controls/SymbolGlyphs.h"
#include "platform/core/Task.h"

namespace Rivulo::Views {
namespace {

using Orvel::UI::UWP::Hierarchy::NodePtr;
using Orvel::UI::UWP::Hierarchy::ToggleState;

// Backspace and the device's Back key stay apart because the rules have a separate value for each;
// unlisted keys go on as Other, so the rules still decide about them.
AddPage::PageKey KeyOf(int key) {
    switch (key) {
        case Qt::Key_A:
            return AddPage::PageKey::A;
        case Qt::Key_S:
            return AddPage::PageKey::S;
        case Qt::Key_Backspace:
            return AddPage::PageKey::Back;
        case Qt::Key_Escape:
            return AddPage::PageKey::Escape;
        case Qt::Key_Back:
            return AddPage::PageKey::GoBack;
        default:
            return AddPage::PageKey::Other;
    }
}

const char* ActionName(AddPage::KeyAction action) {
    switch (action) {
        case AddPage::KeyAction::SelectAll:
            return "SelectAll";
        case AddPage::KeyAction::ClearSelection:
            return "ClearSelection";
        case AddPage::KeyAction::Start:
            return "Start";
        case AddPage::KeyAction::GoBack:
            return "GoBack";
        case AddPage::KeyAction::None:
            break;
    }
    // None ends up here, so QML gets an empty text for a key without an action.
    return "";
}

}  // namespace

// The old model's connections are cut first, or a replaced model that lives on would keep firing
// countsChanged. Both signals fire for a null model too, so that bindings let go of the old
// figures.
void AddTorrentPageCore::SetViewModel(ViewModels::AddTorrentViewModel* viewModel) {
    if (viewModel_ == viewModel) {
        return;
    }
    if (viewModel_) {
        disconnect(viewModel_, nullptr, this, nullptr);
    }
    viewModel_ = viewModel;
    if (viewModel_) {
        connect(viewModel_, &ViewModels::AddTorrentViewModel::selectedItemsTextChanged, this, &AddTorrentPageCore::countsChanged);
        connect(viewModel_, &ViewModels::AddTorrentViewModel::filesChanged, this, &AddTorrentPageCore::countsChanged);
    }
    emit viewModelChanged();
    emit countsChanged();
}

// Either the model or its file list may be null; both count as 0.
int AddTorrentPageCore::FileCount() const {
    const auto* files = viewModel_ ? viewModel_->Files() : nullptr;
    return files != nullptr ? static_cast<int>(files->size()) : 0;
}

int AddTorrentPageCore::SelectedCount() const { return viewModel_ ? static_cast<int>(viewModel_->SelectedCount()) : 0; }

void AddTorrentPageCore::updateSelection(bool calcSize) {
    if (!viewModel_) {
        return;
    }
    std::vector<ViewModels::FileItem*> checked;
    std::vector<NodePtr> pending;
    if (const auto& tree = viewModel_->Hierarchy()) {
        pending.assign(tree->begin(), tree->end());
    }
    // Walks the tree with an explicit stack instead of recursion. It takes from the back, so with
    // roots A and B, B and everything below it come before A, and the selection is not in display
    // order.
    while (!pending.empty()) {
        // The node is moved out and held by value, because the insert below may reallocate
        // pending.
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node == nullptr) {
            continue;
        }
        // Children are queued whatever the folder's own state, since a file under a folder that is
        // not Checked can itself be Checked.
        if (node->Children() != nullptr) {
            pending.insert(pending.end(), node->Children()->begin(), node->Children()->end());
        }
        auto* toggle = node->Toggle();
        if (toggle != nullptr && toggle->State() == ToggleState::Checked) {
            // A Checked node that yields no file item drops out. The list holds bare pointers, so
            // it relies on the tree keeping the files alive.
            if (auto file = ViewModels::HierarchyConverter::ConvertToFileItem(node)) {
                checked.push_back(file.get());
            }
        }
    }
    viewModel_->SetSelectedItems(checked);
    // Runs after SetSelectedItems, so the size is worked out with the new selection already in
    // place.
    if (calcSize) {
        viewModel_->CalcSize();
    }
    emit countsChanged();
}

void AddTorrentPageCore::clearSelection() {
    if (viewModel_) {
        viewModel_->SetSelectedItems({});
        emit countsChanged();
    }
}

void AddTorrentPageCore::onBack() {
    if (!viewModel_) {
        return;
    }
    // The handler may run after this page core is gone or has another model, so it captures the
    // model instead of this. A failure thus goes to the model whose OnBack raised it, or nowhere
    // if that model has been destroyed.
    QPointer<ViewModels::AddTorrentViewModel> model = viewModel_;
    Platform::FireAndForget(viewModel_->OnBack(), [model](std::exception_ptr error) {
        if (model) {
            model->OnError(error, false, "OnBackButton");
        }
    });
}

// The map keys are the names QML reads: one renamed only here reads as undefined there. The glyph
// goes out as text ready to show, not as a code point.
QVariantMap AddTorrentPageCore::setupForMode(int mode) {
    const AddPage::FilesViewSetup setup = AddPage::SetupForMode(mode);
    return {{QStringLiteral("form"), setup.Form == AddPage::HierarchyForm::Tree ? QStringLiteral("Tree") : QStringLiteral("Grid")},
            {QStringLiteral("itemTemplate"), QString::fromStdString(setup.ItemTemplate)},
            {QStringLiteral("containerStyle"), QString::fromStdString(setup.ContainerStyle)},
            {QStringLiteral("listLayout"), setup.ListLayout},
            {QStringLiteral("changesGrid"), setup.ChangesGrid},
            {QStringLiteral("glyph"), glyph(static_cast<int>(setup.Glyph))}};
}

QVariantMap AddTorrentPageCore::gridLayout(bool narrowView, bool listLayout, bool mobileMode) {
    const AddPage::GridLayout layout = AddPage::ChooseGridLayout(narrowView, listLayout, mobileMode);
    return {{QStringLiteral("itemsPanel"), QString::fromStdString(layout.ItemsPanel)},
            {QStringLiteral("containerStyle"), QString::fromStdString(layout.ContainerStyle)},
            {QStringLiteral("alternateRows"), layout.AlternateRows}};
}

QVariantList AddTorrentPageCore::viewModeMenu(bool mobileMode, int currentMode) {
    QVariantList entries;
    for (const AddPage::MenuEntry& entry : AddPage::ViewModeMenu(mobileMode, currentMode)) {
        entries.append(QVariantMap{{QStringLiteral("textKey"), QString::fromStdString(entry.TextKey)},
                                   {QStringLiteral("mode"), entry.Mode},
                                   {QStringLiteral("enabled"), entry.Enabled},
                                   {QStringLiteral("highlighted"), entry.Highlighted}});
    }
    return entries;
}

// Not static like the other tables, because the rule also needs the current counts. Control+A
// arrives as Key_A with ControlModifier in the int and reaches the rule as PageKey::A with only
// the control flag true; without a model both counts are 0.
QVariantMap AddTorrentPageCore::pageKey(int key, int modifiers) const {
    const Qt::KeyboardModifiers held(modifiers);
    const AddPage::KeyResult result =
        AddPage::PageKeyDown(KeyOf(key), held.testFlag(Qt::ControlModifier), held.testFlag(Qt::ShiftModifier),
                             held.testFlag(Qt::AltModifier), SelectedCount(), FileCount());
    return {{QStringLiteral("action"), QString::fromLatin1(ActionName(result.Action))}, {QStringLiteral("handled"), result.Handled}};
}

bool AddTorrentPageCore::confirmTextRule(const QString& text) { return AddPage::ConfirmTextRule(text.toStdString()); }

QString AddTorrentPageCore::glyph(int codePoint) { return Orvel::UI::UWP::Controls::SymbolGlyphs::glyph(codePoint); }

}  // namespace Rivulo::Views
