/*
 * Keeps a control's Qt property and a model's keyed value in step. bind() checks the model and the
 * property, removes any earlier binding of the same name, and creates the binding as a named child
 * of the control that shows the model's value at once. Model changes arrive through
 * valueChanged(key) and go through refresh(). The control's edits arrive through the property's
 * notify signal and go through controlChanged(), which writes back to the model. m_updatingControl
 * keeps refresh()'s own property writes from being taken as edits, and the child's object name is
 * how bindingFor() finds the binding again.
 */
#include "ui_support/ZVBinding.h"

#include "ui_support/ValueTransformer.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace {

// The object name under which a binding lives among the control's children: binding "value" gives
// "ZVBinding:value".
QString childName(const QString &binding)
{
    return QStringLiteral("ZVBinding:") + binding;
}

// Two values that a control would show alike: equal kinds and values, or both nil.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // When either value is invalid, the two count as alike only when both are. Two valid values
    // need the same type as well as equality, so int 1 and bool true differ.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a.metaType() == b.metaType() && a == b;
}

} // namespace

ZVBinding::ZVBinding(QObject *control, const char *controlProperty, QObject *model, const QString &key,
                     const QVariantMap &options)
    : QObject(control)
    , m_control(control)
    , m_property(controlProperty)
    , m_model(model)
    , m_coding(dynamic_cast<ZVKeyValueCoding *>(model))
    , m_key(key)
    , m_options(options)
{
    // The connection is made by signal name because the model is only known as a QObject; bind()
    // has already checked that the signal exists.
    connect(model, SIGNAL(valueChanged(QString)), this, SLOT(modelChanged(QString)));
    const QMetaObject *meta = control->metaObject();
    // The notify signal, when there is one, is what carries the control's edits back. Without it
    // the binding only shows the model.
    const QMetaProperty property = meta->property(meta->indexOfProperty(controlProperty));
    if (property.hasNotifySignal()) {
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("controlChanged()"));
        connect(control, property.notifySignal(), this, slot);
    }
}

ZVBinding *ZVBinding::bind(QObject *control, const QString &binding, const char *controlProperty, QObject *model,
                           const QString &key, const QVariantMap &options)
{
    // A null control or model, a model that is not a ZVKeyValueCoding, a control without the
    // property, or a model without valueChanged(QString) gives nullptr and leaves any existing
    // binding in place.
    if (!control || !model || !dynamic_cast<ZVKeyValueCoding *>(model)
        || control->metaObject()->indexOfProperty(controlProperty) < 0
        || model->metaObject()->indexOfSignal("valueChanged(QString)") < 0)
        return nullptr;
    unbind(control, binding);
    auto *b = new ZVBinding(control, controlProperty, model, key, options);
    b->setObjectName(childName(binding));
    // The first refresh always writes the control, because m_shownOnce is still false.
    b->refresh();
    return b;
}

void ZVBinding::unbind(QObject *control, const QString &binding)
{
    // Gone at once, so that a binding made right after is the only one of its name.
    delete bindingFor(control, binding);
}

ZVBinding *ZVBinding::bindingFor(const QObject *control, const QString &binding)
{
    // Only direct children are searched, so a same-named binding on a child widget of the control
    // is not found.
    return control ? control->findChild<ZVBinding *>(childName(binding), Qt::FindDirectChildrenOnly) : nullptr;
}

ZVBindingInfo ZVBinding::infoForBinding(const QObject *control, const QString &binding)
{
    const ZVBinding *b = bindingFor(control, binding);
    // An unbound name gives an empty info, whose isValid() is false.
    return b ? b->info() : ZVBindingInfo{};
}

ZVBindingInfo ZVBinding::info() const
{
    return {m_model, m_key, m_options};
}

ValueTransformer *ZVBinding::transformerForOptions(const QVariantMap &options)
{
    // A transformer option that is set but holds null falls through to the registered name.
    const QVariant object = options.value(ZVBindingOption::ValueTransformer);
    if (object.canConvert<ValueTransformer *>() && object.value<ValueTransformer *>())
        return object.value<ValueTransformer *>();
    const QString name = options.value(ZVBindingOption::ValueTransformerName).toString();
    return name.isEmpty() ? nullptr : ValueTransformer::valueTransformerForName(name);
}

QVariant ZVBinding::transformedForDisplay(const QVariant &modelValue, const QVariantMap &options)
{
    QVariant value = modelValue;
    if (ValueTransformer *transformer = transformerForOptions(options))
        value = transformer->transformedValue(value);
    // The placeholder is applied after the transformer, so it is used only when the transformer's
    // result is still nil.
    if (TransformerValues::isNil(value) && options.contains(ZVBindingOption::NullPlaceholder))
        value = options.value(ZVBindingOption::NullPlaceholder);
    return value;
}

void ZVBinding::refresh()
{
    // Nothing is shown once the model has been destroyed (m_model is a QPointer) or when it is not
    // key-value coding.
    if (!m_model || !m_coding)
        return;
    QVariant shown = transformedForDisplay(m_coding->valueForKey(m_key), m_options);
    const QMetaObject *meta = m_control->metaObject();
    const QMetaProperty property = meta->property(meta->indexOfProperty(m_property.constData()));
    // A nil value shows as the property's empty value (no text, unchecked, 0).
    if (!shown.isValid() || (shown.metaType() != property.metaType() && !shown.convert(property.metaType())))
        shown = QVariant(property.metaType());
    // The first time the control is set even when it seems to agree (a widget not yet shown reads as
    // invisible, yet must be hidden explicitly to stay so).
    if (m_shownOnce && sameValue(m_control->property(m_property.constData()), shown))
        return;
    // After the first write, an unchanged value is skipped, which spares the control needless
    // notify signals.
    m_shownOnce = true;
    // The notify signal can fire during setProperty. The flag makes controlChanged() ignore that
    // write.
    m_updatingControl = true;
    m_control->setProperty(m_property.constData(), shown);
    m_updatingControl = false;
}

void ZVBinding::modelChanged(const QString &key)
{
    // The model announces changes of every key; only this binding's key refreshes the control.
    if (key == m_key)
        refresh();
}

void ZVBinding::controlChanged()
{
    // Writes caused by refresh() itself, or made after the model is gone, are not sent back.
    if (m_updatingControl || !m_model || !m_coding)
        return;
    QVariant value = m_control->property(m_property.constData());
    if (ValueTransformer *transformer = transformerForOptions(m_options)) {
        // A one-way transformer makes the binding read-only: the edit stays in the control and the
        // model is untouched.
        if (!transformer->allowsReverseTransformation())
            return;
        value = transformer->reverseTransformedValue(value);
    } else {
        // Keep the model's kinds: a flag stays a flag, a number a 32-bit number.
        const QVariant current = m_coding->valueForKey(m_key);
        // Example: a check box's bool written to a key that holds an int is converted to int
        // first. If the conversion fails, the control's value is written as it is.
        if (current.isValid() && current.metaType() != value.metaType()) {
            QVariant converted = value;
            if (converted.convert(current.metaType()))
                value = converted;
        }
    }
    // The value is read before and after the write, so controlEdited() fires only when the stored
    // value really changed, judged by sameValue.
    const QVariant before = m_coding->valueForKey(m_key);
    m_coding->setValueForKey(m_key, value);
    if (!sameValue(before, m_coding->valueForKey(m_key)))
        emit controlEdited();
}
