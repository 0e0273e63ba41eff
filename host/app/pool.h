// Pools for blocking work, one per kind of job, each with a ceiling on its threads; a job that
// finds its pool full waits in order for the next free thread. Kinds never wait for each other,
// so a long export or upload can never starve a file read, a hash or a PCM block.
#pragma once

#include <cstddef>
#include <functional>

namespace vm {

enum class Lane {
  // File commands, hashes, short requests: work that ends on its own within moments.
  kShort,
  // Bodies that start a helper program (ffprobe, ffmpeg other than the export's runs): as many
  // threads as helper programs may run at once, so the rest wait here without a thread each.
  kChild,
  // Exports and transfers, which may run for minutes.
  kLong,
  // Feeding large answers to the page at its pace.
  kAnswer,
};

// Runs `job` on a thread of `lane`'s pool. Idle threads are reused; a new one starts only while
// the pool is under its ceiling.
void run_blocking(std::function<void()> job, Lane lane = Lane::kShort);

// The ceiling of `lane`'s pool.
std::size_t lane_ceiling(Lane lane);

}  // namespace vm
