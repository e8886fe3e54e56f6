// Shared set-up for the door's unit tests: a fresh fake platform in a
// throwaway current directory, a caller with time to spare, and a short
// inactivity limit so a test that runs out of scripted keys ends quickly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "kit/context/context.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"
#include "tests/support/text.h"

namespace doortest {

// An even second, so DOS times (2 s steps) hold it exactly.
constexpr int32_t BASE_TIME = 1700000000;

using support::count;

// One read-mark record as the file holds it.
inline std::string markrecord(const std::string& name, int64_t t) {
    std::string r(MARK_RECORD_SIZE, '\0');
    std::memcpy(r.data(), name.data(), name.size() < 25 ? name.size() : 25);
    auto u = static_cast<uint32_t>(t);
    for (int i = 0; i < 4; ++i) r[25 + i] = static_cast<char>(u >> (8 * i));
    return r;
}

struct DoorTest : ::testing::Test {
    fake::TempDir dir;

    void SetUp() override {
        // A plain terminal without paging, with the loader's start values;
        // the call starts at the test's clock.
        support::startcall({.term_flags = 0, .rows = 0, .level = 20, .seconds_left = 60000});
        fake::set_time(BASE_TIME + 1000);
        ctx.call_start = plat_time();
        ctx.inactivity_warning = 30;
        ctx.inactivity_timeout = 30;
        ctx.caller_number = 7;
        std::strcpy(ctx.caller_name, "ALICE");
    }

    // A file with the given contents and modification time.
    void file(const std::string& name, const std::string& bytes, int64_t mtime) const {
        dir.write(name, bytes);
        dir.touch(name, mtime);
    }

    // Runs fn with the scripted keys; running out of them is a failure.
    template <class Fn>
    bool withkeys(const std::string& keys, Fn fn) {
        fake::type(keys);
        if (const int status = support::exitstatus(fn); status != support::RETURNED) {
            ADD_FAILURE() << "ended with status " << status << " (ran out of keys?)";
            return false;
        }
        EXPECT_TRUE(fake::st.keys.empty()) << "keys left over";
        return true;
    }
};

}  // namespace doortest
