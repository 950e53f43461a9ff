#pragma once

#include <QDBusConnection>

#include <cstdint>
#include <optional>

// Keeps the desktop's screen saver away while the stage is in front, through the freedesktop
// ScreenSaver service. Without a session bus or without the service it does nothing and reports
// nothing: a karaoke night goes on with a screen saver rather than stopping.
class TScreenSaverInhibitor {
  public:
    explicit TScreenSaverInhibitor(const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~TScreenSaverInhibitor();
    TScreenSaverInhibitor(const TScreenSaverInhibitor&) = delete;
    TScreenSaverInhibitor& operator=(const TScreenSaverInhibitor&) = delete;

    bool Inhibited() const { return FInhibited; }
    void SetInhibited(bool value);

  private:
    void Inhibit();
    void UnInhibit();

    QDBusConnection FBus;
    bool FInhibited = false;
    std::optional<uint32_t> FCookie;  // the service's receipt, while it holds one of ours
};
