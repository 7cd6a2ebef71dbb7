// Gate: holds work on a worker thread until the test lets it go, so that a test can watch a
// dialog while its work runs.
//
//     ui::testing::Gate gate;
//     dialog.SetCommand([&gate](...) { gate.Pass(); return RealCommand(...); });
//     ...click...
//     QVERIFY(gate.WaitUntilReached());   // the worker is known to be inside now
//     ...look at the dialog...
//     gate.Open();
//
// Checks about the worker (which thread it runs on) are only meaningful once WaitUntilReached()
// has returned true: before that the worker may not have started. The gate opens when it goes,
// so a failed check never leaves a worker waiting for ever.
#pragma once

#include <QThread>

#include <atomic>
#include <future>

namespace ostrel::ui::testing {

class Gate {
public:
    Gate() : opened_(open_.get_future().share()) {}
    ~Gate() { Open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Called by the work: records where it runs and waits until Open().
    void Pass() {
        passedOn_ = QThread::currentThread();
        reached_ = true;
        opened_.wait();
    }

    // Waits, while the test's event loop runs, until the work has called Pass(). False when it
    // did not within `timeoutMs`.
    bool WaitUntilReached(int timeoutMs = 60000);

    bool Reached() const { return reached_; }
    // The thread that called Pass(); nullptr before.
    QThread* PassedOn() const { return passedOn_; }

    void Open() {
        if (!released_.exchange(true)) open_.set_value();
    }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_;
    std::atomic<bool> reached_{false};
    std::atomic<QThread*> passedOn_{nullptr};
    std::atomic<bool> released_{false};
};

}  // namespace ostrel::ui::testing
