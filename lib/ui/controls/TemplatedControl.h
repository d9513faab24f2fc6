#pragma once

// Templated controls. A control's class is the root of its template: the C++ class is registered
// as <Name>Core and the module's <Name>.qml is `<Name>Core { ...parts... }`; views derive the class
// and bring a .qml of their own. Where the root must be a Qt Quick type (ListView, Popup), the file
// holds the class as an object instead (`property <Name>Core core: <Name>Core { }`), and the parts
// are looked up below the item that holds it.
//
// Parts are descendants found by objectName, once, when the component is complete: then
// OnApplyTemplate() runs and reads them with GetTemplateChild. A missing part is tolerated (null).
// The search covers child items and plain child objects, in depth-first order; the first match wins.

#include <QObject>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Orvel::UI::UWP::Controls {

// The first descendant of root (not root itself) with that objectName, or null.
QObject* FindTemplatePart(QObject* root, const QString& name);

template <typename T>
T* FindTemplatePart(QObject* root, const QString& name) {
    return qobject_cast<T*>(FindTemplatePart(root, name));
}

class TemplatedControl : public QQuickItem {
    Q_OBJECT

public:
    explicit TemplatedControl(QQuickItem* parent = nullptr);

    bool IsTemplateApplied() const { return templateApplied_; }

protected:
    void componentComplete() override;

    // Called once, after the parts exist.
    virtual void OnApplyTemplate() {}

    QObject* GetTemplateChild(const QString& name) const { return FindTemplatePart(const_cast<TemplatedControl*>(this), name); }
    template <typename T>
    T* GetTemplateChild(const QString& name) const {
        return qobject_cast<T*>(GetTemplateChild(name));
    }

private:
    bool templateApplied_ = false;
};

// The object form: its parts are below its parent item (the template's root).
class TemplatedObject : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit TemplatedObject(QObject* parent = nullptr);

    // The item that holds this object (its QObject parent when that is an item), null before.
    QQuickItem* TemplateRoot() const { return qobject_cast<QQuickItem*>(parent()); }
    bool IsTemplateApplied() const { return templateApplied_; }

    void classBegin() override {}
    void componentComplete() override;

protected:
    virtual void OnApplyTemplate() {}

    QObject* GetTemplateChild(const QString& name) const;
    template <typename T>
    T* GetTemplateChild(const QString& name) const {
        return qobject_cast<T*>(GetTemplateChild(name));
    }

private:
    bool templateApplied_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
