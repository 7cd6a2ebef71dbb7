// One running copy of the program per user. The first start owns a local socket; a later start
// finds it taken, tells the owner to come to the front and ends.
//
// The socket lives in the abstract namespace, so binding it is the whole claim: two starts at the
// same moment cannot both win, and a crashed owner leaves no socket file behind to clean up.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace ostrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString key, QObject* parent = nullptr);

    // The key of `appName` for the user running this process.
    static QString keyFor(const QString& appName);

    // True when this process is now the one that runs (or when no claim could be made at all:
    // better a second copy than no program). False when another process runs; it has been asked
    // to come to the front and this one should end.
    bool claim();

signals:
    // Another start asked this, the running one, to come to the front.
    void activationRequested();

private:
    bool notifyOwner();
    void acceptPending();

    QString key_;
    QLocalServer server_;
};

}  // namespace ostrel
