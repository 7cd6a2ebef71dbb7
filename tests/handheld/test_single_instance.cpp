// One copy of Ostrel_WINCE per user, checked with real processes of the program. Each test runs
// the program under a name of its own (a link to it), since the claim follows the program's name:
// the tests neither meet each other nor a copy a user is running.
#include "handheld/single_instance.h"
#include "ui/testing/user_folders.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace ostrel;

namespace {

constexpr int kQuickExitMs = 10000;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init();
    void secondStartAsksFirstAndExits();
    void secondProgramLeavesFirstRunning();
    void simultaneousStartsLeaveOne();
    void killedOwnerLeavesNothingBehind();

private:
    // The program under a fresh name; its key is keyFor(that name).
    QString program(const QString& name);
    std::unique_ptr<QProcess> start(const QString& path);
    static bool listening(const QString& key);
    static bool waitUntilListening(const QString& key);

    QTemporaryDir dir_;
    QString name_;
};

void TestSingleInstance::init() {
    static int counter = 0;
    name_ = QStringLiteral("Ostrel_WINCE_t%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

QString TestSingleInstance::program(const QString& name) {
    const QString path = dir_.filePath(name);
    if (!QFile::exists(path) && !QFile::link(QStringLiteral(OSTREL_WINCE_PROGRAM), path)) qFatal("cannot link");
    return path;
}

std::unique_ptr<QProcess> TestSingleInstance::start(const QString& path) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(path, {});
    return process;
}

// Abstract sockets in use are listed by the kernel with a leading "@".
bool TestSingleInstance::listening(const QString& key) {
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = " @" + key.toUtf8();
    for (const QByteArray& line : table.readAll().split('\n')) {
        if (line.endsWith(wanted)) return true;
    }
    return false;
}

bool TestSingleInstance::waitUntilListening(const QString& key) {
    return QTest::qWaitFor([&] { return listening(key); }, kQuickExitMs);
}

void TestSingleInstance::secondStartAsksFirstAndExits() {
    // This test process is the running copy; the program is the second start.
    SingleInstance first(SingleInstance::keyFor(name_));
    QVERIFY(first.claim());
    QSignalSpy asked(&first, &SingleInstance::activationRequested);

    auto second = start(program(name_));
    QVERIFY(second->waitForFinished(kQuickExitMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(asked.count() == 1 || asked.wait(kQuickExitMs));
    QCOMPARE(asked.count(), 1);
}

void TestSingleInstance::secondProgramLeavesFirstRunning() {
    const QString path = program(name_);
    auto first = start(path);
    QVERIFY(waitUntilListening(SingleInstance::keyFor(name_)));

    auto second = start(path);
    QVERIFY(second->waitForFinished(kQuickExitMs));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(!first->waitForFinished(300));
    QCOMPARE(first->state(), QProcess::Running);

    // A claim from here fails too while the first still runs, and asks it to the front.
    SingleInstance third(SingleInstance::keyFor(name_));
    QVERIFY(!third.claim());
    first->kill();
    first->waitForFinished();
}

void TestSingleInstance::simultaneousStartsLeaveOne() {
    const QString path = program(name_);
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 4; ++i) starts.push_back(start(path));
    QVERIFY(waitUntilListening(SingleInstance::keyFor(name_)));

    // Three of them end once they have found the first. On a busy machine a start alone can take
    // seconds, so the test waits for the condition, not for each process in turn, and then checks
    // that the fourth, the one listening, stays.
    const auto ended = [&] {
        int count = 0;
        for (auto& process : starts)
            if (process->state() == QProcess::NotRunning) ++count;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(ended(), 3, 4 * kQuickExitMs);
    for (auto& process : starts)
        if (process->state() == QProcess::NotRunning) QCOMPARE(process->exitCode(), 0);
    QTest::qWait(300);
    QCOMPARE(ended(), 3);
    for (auto& process : starts) {
        process->kill();
        process->waitForFinished();
    }
}

void TestSingleInstance::killedOwnerLeavesNothingBehind() {
    const QString path = program(name_);
    const QString key = SingleInstance::keyFor(name_);
    auto first = start(path);
    QVERIFY(waitUntilListening(key));
    first->kill();
    QVERIFY(first->waitForFinished());
    QVERIFY(QTest::qWaitFor([&] { return !listening(key); }, kQuickExitMs));

    // No stale socket: the next start runs.
    auto next = start(path);
    QVERIFY(waitUntilListening(key));
    QVERIFY(!next->waitForFinished(300));
    next->kill();
    next->waitForFinished();
}

}  // namespace

OSTREL_GUILESS_TEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
