#pragma once

// Attached helpers of the item tree.
//
// Clip.toBounds: the item clips its content to its own bounds (0, 0, width, height), following
// every resize; false removes the clip.
//
// RichTextBlock.formatString / RichTextBlock.placeholders, on a Text item: fills the text with the
// runs of the format ("Open {0} or {1}") and the Inline objects it names. The text becomes styled
// text; an Inline with `hyperlink` set is a link whose activation emits its clicked(). The update
// consumes the placeholders: they move into the text's inlines (behind those it already had) and
// the text gets a new empty list. An update that names a placeholder that is not there changes
// nothing. Each text has its own placeholder list, and an update never runs again on the
// notifications of its own clearing. Set the placeholders before the format.

#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <variant>
#include <vector>

class QQuickItem;

namespace Orvel::UI::Helper {

class Clip : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Clip is an attached type")
    QML_ATTACHED(Clip)
    Q_PROPERTY(bool toBounds READ ToBounds WRITE SetToBounds NOTIFY toBoundsChanged)

public:
    explicit Clip(QObject* parent);

    static Clip* qmlAttachedProperties(QObject* object) { return new Clip(object); }

    static bool GetToBounds(QQuickItem* element);
    static void SetToBounds(QQuickItem* element, bool value);

    bool ToBounds() const { return toBounds_; }
    void SetToBounds(bool value);

signals:
    void toBoundsChanged();

private:
    bool toBounds_ = false;
};

// A ready-made inline element: text, shown as a link when `hyperlink` is set.
class Inline : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ Text WRITE SetText NOTIFY textChanged)
    Q_PROPERTY(bool hyperlink READ Hyperlink WRITE SetHyperlink NOTIFY hyperlinkChanged)

public:
    explicit Inline(QObject* parent = nullptr) : QObject(parent) {}

    QString Text() const { return text_; }
    void SetText(const QString& text);
    bool Hyperlink() const { return hyperlink_; }
    void SetHyperlink(bool value);

signals:
    void textChanged();
    void hyperlinkChanged();
    void clicked();

private:
    QString text_;
    bool hyperlink_ = false;
};

// An observable list of inline elements.
class PlaceholderCollection : public QObject {
    Q_OBJECT

public:
    explicit PlaceholderCollection(QObject* parent = nullptr) : QObject(parent) {}

    qsizetype Count() const { return items_.size(); }
    Inline* At(qsizetype index) const { return items_.value(index); }
    void Append(Inline* item);
    void Clear();

signals:
    void changed();

private:
    QList<QPointer<Inline>> items_;
};

class RichTextBlock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("RichTextBlock is an attached type")
    QML_ATTACHED(RichTextBlock)
    Q_PROPERTY(QString formatString READ FormatString WRITE SetFormatString NOTIFY formatStringChanged)
    Q_PROPERTY(QQmlListProperty<Orvel::UI::Helper::Inline> placeholders READ PlaceholderList)

public:
    explicit RichTextBlock(QObject* parent);

    static RichTextBlock* qmlAttachedProperties(QObject* object) { return new RichTextBlock(object); }

    static QString GetFormatString(QObject* element);
    static void SetFormatString(QObject* element, const QString& text);
    static PlaceholderCollection* GetPlaceholders(QObject* element);
    static void SetPlaceholders(QObject* element, PlaceholderCollection* collection);

    QString FormatString() const { return format_; }
    void SetFormatString(const QString& text);
    // This text's own list, made on first use.
    PlaceholderCollection* Placeholders();
    void SetPlaceholders(PlaceholderCollection* collection);
    QQmlListProperty<Inline> PlaceholderList();

    // The text's inlines: runs of text and inline elements, in order.
    using InlineItem = std::variant<QString, QPointer<Inline>>;
    const std::vector<InlineItem>& Inlines() const { return inlines_; }

signals:
    void formatStringChanged();

private slots:
    void OnLinkActivated(const QString& link);

private:
    void Update();
    void Subscribe(PlaceholderCollection* collection);
    void Render();

    QString format_;
    QPointer<PlaceholderCollection> placeholders_;
    QMetaObject::Connection subscription_;
    std::vector<InlineItem> inlines_;
    bool updating_ = false;
    bool adoptedText_ = false;
};

}  // namespace Orvel::UI::Helper
