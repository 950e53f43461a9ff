/*
 * Keeps one record per address. ClientOf finds or makes it, evicting the longest-quiet record when
 * MaxClients are held. Admit is a token bucket refilled by elapsed time; WrongCode and
 * AdmitReservation keep sliding windows of timestamps in deques, trimmed by Forget.
 */
#include "remote/ClientGuard.h"

#include <algorithm>

TClientGuard::TClient& TClientGuard::ClientOf(const QString& client, qint64 nowMs) {
    auto found = FClients.find(client);
    if (found != FClients.end()) return *found;
    // A linear scan for the smallest LastSeenMs; a new record starts with a full burst.
    if (FClients.size() >= FLimits.MaxClients) {
        auto quietest = FClients.begin();
        for (auto it = FClients.begin(); it != FClients.end(); ++it)
            if (it->LastSeenMs < quietest->LastSeenMs) quietest = it;
        FClients.erase(quietest);
    }
    TClient fresh;
    fresh.Tokens = FLimits.BurstRequests;
    fresh.LastSeenMs = nowMs;
    return *FClients.insert(client, fresh);
}

void TClientGuard::Forget(std::deque<qint64>& times, qint64 before) {
    while (!times.empty() && times.front() < before) times.pop_front();
}

bool TClientGuard::Admit(const QString& client, qint64 nowMs) {
    TClient& c = ClientOf(client, nowMs);
    // A clock running backwards adds nothing. 500 ms at 10 per second adds 5 tokens, capped at
    // BurstRequests.
    const double elapsed = std::max<qint64>(0, nowMs - c.LastSeenMs) / 1000.0;
    c.Tokens = std::min(FLimits.BurstRequests, c.Tokens + elapsed * FLimits.RequestsPerSecond);
    c.LastSeenMs = nowMs;
    // A refused request spends no token but still moves LastSeenMs; a shut-out phone is refused
    // even with tokens left.
    if (nowMs < c.ShutOutUntilMs || c.Tokens < 1) return false;
    c.Tokens -= 1;
    return true;
}

void TClientGuard::WrongCode(const QString& client, qint64 nowMs) {
    TClient& c = ClientOf(client, nowMs);
    Forget(c.WrongCodes, nowMs - FLimits.WrongCodeWindowMs);
    c.WrongCodes.push_back(nowMs);
    // With WrongCodes 5 the sixth within the window shuts the phone out, and the count starts
    // again from empty.
    if (int(c.WrongCodes.size()) > FLimits.WrongCodes) {
        c.ShutOutUntilMs = nowMs + FLimits.ShutOutMs;
        c.WrongCodes.clear();
    }
}

bool TClientGuard::AdmitReservation(const QString& client, qint64 nowMs) {
    TClient& c = ClientOf(client, nowMs);
    Forget(c.Reservations, nowMs - FLimits.ReservationWindowMs);
    // Refused reservations are not recorded, so they do not lengthen the wait.
    if (int(c.Reservations.size()) >= FLimits.Reservations) return false;
    c.Reservations.push_back(nowMs);
    return true;
}
