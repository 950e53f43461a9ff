/*
 * Turns each parsed phone request into either a finished answer or a piece of desk work, and turns
 * the desk's reply into an answer once it comes back. Handle first checks the client's pace
 * through FGuard, then routes by method and path. Every route except the page checks the room
 * code, and each wrong code is recorded against the client. Search answers from the local song
 * index without the desk. Queue listing and reserving return a TDeskWork that the caller must run
 * and whose reply it must pass to Finish. Finish feeds each waiting list to FLedger, which it
 * later queries with MarksFor to mark a guest's own songs.
 */
#include "remote/RemoteApi.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

constexpr int MaxSongNumber = 999999;
const QByteArray JsonType = "application/json; charset=utf-8";

QByteArray Json(const QJsonDocument& document) {
    return document.toJson(QJsonDocument::Compact);
}

TApiAnswer JsonAnswer(int status, const QJsonDocument& document) {
    return {status, JsonType, Json(document)};
}

// script-src with the hash of the page's one inline script, so no other script can run in it.
QByteArray PolicyFor(const QByteArray& page) {
    const QByteArray open = "<script>", close = "</script>";
    // Only the first opening tag counts. The closing tag is searched from there, so a closing tag
    // earlier in the page is not matched. If either tag is missing, script-src stays 'none' and no
    // script may run.
    const qsizetype from = page.indexOf(open);
    const qsizetype to = page.indexOf(close, from);
    QByteArray script = "'none'";
    if (from >= 0 && to > from) {
        const QByteArray code = page.mid(from + open.size(), to - from - open.size());
        // The hash covers exactly the bytes between the tags, whitespace included, as a
        // Content-Security-Policy hash source requires.
        script = "'sha256-" +
                 QCryptographicHash::hash(code, QCryptographicHash::Sha256).toBase64() + "'";
    }
    return "default-src 'none'; script-src " + script +
           "; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
}

// The album number of a JSON value: a whole number from 1 to 999999.
std::optional<int> SongNumber(const QJsonValue& value) {
    // JSON numbers arrive as doubles, so 3.0 passes, while 3.5, 0, -2, 1e7 and the string "3" are
    // refused. The range check comes before the cast, so the int conversion always has a value in
    // range.
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < 1 || number > MaxSongNumber) return std::nullopt;
    return int(number);
}

QString Tr(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// The policy is computed once, from the page given here. FPage is declared before FPagePolicy, so
// it is already set when PolicyFor reads it.
TRemoteApi::TRemoteApi(QByteArray page, QString code, std::function<qint64()> clock,
                       TClientGuard::TLimits limits)
    : FPage(std::move(page)),
      FPagePolicy(PolicyFor(FPage)),
      FCode(std::move(code)),
      FClock(std::move(clock)),
      FGuard(limits) {}

TApiAnswer TRemoteApi::Refusal(int status, const QString& text) {
    return JsonAnswer(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}));
}

std::optional<TApiAnswer> TRemoteApi::CheckCode(const QString& code, const QString& client) {
    // An empty room code matches nothing, so while no code is set every code-checked request is
    // refused and counted as wrong.
    if (!FCode.isEmpty() && code == FCode) return std::nullopt;
    const qint64 now = FClock();
    FGuard.WrongCode(client, now);
    // Admit is asked after the wrong code is recorded, so it already counts this attempt.
    if (!FGuard.Admit(client, now))
        return Refusal(429, Tr("Códigos errados demais. Tente de novo daqui a um minuto."));
    return Refusal(403, Tr("Código da sala errado. Confira o código na tela do karaokê."));
}

