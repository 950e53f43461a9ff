#pragma once

#include <QGuiApplication>
#include <memory>

// The GUI application the lyric layout needs for its fonts. Without a display (DISPLAY and
// WAYLAND_DISPLAY unset) it draws off screen, so that the tool also runs on a console.
std::unique_ptr<QGuiApplication> CreateGuiApplication();
