#pragma once

// The QApplication of a widget test program: made before the first test and destroyed after the
// last, inside the test run. A function-local static would be destroyed among the exit handlers,
// after Qt's own global state (the input devices QTest registers), and crash there.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

class TQtTestApp : public ::testing::Environment {
  public:
    void SetUp() override { FApp = std::make_unique<QApplication>(FArgc, FArgv); }
    void TearDown() override { FApp.reset(); }

  private:
    int FArgc = 1;
    char FName[16] = "widget_test";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApp;
};

// Google Test owns the environment.
inline ::testing::Environment* const QtTestApp =
    ::testing::AddGlobalTestEnvironment(new TQtTestApp);
