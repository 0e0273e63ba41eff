// Elastic pool for blocking work: a job never waits for another job to finish, so a long
// export or upload can never starve a hash or a PCM block.
#pragma once

#include <functional>

namespace vm {

// Runs `job` on a pool thread. Idle threads are reused; when none is idle a new one starts.
void run_blocking(std::function<void()> job);

}  // namespace vm
