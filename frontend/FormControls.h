// Small helpers the window's parts share when they create their controls.
#pragma once

#include <QSpinBox>
#include <QString>

namespace quorvix {

// Gives a control the name the user documentation and the tests know it by.
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QSpinBox* SpinEdit(QWidget* parent, const char* name, int minimum, int maximum, int value) {
    auto* spin = Named(new QSpinBox(parent), name);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setMinimumWidth(70);
    spin->setMaximumWidth(90);
    return spin;
}

} // namespace quorvix
