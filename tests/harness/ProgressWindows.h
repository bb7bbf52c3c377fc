#pragma once

// The progress windows of a test: finding them among the top-level windows, and a fixture after which none
// is left, also when an assertion failed half-way.

#include "media/qvProgress.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace testsupport {

// The progress windows that exist now (normally none or one).
inline QList<Tf_qvprogress*> ProgressWindows() {
    QList<Tf_qvprogress*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Tf_qvprogress*>(widget))
            windows << window;
    return windows;
}

// The one progress window; null when there is none or more than one.
inline Tf_qvprogress* TheWindow() {
    const QList<Tf_qvprogress*> windows = ProgressWindows();
    return windows.size() == 1 ? windows.front() : nullptr;
}

class ProgressWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ProgressWindows().isEmpty()); }
    void TearDown() override {
        CloseProgress();
        EXPECT_TRUE(ProgressWindows().isEmpty());
    }
};

} // namespace testsupport
