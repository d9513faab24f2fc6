#pragma once

// The UI tools of the helper library on Qt Quick: byte sizes in the UI's words, flow direction,
// element bounds, tool tips, keyboard-focus stepping; file-type thumbnails and bitmaps; the failure
// boundary, message dialogs and store links.
//
// Everything here runs on the UI thread (it touches items, windows, icons), except FormatBytes,
// which may run anywhere. Awaits resume on the UI thread when it is marked with the QtDispatcher
// (see platform/core/Executor.h); the app does that at start-up.
//
// Thumbnails: the icon of a file type is the icon theme's icon for the MIME type its extension
// names (the type's icon, then its generic icon), made once per extension and size and kept until
// the display scale changes; a file type without an icon gets the bundled default image. QML shows
// them as "image://orvelthumbnail/<file name>" with sourceSize as the size.
//
// Dialogs go through an IMessageDialogPresenter (by default the module's MessageDialog.qml in the
// active window) and links through an IUriLauncher (by default QDesktopServices; store links open
// nothing on this system). Tests replace both.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/utils/SafeOperations.h"
#include "lib/utils/UIRules.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"

class QIODevice;
class QKeyEvent;
class QQmlEngine;
class QQuickItem;
class QWindow;

namespace Orvel::UI {

struct MessageDialogCommand {
    QString Id;
    QString Label;
};

struct MessageDialogRequest {
    QString Content;
    QString Title;
    std::vector<MessageDialogCommand> Commands;  // none: one close button of the dialog's own
    int CancelCommandIndex = -1;                 // the command that dismissing the dialog chooses
    int DefaultCommandIndex = -1;                // the command that Enter chooses
};

// Shows a message dialog; the task ends with the chosen command's id ("" for the dialog's own close
// button or a dismissal without a cancel command).
class IMessageDialogPresenter {
public:
    virtual ~IMessageDialogPresenter() = default;
    virtual Rivulo::Platform::Task<QString> ShowAsync(MessageDialogRequest request) = 0;
};

// Opens an address; true when something took it.
class IUriLauncher {
public:
    virtual ~IUriLauncher() = default;
    virtual Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) = 0;
};

// The thumbnail modes of storage items (only the size matters here).
enum class ThumbnailMode : int { PicturesView = 0, VideosView = 1, MusicView = 2, DocumentsView = 3, ListView = 4, SingleItem = 5 };

class UITools {
public:
    using UnsafeOperationAsync = Orvel::UI::UnsafeOperationAsync;
    using OnError = Orvel::UI::OnError;

    // --- formatting, layout, focus

    // With the unit words of "BAbbr" ... "TBAbbr" (read once) and the locale's decimal separator.
    static QString FormatBytes(uint64_t count, bool kilobytes);
    static QString FormatBytes(int64_t count, bool kilobytes);

    // Mirrors the item's layout (LayoutMirroring, for its children too) for a right-to-left UI
    // language, and turns mirroring off otherwise.
    static void SetRTLFlowIfNeed(QQuickItem* element);
    // The item's bounds in window coordinates.
    static QRectF GetElementRect(QQuickItem* element);
    // Each item's tool tip becomes the text of its resource name + "/Label" in the app's default
    // map, or goes away when `show` is false.
    static void SetTooltips(const std::vector<std::pair<QQuickItem*, QString>>& map, bool show);

    // Moves focus among the buttons (QQuickAbstractButton) below the root, in depth-first order;
    // hidden and disabled ones are skipped. Nothing happens when no button has focus.
    static void SelectButtonWithKeys(QQuickItem* root, FocusNavigationDirection direction, bool wrap);
    // The same among the items of type T.
    template <typename T>
    static void SelectWithKeysByType(QQuickItem* root, FocusNavigationDirection direction, bool wrap) {
        SelectWithKeys(root, [](QQuickItem* item) { return qobject_cast<T*>(item) != nullptr; }, direction, wrap);
    }
    static void SelectWithKeys(QQuickItem* root, const std::function<bool(QQuickItem*)>& isOfType,
                               FocusNavigationDirection direction, bool wrap);

