#include "ui/testing/gate.h"

#include <QTest>

namespace ostrel::ui::testing {

bool Gate::WaitUntilReached(int timeoutMs) {
    return QTest::qWaitFor([this] { return reached_.load(); }, timeoutMs);
}

}  // namespace ostrel::ui::testing
