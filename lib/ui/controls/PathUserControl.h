#pragma once

// A path as a row of buttons, one per item (itemSource: a list of {name, tag} maps), fitted to
// the control's width by FitPathButtons: middle items hide behind an ellipsis button ("..."), then
// the first and last narrow. Each button is made from buttonTemplate (a Button: its `text` is the
// item's name, `isFirstPiece`/`isLastPiece` are set when it declares them) and measured by its
// implicit width; every change of the items, the template or the width rebuilds the row.
// Clicking a button raises itemClick(tag) with its item's tag; the ellipsis gives the deepest
// hidden item's. The implicit size is the natural row. UI thread only.

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace Orvel::UI::Helper::Controls {

class PathUserControl : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(PathUserControlCore)
    Q_PROPERTY(QVariantList itemSource READ ItemSource WRITE SetItemSource NOTIFY itemSourceChanged)
    Q_PROPERTY(QQmlComponent* buttonTemplate READ ButtonTemplate WRITE SetButtonTemplate NOTIFY buttonTemplateChanged)

public:
    explicit PathUserControl(QQuickItem* parent = nullptr);

    QVariantList ItemSource() const { return items_; }
    void SetItemSource(const QVariantList& items);
    QQmlComponent* ButtonTemplate() const { return template_; }
    void SetButtonTemplate(QQmlComponent* component);
    // The buttons shown, in order.
    std::vector<QQuickItem*> Buttons() const;

    void Update();

signals:
    void itemSourceChanged();
    void buttonTemplateChanged();
    void itemClick(const QVariant& tag);

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private slots:
    void OnButtonClicked();

private:
    QQuickItem* MakeButton(const QString& name, const QVariant& tag, bool first, bool last);

    QVariantList items_;
    QPointer<QQmlComponent> template_;
    std::vector<QPointer<QQuickItem>> buttons_;
    bool loaded_ = false;
    bool updating_ = false;
    bool widthChangedWhileUpdating_ = false;
};

}  // namespace Orvel::UI::Helper::Controls
