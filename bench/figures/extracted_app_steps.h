// The steps of an installation that follow the extraction, measured on their own: making the
// extracted app durable (one syncfs of its file system, or a flush of each file and folder) and
// the signature check of the extracted app. Shared by the extraction and install figures.
#pragma once

#include <cstddef>
#include <vector>

#include "bench/figures/bench_world.h"

namespace corvane::bench {

enum class FlushWay { wholeVolume, perFile };

// The seconds of each of the run's measured flushes of `way`, each right after a fresh extraction
// of the release's archive, so that its data is still to be written (the warm-up run is not
// kept). `workers` spread the per-file flushes. Throws std::runtime_error when a flush fails.
std::vector<double> flushTimes(BenchWorld& world, ReleaseSize size, FlushWay way,
                               std::size_t workers);

// The seconds of each of the run's measured signature checks of one freshly extracted app.
std::vector<double> signatureCheckTimes(BenchWorld& world, ReleaseSize size);

}  // namespace corvane::bench
