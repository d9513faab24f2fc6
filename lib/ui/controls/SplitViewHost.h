#pragma once

// A pane beside or over the content: the shell's navigation pane. displayMode: Overlay 0 (the
// open pane lies over the content; closed, nothing shows), Inline 1 (the open pane pushes the
// content aside), CompactOverlay 2 and CompactInline 3 (closed, a strip of compactPaneLength
// stays; open, the pane lies over the content, or pushes it aside). SplitPaneLayout is the rule;
// the item places `pane` and `content` (its own children) by it on every change. UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace Orvel::UI::UWP::Controls {

enum class SplitViewDisplayMode { Overlay = 0, Inline = 1, CompactOverlay = 2, CompactInline = 3 };

struct SplitPanePlacement {
    double PaneWidth = 0;
    // Where the content starts and how wide it is.
    double ContentX = 0;
    double ContentWidth = 0;
    bool operator==(const SplitPanePlacement&) const = default;
};

// Lengths below 0 or not finite count as 0; the pane never exceeds the whole width.
SplitPanePlacement SplitPaneLayout(SplitViewDisplayMode mode, bool open, double openPaneLength, double compactPaneLength, double width);

inline bool IsOverlayMode(SplitViewDisplayMode mode) {
    return mode == SplitViewDisplayMode::Overlay || mode == SplitViewDisplayMode::CompactOverlay;
}
inline bool IsCompactMode(SplitViewDisplayMode mode) {
    return mode == SplitViewDisplayMode::CompactOverlay || mode == SplitViewDisplayMode::CompactInline;
}

class SplitViewHost : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isPaneOpen READ IsPaneOpen WRITE SetIsPaneOpen NOTIFY isPaneOpenChanged)
    Q_PROPERTY(int displayMode READ DisplayModeValue WRITE SetDisplayModeValue NOTIFY layoutChanged)
    Q_PROPERTY(double openPaneLength READ OpenPaneLength WRITE SetOpenPaneLength NOTIFY layoutChanged)
    Q_PROPERTY(double compactPaneLength READ CompactPaneLength WRITE SetCompactPaneLength NOTIFY layoutChanged)
    Q_PROPERTY(QQuickItem* pane READ Pane WRITE SetPane NOTIFY layoutChanged)
    Q_PROPERTY(QQuickItem* content READ Content WRITE SetContent NOTIFY layoutChanged)

public:
    explicit SplitViewHost(QQuickItem* parent = nullptr);

    bool IsPaneOpen() const { return open_; }
    void SetIsPaneOpen(bool open);
    SplitViewDisplayMode DisplayMode() const { return mode_; }
    int DisplayModeValue() const { return static_cast<int>(mode_); }
    void SetDisplayModeValue(int mode);
    double OpenPaneLength() const { return openLength_; }
    void SetOpenPaneLength(double value);
    double CompactPaneLength() const { return compactLength_; }
    void SetCompactPaneLength(double value);
    QQuickItem* Pane() const { return pane_; }
    void SetPane(QQuickItem* pane);
    QQuickItem* Content() const { return content_; }
    void SetContent(QQuickItem* content);

    // The first SplitViewHost among the item's ancestors, or null.
    static SplitViewHost* Find(QQuickItem* item);

signals:
    void isPaneOpenChanged();
    void layoutChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void Layout();

    bool open_ = false;
    SplitViewDisplayMode mode_ = SplitViewDisplayMode::Overlay;
    double openLength_ = 320;
    double compactLength_ = 48;
    QPointer<QQuickItem> pane_;
    QPointer<QQuickItem> content_;
};

}  // namespace Orvel::UI::UWP::Controls
