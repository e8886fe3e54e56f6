// The start of every unit test's call: the fake platform back to its
// fresh state and the door context as the process starts it.
#pragma once

namespace support {

// The fake, the door context and the kit's pending key-wait wake, all fresh.
void freshcall();

}  // namespace support
