#pragma once

// Tests reach the window's widgets the way a user finds them, by what they are, not through the
// fields of the objects that own them: every widget a test needs carries an object name.

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

// The widget of that name and type under `root`; a test failure (and null) when there is none.
template <typename T = QWidget>
T* find_widget(const QObject& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        ADD_FAILURE() << "no widget named " << name;
    }
    return found;
}
