// The start of every unit test's call (see freshcall.h).
#include "tests/support/freshcall.h"

#include "kit/context/context.h"
#include "kit/output/output.h"
#include "tests/fake/fake_platform.h"

namespace support {

void freshcall() {
    fake::reset();
    resetcontext();
    clearidlewake();   // a test that ended inside a key wait leaves none behind
}

}  // namespace support
