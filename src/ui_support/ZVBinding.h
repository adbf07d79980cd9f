#pragma once
// Bindings: a control's property shows a value of a model object, optionally through a value transformer,
// and the user's edits of the control are written back.
//
// The model side is any QObject that is also a ZVKeyValueCoding and announces its changes with a signal
// `valueChanged(QString key)`. The control side is a Qt property of the control; when that property has a
// notify signal, edits go back to the model (reversed through the transformer when it converts back; a
// transformer that does not convert back makes the binding read-only). An edit that really changed the
// model's value is announced by controlEdited(); one that leaves it as it was (a choice of the item already
// chosen, a field left without a change) is not.
//
// Options, by the names the interface files use:
//   "NSValueTransformerName"  the registered name of the transformer (text)
//   "NSValueTransformer"      the transformer object itself (ValueTransformer*); wins over the name
//   "NSNullPlaceholder"       what the control shows for a nil value after the transformer
// Any other option is kept with the binding as it was given.
//
// A control holds at most one binding per binding name ("value", "enabled", ...); binding it again replaces
// the old binding. Main thread only.

#include "ui_support/ValueTransformer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

Q_DECLARE_METATYPE(ValueTransformer *)

// Values by key, as the model of a binding offers them.
class ZVKeyValueCoding
{
public:
    virtual ~ZVKeyValueCoding() = default;
    virtual QVariant valueForKey(const QString &key) const = 0;
    virtual void setValueForKey(const QString &key, const QVariant &value) = 0;
};

// What a binding is bound to: the model object, the key and the options.
struct ZVBindingInfo {
    QPointer<QObject> observedObject;
    QString observedKeyPath;
    QVariantMap options;
    bool isValid() const { return !observedObject.isNull(); }
};

namespace ZVBindingOption {
inline const QString ValueTransformerName = QStringLiteral("NSValueTransformerName");
inline const QString ValueTransformer = QStringLiteral("NSValueTransformer");
inline const QString NullPlaceholder = QStringLiteral("NSNullPlaceholder");
} // namespace ZVBindingOption

class ZVBinding : public QObject
{
    Q_OBJECT
public:
    // Binds `controlProperty` of `control` (the binding is named `binding`) to `key` of `model`. Answers the
    // binding, owned by the control; nullptr when the model is not a ZVKeyValueCoding or the control has no
    // such property.
    static ZVBinding *bind(QObject *control, const QString &binding, const char *controlProperty, QObject *model,
                           const QString &key, const QVariantMap &options = {});
    static void unbind(QObject *control, const QString &binding);
    static ZVBinding *bindingFor(const QObject *control, const QString &binding);
    static ZVBindingInfo infoForBinding(const QObject *control, const QString &binding);

    // The transformer the options name (the object, else the registered name); nullptr for none.
    static ValueTransformer *transformerForOptions(const QVariantMap &options);
    // A model value on its way to a control: through the transformer, then the nil placeholder.
    static QVariant transformedForDisplay(const QVariant &modelValue, const QVariantMap &options);

    ZVBindingInfo info() const;
    // Shows the model's current value in the control.
    void refresh();

signals:
    // The user's edit of the control changed the model's value.
    void controlEdited();

private:
    ZVBinding(QObject *control, const char *controlProperty, QObject *model, const QString &key,
              const QVariantMap &options);

private slots:
    void modelChanged(const QString &key);
    void controlChanged();

private:
    QObject *m_control;
    QByteArray m_property;
    QPointer<QObject> m_model;
    ZVKeyValueCoding *m_coding;
    QString m_key;
    QVariantMap m_options;
    bool m_updatingControl = false;
    bool m_shownOnce = false;
};
