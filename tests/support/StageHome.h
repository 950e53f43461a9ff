#pragma once

// A home of its own for a stage in a test or benchmark: HOME and the XDG folders (a first run
// would write desktop entries there; the runtime folder holds the hand-off socket and the phone
// address, which stages of other test processes must not share), the program's settings and its
// album folder, all inside a folder the caller owns; the stage plays on MIDI port 0, without the
// first-run install and without touching the microphone's mixer.

#include <QDir>
#include <QFile>
#include <QString>

#include "common/Reg.h"
#include "tests/support/ScopedEnv.h"

class TStageHome {
  public:
    explicit TStageHome(const QString& folder)
        : FHome("HOME", folder.toUtf8().constData()),
          FDataHome("XDG_DATA_HOME", (folder + "/data").toUtf8().constData()),
          FConfigHome("XDG_CONFIG_HOME", (folder + "/config").toUtf8().constData()),
          FRuntime("XDG_RUNTIME_DIR", (folder + "/runtime").toUtf8().constData()) {
        QDir(folder).mkpath("runtime");
        QFile::setPermissions(folder + "/runtime", QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
        TReg::SetSettingsFolder(folder + "/settings");
        QDir(folder).mkpath("album");
        TReg reg;
        reg.WriteInteger("OutputPortNo", 0);
        reg.WriteString("AlbumDir", folder + "/album/");
        reg.WriteBool("AutoAdjustMixer", false);
        reg.WriteBool("First Time", false);
    }
    ~TStageHome() { TReg::SetSettingsFolder(QString()); }
    TStageHome(const TStageHome&) = delete;
    TStageHome& operator=(const TStageHome&) = delete;

  private:
    const TScopedEnv FHome, FDataHome, FConfigHome, FRuntime;
};
