#pragma once

// The album is built on a worker thread, and its songs reach the list through the event loop:
// the benchmarks that start a stage wait here for them.

#include <chrono>

#include "album/AlbumList.h"
#include "bench/EventWait.h"

// Runs the event loop until the list shows the album built (at once if it is already), or
// `timeout`; whether it does.
inline bool WaitForAlbumShown(TMusicListBox& list, std::chrono::milliseconds timeout) {
    if (!list.Building()) return true;
    TEventWait shown;
    const QMetaObject::Connection connection =
        QObject::connect(&list, &TMusicListBox::AlbumShown, [&] {
            if (!list.Building()) shown.Done();
        });
    const bool done = shown.Run(timeout);
    QObject::disconnect(connection);
    return done;
}
