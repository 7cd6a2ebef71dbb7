#include "handheld/single_instance.h"

#include <QLocalSocket>

#include <unistd.h>

namespace ostrel {
namespace {

// A start that loses the race for the socket may find the owner gone before it can connect (the
// owner was just closing); it then tries to own the socket itself, a few times at most.
constexpr int kClaimAttempts = 5;
constexpr int kConnectTimeoutMs = 2000;

}  // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), key_(std::move(key)) {
    server_.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
}

QString SingleInstance::keyFor(const QString& appName) {
    return appName + QLatin1Char('-') + QString::number(::getuid());
}

bool SingleInstance::claim() {
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (server_.listen(key_)) return true;
        if (server_.serverError() != QAbstractSocket::AddressInUseError) return true;
        if (notifyOwner()) return false;
    }
    return true;
}

bool SingleInstance::notifyOwner() {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(key_);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    // The connection alone is the request; the byte makes sure the owner sees data even if it
    // only looks once this process has gone.
    socket.write("!", 1);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::acceptPending() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
        emit activationRequested();
    }
}

}  // namespace ostrel
