#pragma once

// What the viewer's flip views do with their items' content: an entry whose view is made gets its
// content loaded (IFlipItem::GetContent), an entry whose view goes (destroyed or pooled) has it
// cleared, and at most three loads run at once. An entry that went before its turn to load came is
// never loaded; one that went while it loaded is cleared as soon as its load ends.
//
// Threads: the UI thread only (the QML delegates call it); loads resume there.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <vector>

#include "platform/core/Task.h"
#include "viewer/helper/ViewerEntries.h"

namespace Orvel::UI::Viewer {

using Helper::Controls::ViewerControl::IFlipItem;

class ContentLoadLimiter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loadOneFile READ LoadOneFile WRITE SetLoadOneFile NOTIFY loadOneFileChanged)

public:
    static constexpr int kMaxLoads = 3;

    explicit ContentLoadLimiter(QObject* parent = nullptr);
    ~ContentLoadLimiter() override;

    // True: the content is managed elsewhere; preparing and clearing leave it alone.
    bool LoadOneFile() const noexcept { return loadOneFile_; }
    void SetLoadOneFile(bool value);

    // The view of `entry` was made (a ViewerItem that is an IFlipItem; anything else is ignored).
    Q_INVOKABLE void Prepare(QObject* entry);
    // The view of `entry` went.
    Q_INVOKABLE void Clear(QObject* entry);
    // The viewer went: every entry that was prepared has its content cleared.
    Q_INVOKABLE void ClearAll();

    int Running() const noexcept { return running_; }
    int PeakRunning() const noexcept { return peak_; }

signals:
    void loadOneFileChanged();
    void errorOccurred(const QString& message);

private:
    struct Loaded {
        QPointer<QObject> object;
        IFlipItem* item;
    };
    bool Listed(IFlipItem* item) const;
    Rivulo::Platform::Task<void> Acquire();
    void Release();
    static Rivulo::Platform::Task<void> Load(ContentLoadLimiter* self, std::weak_ptr<void> guard,
                                             QPointer<QObject> object, IFlipItem* item);

    bool loadOneFile_ = false;
    std::vector<Loaded> _loadedItems;
    int free_ = kMaxLoads;
    std::deque<Rivulo::Platform::TaskCompletionSource<void>> waiting_;
    int running_ = 0;
    int peak_ = 0;
    std::shared_ptr<char> guard_ = std::make_shared<char>();
};

}  // namespace Orvel::UI::Viewer
