// Cost of one navigation solution's conversion and of one GGA sentence.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "navmath/coords.h"
#include "navmath/nmea.h"

namespace {

NavMsg MovingRecord(uint32_t i) {
  NavMsg nav{};
  nav.x = -2684419 + static_cast<int32_t>(i % 1000);
  nav.y = -4312700 - static_cast<int32_t>(i % 777);
  nav.z = 3843949 + static_cast<int32_t>(i % 555);
  nav.vx = 60;
  nav.vy = 20;
  nav.vz = 64;
  nav.mode1 = 0x04;
  nav.hdop = 6;
  nav.svCount = 7;
  nav.tow = 12345678 + i;
  return nav;
}

void BM_ConvertNavSolution(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    const NavMsg nav = MovingRecord(i++);
    double lat, lon, h, speed, heading;
    ConvertNavSolution(nav, &lat, &lon, &h, &speed, &heading);
    benchmark::DoNotOptimize(lat);
    benchmark::DoNotOptimize(lon);
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(speed);
    benchmark::DoNotOptimize(heading);
  }
}
BENCHMARK(BM_ConvertNavSolution);

void BM_EcefToGeodetic(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    GeodeticPosition g;
    EcefToGeodetic(EcefVector{-2684419.0 + (i++ % 1000), -4312700.0, 3843949.0}, g);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_EcefToGeodetic);

void BM_BuildGgaSentence(benchmark::State& state) {
  uint32_t i = 0;
  char sentence[kNmeaSentenceMax];
  for (auto _ : state) {
    const NavMsg nav = MovingRecord(i++);
    benchmark::DoNotOptimize(BuildGgaSentence(nav, sentence));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildGgaSentence);

}  // namespace

BENCHMARK_MAIN();
