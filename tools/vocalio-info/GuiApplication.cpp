#include "tools/vocalio-info/GuiApplication.h"

#include <cstdlib>

std::unique_ptr<QGuiApplication> CreateGuiApplication() {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps argc and argv for the application's lifetime.
    static int argc = 1;
    static char name[] = "vocalio-info";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}
