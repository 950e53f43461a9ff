/*
 * Turns the freedesktop ScreenSaver service's Inhibit and UnInhibit calls into one on/off state.
 * SetInhibited ignores repeated values, then calls Inhibit or UnInhibit. Inhibit keeps the cookie
 * from the reply, and UnInhibit hands that cookie back and forgets it, so the destructor releases
 * only an inhibition still held. Every call goes through Call with a one-second limit.
 */
#include "app/ScreenSaver.h"

#include <QDBusMessage>

namespace {

const QString Service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString Path = QStringLiteral("/org/freedesktop/ScreenSaver");
// A bus that does not answer must not freeze the stage for the bus's default 25 s.
constexpr int CallTimeoutMs = 1000;

QDBusMessage Call(const QDBusConnection& bus, const QString& method, const QVariantList& args) {
    // An unconnected bus yields a default message, which Inhibit treats as no reply.
    if (!bus.isConnected()) return {};
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Service, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, CallTimeoutMs);
}

}  // namespace

TScreenSaverInhibitor::TScreenSaverInhibitor(const QDBusConnection& bus) : FBus(bus) {}

TScreenSaverInhibitor::~TScreenSaverInhibitor() {
    UnInhibit();
}

void TScreenSaverInhibitor::SetInhibited(bool value) {
    if (value == FInhibited) return;
    FInhibited = value;
    value ? Inhibit() : UnInhibit();
}

void TScreenSaverInhibitor::Inhibit() {
    const QDBusMessage reply =
        Call(FBus, QStringLiteral("Inhibit"),
             {QStringLiteral("Vocalio"), QStringLiteral("Karaokê no palco")});
    // An error reply, a timeout or no bus leaves FCookie empty, so the matching UnInhibit sends
    // nothing.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        FCookie = reply.arguments().constFirst().toUInt();
}

void TScreenSaverInhibitor::UnInhibit() {
    // Without a cookie there is nothing to release, which also makes the destructor's call
    // harmless.
    if (!FCookie) return;
    Call(FBus, QStringLiteral("UnInhibit"), {*FCookie});
    FCookie.reset();
}