TRemoteApi::TStep TRemoteApi::Handle(const TApiRequest& request) {
    // Every request, including the page and unknown paths, passes the pace check first, timed by
    // the injected clock.
    if (!FGuard.Admit(request.Client, FClock()))
        return {Refusal(429, Tr("Pedidos demais seguidos. Espere um pouco.")), {}};
    const bool get = request.Method == "GET", post = request.Method == "POST";
    const QString code = request.Query.queryItemValue(QStringLiteral("code"));
    // The page needs no code; API calls carry it in the query, or in the body for POST.
    if (get && request.Path == QLatin1String("/"))
        return {{200, "text/html; charset=utf-8", FPage}, {}};
    if (get && request.Path == QLatin1String("/api/songs")) {
        if (auto refused = CheckCode(code, request.Client)) return {*refused, {}};
        return {Search(request), {}};
    }
    if (get && request.Path == QLatin1String("/api/queue")) {
        if (auto refused = CheckCode(code, request.Client)) return {*refused, {}};
        // No answer yet: the caller must run ListWaiting on the desk and hand its reply to Finish.
        return {{}, {TDeskWork::ListWaiting, 0}};
    }
    if (post && request.Path == QLatin1String("/api/queue")) return Reserve(request);
    return {Refusal(404, Tr("Página não encontrada.")), {}};
}

TApiAnswer TRemoteApi::Search(const TApiRequest& request) const {
    // Fully decoded, so the index sees the guest's text rather than percent-escapes. A missing q
    // gives an empty string.
    const QString query = request.Query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    QJsonArray songs;
    for (const TRemoteSong& song : FSongs.Find(query, MaxSongsFound))
        songs.append(QJsonObject{{QStringLiteral("number"), song.Number},
                                 {QStringLiteral("title"), song.Title},
                                 {QStringLiteral("folder"), song.Folder}});
    return JsonAnswer(200, QJsonDocument(songs));
}

TRemoteApi::TStep TRemoteApi::Reserve(const TApiRequest& request) {
    const QJsonDocument document = QJsonDocument::fromJson(request.Body);
    // Malformed JSON and non-object JSON get 400 before the code is looked at, so they are not
    // counted as wrong codes.
    if (!document.isObject()) return {Refusal(400, Tr("Pedido inválido.")), {}};
    const QJsonObject body = document.object();
    // A missing or non-string code becomes an empty string, which never matches.
    if (auto refused = CheckCode(body.value(QStringLiteral("code")).toString(), request.Client))
        return {*refused, {}};
    const std::optional<int> number = SongNumber(body.value(QStringLiteral("number")));
    if (!number) return {Refusal(400, Tr("Número de música inválido.")), {}};
    // The reservation pace is charged only after the code and number pass, so rejected attempts do
    // not use it up.
    if (!FGuard.AdmitReservation(request.Client, FClock()))
        return {Refusal(429, Tr("Reservas demais seguidas. Espere um pouco para reservar outra.")),
                {}};
    return {{}, {TDeskWork::Reserve, *number}};
}

TApiAnswer TRemoteApi::Finish(const QString& client, const TDeskWork& work,
                              const TDeskReply& reply) {
    std::vector<int> numbers;
    numbers.reserve(reply.Waiting.size());
    for (const TRemoteSong& song : reply.Waiting) numbers.push_back(song.Number);
    if (work.Kind == TDeskWork::Reserve) {
        // No position means the album has no such song. The ledger still follows the fresh queue.
        if (!reply.Position) {
            FLedger.Follow(numbers);
            return Refusal(404, Tr("A música %1 não existe no álbum.").arg(work.Number));
        }
        FLedger.Reserved(client, *reply.Position, numbers);
        return JsonAnswer(
            201, QJsonDocument(QJsonObject{{QStringLiteral("position"), *reply.Position}}));
    }
    FLedger.Follow(numbers);
    // Indexing mine[i] relies on MarksFor giving one mark per entry of the list just followed.
    const std::vector<bool> mine = FLedger.MarksFor(client);
    QJsonArray waiting;
    for (size_t i = 0; i < reply.Waiting.size(); ++i) {
        const TRemoteSong& song = reply.Waiting[i];
        waiting.append(QJsonObject{
            {QStringLiteral("number"), song.Number > 0 ? QJsonValue(song.Number) : QJsonValue()},
            {QStringLiteral("title"), song.Title},
            {QStringLiteral("mine"), bool(mine[i])}});
    }
    return JsonAnswer(200, QJsonDocument(waiting));
}