    // --- thumbnails and bitmaps

    // The file type's icon, or the default image.
    static Rivulo::Platform::Task<QImage> GetTempThumbnailImageAsync(QString fileName, uint32_t size);
    // The file type's icon through the cache and the request table; nullopt when there is none.
    static Rivulo::Platform::Task<std::optional<QImage>> GetTempThumbnailAsync(QString fileName, uint32_t size);
    // The icon of the extension's MIME type at the size and the display scale, made now; one attempt.
    static Rivulo::Platform::Task<std::optional<QImage>> GetFileThumbnailAsync(QString extension, uint32_t size);
    // A real file or folder: a picture decoded to fit the size (0: its own size); anything else
    // the icon of its MIME type.
    static Rivulo::Platform::Task<QImage> GetStorageItemThumbnailAsync(QString path, ThumbnailMode mode, uint32_t size);
    static Rivulo::Platform::Task<QImage> GetStorageItemThumbnailAsync(QString path, ThumbnailMode mode);
    // The thumbnail itself, or the one default image for none.
    static QImage ConvertThumbnailToBitmapImage(const std::optional<QImage>& thumbnail);
    static QImage DefaultFileImage();
    // Decodes a picture from the stream; with `limitToWindow` no taller than the longer side of the
    // active window. Fails with OperationCanceledException when cancelled first, and with
    // std::runtime_error when the data is no picture.
    static Rivulo::Platform::Task<QImage> CreateBitmapImageFromStreamAsync(bool limitToWindow, QIODevice& stream,
                                                                            Rivulo::Platform::CancellationToken cancellation = {});
    // The decode height CreateBitmapImageFromStreamAsync uses (0: none).
    static int BitmapDecodeHeight(bool limitToWindow);
    // The display scale changed: icons are made again at the new scale.
    static void OnDpiChanged();
    // Calls OnDpiChanged whenever the device pixel ratio of the window's screen changes.
    static void WatchDisplayScale(QWindow* window);
    // Adds the "orvelthumbnail" image provider to the engine.
    static void RegisterImageProviders(QQmlEngine& engine);

    // --- failures, dialogs, store links

    // Runs the operation; a failure goes to the handler, or without one to ProcessError. The task
    // then completes normally; a failure of the handler reaches it.
    static Rivulo::Platform::Task<void> DoSafelyAsync(UnsafeOperationAsync operation, OnError onError = {});
    // Shows the failure's message (and its inner one's) under the title "Error"; returns at once.
    static void ProcessError(std::exception_ptr error);
    // Rate / report a problem (to the address) / cancel; the id of the command chosen.
    static Rivulo::Platform::Task<QString> ShowRateMessageDialog(QString supportAddress);
    // More apps of the publisher / cancel; the id of the command chosen.
    static Rivulo::Platform::Task<QString> ShowMoreAppsMessageDialog(QString publisher);
    static Rivulo::Platform::Task<void> SearchPublisherApps(QString publisher);
    static Rivulo::Platform::Task<void> SearchStoreApps(QString query);

    // Replaceable services (null restores the default) and the app package's family name.
    static void SetMessageDialogPresenter(std::shared_ptr<IMessageDialogPresenter> presenter);
    static std::shared_ptr<IMessageDialogPresenter> MessageDialogPresenter();
    static void SetUriLauncher(std::shared_ptr<IUriLauncher> launcher);
    static std::shared_ptr<IUriLauncher> UriLauncher();
    static void SetPackageFamilyName(QString name);
    static QString PackageFamilyName();
};

namespace Helper {

class UINavigation {
public:
    // Alt (Menu), Shift and Control as they are held now.
    static ModifierKeys GetModifierKeys();
    // The direction of an arrow key while no modifier is held; None for any other key.
    static FocusNavigationDirection GetFocusNavigationDirection(const QKeyEvent& event);
    // The key as the direction table knows it.
    static VirtualKey FromQtKey(int key);
};

}  // namespace Helper
}  // namespace Orvel::UI
