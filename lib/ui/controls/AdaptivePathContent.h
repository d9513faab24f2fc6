#pragma once

// Shows a path in its text item (content, a Text), shortened from the middle (PathCompression.h)
// so that it fits the control's width (and its height when that is set). Candidates are measured
// with QFontMetricsF in the text item's font; the item is written only with the final text. Runs
// again on a change of path, size, content or the content's font; a change of compressor counts
// from the next run. A null path shows as empty. UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <functional>
#include <QtQml/qqmlregistration.h>

namespace Orvel::UI::UWP::Controls {

class AdaptivePathContent : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ Path WRITE SetPath NOTIFY pathChanged)
    Q_PROPERTY(QString compressor READ Compressor WRITE SetCompressor NOTIFY compressorChanged)
    Q_PROPERTY(QQuickItem* content READ Content WRITE SetContent NOTIFY contentChanged)

public:
    explicit AdaptivePathContent(QQuickItem* parent = nullptr);

    QString Path() const { return path_; }
    void SetPath(const QString& path);
    QString Compressor() const { return compressor_; }
    void SetCompressor(const QString& compressor);
    QQuickItem* Content() const { return content_; }
    void SetContent(QQuickItem* content);

    // Sets the content's text for the current size.
    Q_SLOT void Measure();

signals:
    void pathChanged();
    void compressorChanged();
    void contentChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    // The shortening itself (PathCompression.h's); a subclass may shorten by a rule of its own.
    virtual QString Compress(const QString& path, const QString& compressor,
                             const std::function<bool(const QString&)>& fits) const;

private:
    QString path_;
    QString compressor_ = QStringLiteral("...");
    QPointer<QQuickItem> content_;
    QMetaObject::Connection fontConnection_;
};

}  // namespace Orvel::UI::UWP::Controls
