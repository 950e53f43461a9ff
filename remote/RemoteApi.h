// The phone page's API, apart from sockets and threads: a request in, its answer out, or the
// desk's work to do first. Everything a request may name is checked here: the room code, the
// song's number, the pace of each phone. Answers are JSON made with QJsonDocument.
//
//   GET  /                        the page
//   GET  /api/songs?q=TEXT&code=  [{"number", "title", "folder"}], at most 50
//   POST /api/queue {number, code} 201 {"position"}
//   GET  /api/queue?code=          [{"number", "title", "mine"}], the songs waiting in order
//
// Anything else is 404. Refusals: 400 malformed, 403 wrong or missing code, 404 no such song,
// 429 too many requests, wrong codes or reservations; each with {"error": text for the guest}.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <optional>
#include <vector>

#include "remote/ClientGuard.h"
#include "remote/QueueLedger.h"
#include "remote/ReservationDesk.h"
#include "remote/SongSearch.h"

struct TApiRequest {
    QByteArray Method;
    QString Path;  // as sent, percent-encoding kept
    QUrlQuery Query;
    QByteArray Body;
    QString Client;  // the phone's address
};

struct TApiAnswer {
    int Status = 200;
    QByteArray ContentType;
    QByteArray Body;
};

// What a request needs from the desk before it can be answered.
struct TDeskWork {
    enum TKind { None, Reserve, ListWaiting };
    TKind Kind = None;
    int Number = 0;
};

// What the desk answered, on the GUI thread.
struct TDeskReply {
    std::optional<int> Position;  // for a reservation
    std::vector<TRemoteSong> Waiting;
};

class TRemoteApi {
  public:
    static constexpr int MaxSongsFound = 50;

    // Milliseconds of a steady clock, for the pace of each phone.
    TRemoteApi(QByteArray page, QString code, std::function<qint64()> clock,
               TClientGuard::TLimits limits = {});

    void SetCode(const QString& code) { FCode = code; }
    void SetSongs(TSongIndex songs) { FSongs = std::move(songs); }

    // The answer, or (Work.Kind != None) the desk's work, whose reply then goes to Finish.
    struct TStep {
        TApiAnswer Answer;
        TDeskWork Work;
    };
    TStep Handle(const TApiRequest& request);
    TApiAnswer Finish(const QString& client, const TDeskWork& work, const TDeskReply& reply);

    // {"error": text} with that status.
    static TApiAnswer Refusal(int status, const QString& text);
    // The page's Content-Security-Policy: nothing from elsewhere, only its own inline script.
    QByteArray PagePolicy() const { return FPagePolicy; }

  private:
    // 403 or 429 when the request's code is not the room's; nothing when it is.
    std::optional<TApiAnswer> CheckCode(const QString& code, const QString& client);
    TStep Reserve(const TApiRequest& request);
    TApiAnswer Search(const TApiRequest& request) const;

    QByteArray FPage;
    QByteArray FPagePolicy;
    QString FCode;
    std::function<qint64()> FClock;
    TClientGuard FGuard;
    TQueueLedger FLedger;
    TSongIndex FSongs;
};
