// What one phone may ask of the server, counted per address: a steady pace of requests (a flood is
// refused), a few wrong room codes (the sixth within a minute shuts the phone out for a minute)
// and a few reservations at a time. Times are the caller's milliseconds, so tests can move them.
// Not thread-safe: the server thread alone uses it.
#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <deque>

// What one phone may ask.
struct TClientLimits {
    double BurstRequests = 40;      // requests at once...
    double RequestsPerSecond = 10;  // ...then this pace
    int WrongCodes = 5;             // within WrongCodeWindowMs; one more shuts the phone out
    qint64 WrongCodeWindowMs = 60000;
    qint64 ShutOutMs = 60000;
    int Reservations = 3;  // within ReservationWindowMs
    qint64 ReservationWindowMs = 30000;
    int MaxClients = 4096;  // phones remembered; the longest quiet is forgotten first
};

class TClientGuard {
  public:
    using TLimits = TClientLimits;

    explicit TClientGuard(TLimits limits = {}) : FLimits(limits) {}

    // A request arrives: false when the phone floods the server or is shut out.
    bool Admit(const QString& client, qint64 nowMs);
    // The phone gave a wrong room code.
    void WrongCode(const QString& client, qint64 nowMs);
    // The phone asks to reserve: false when it has reserved too many songs too fast.
    bool AdmitReservation(const QString& client, qint64 nowMs);

  private:
    struct TClient {
        double Tokens = 0;
        qint64 LastSeenMs = 0;
        qint64 ShutOutUntilMs = 0;
        std::deque<qint64> WrongCodes;
        std::deque<qint64> Reservations;
    };
    TClient& ClientOf(const QString& client, qint64 nowMs);
    static void Forget(std::deque<qint64>& times, qint64 before);

    TLimits FLimits;
    QHash<QString, TClient> FClients;
};
