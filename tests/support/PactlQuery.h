#pragma once

// What the PulseAudio server the test started (PULSE_SERVER) holds, asked with pactl: its sinks,
// sources and streams as JSON, and commands that change them from outside the program.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/MidiDeviceFluidSynth.h"

inline bool Pactl(const std::string& args) {
    return std::system(("pactl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// "sinks", "sources", "sink-inputs", ...
inline QJsonArray PactlList(const char* what) {
    FILE* pipe = popen((std::string("pactl -f json list ") + what + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    QByteArray text;
    char buffer[4096];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, count);
    pclose(pipe);
    return QJsonDocument::fromJson(text).array();
}

// The entry of that list with that name; empty when there is none.
inline QJsonObject Named(const char* what, const QString& name) {
    for (const auto& entry : PactlList(what))
        if (entry.toObject()["name"].toString() == name) return entry.toObject();
    return {};
}

// This process's synthesizer stream; empty while it does not play.
inline QJsonObject SynthesizerStream() {
    for (const auto& entry : PactlList("sink-inputs")) {
        const QJsonObject stream = entry.toObject();
        if (stream["index"].toInteger(-1) == qint64{SynthStreamIndex()}) return stream;
    }
    return {};
}

// One channel's volume ("front-left", ...); -1 when the line has none.
inline int Channel(const QJsonObject& line, const char* position) {
    return line["volume"].toObject()[position].toObject()["value"].toInt(-1);
}
