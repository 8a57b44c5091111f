// The figures of the benchmark; each measures, prints its lines and throws on a broken run.
#pragma once

#include "bench/figures/bench_world.h"

namespace corvane::bench {

// The archive download by the installer's transfer beside curl -o.
void downloadFigure(BenchWorld& world);
// The archive digest check beside openssl dgst -sha256, on the 1 GiB archive.
void digestFigure(BenchWorld& world);
// A whole installation beside the shell pipeline.
void installFigure(BenchWorld& world);
// Peak memory of installations of the 1 GiB and the 128 MiB release.
void memoryFigures(BenchWorld& world);
// Bytes served for a download cut at half and resumed.
void resumeFigure(BenchWorld& world);
// How long a cancellation takes to end a stalled download.
void cancelFigure(BenchWorld& world);
// From process start to the first request at the server, beside curl.
void startupFigure(BenchWorld& world);
// The installer's extraction beside bsdtar -xf.
void extractFigure(BenchWorld& world);
// An update that fetches only the changed entries beside a whole install of the same release.
void updateFigure(BenchWorld& world);
// The download beside curl -o across an emulated long path, and a capped one.
void wanFigure(BenchWorld& world);
// From process start to the first request with the desktop's proxy settings (GNOME manual, a PAC
// file) beside no setting.
void proxyLookupFigure(BenchWorld& world);

}  // namespace corvane::bench
