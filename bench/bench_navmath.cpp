// Cost of one navigation solution's conversion, of one AUX GGA sentence, and
// of what the network thread does for each navigation record of an nmea
// server (the five sentences, the geoid separation included): for a receiver
// moving a metre a record (the separation mostly reused), for records far
// apart (looked up every time), and of the look-up and the first opening alone.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "navmath/coords.h"
#include "navmath/geoid.h"
#include "navmath/nmea.h"
#include "navmath/nmea_set.h"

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

void BM_NavBurstMoving(benchmark::State& state) {
  uint32_t i = 0;
  GeoidModel geoid;
  char burst[kNmeaBurstMax];
  for (auto _ : state) {
    const NavMsg nav = MovingRecord(i++);
    benchmark::DoNotOptimize(BuildNavBurst(nav, geoid, burst));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NavBurstMoving);

// Each record some 30 km from the one before: the separation looked up anew.
void BM_NavBurstFarApart(benchmark::State& state) {
  uint32_t i = 0;
  GeoidModel geoid;
  char burst[kNmeaBurstMax];
  for (auto _ : state) {
    NavMsg nav = MovingRecord(0);
    nav.x += static_cast<int32_t>((i++ % 64) * 30000);
    benchmark::DoNotOptimize(BuildNavBurst(nav, geoid, burst));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NavBurstFarApart);

void BM_GeoidLookup(benchmark::State& state) {
  uint32_t i = 0;
  GeoidModel geoid;
  for (auto _ : state) {
    const double latitude = -60.0 + (i % 120);
    const double longitude = -179.0 + (i++ % 358);
    benchmark::DoNotOptimize(geoid.Lookup(latitude, longitude));
  }
}
BENCHMARK(BM_GeoidLookup);

// Once per network thread: PROJ's context and the grid, and a first look-up.
void BM_GeoidFirstUse(benchmark::State& state) {
  for (auto _ : state) {
    GeoidModel geoid;
    benchmark::DoNotOptimize(geoid.Separation(52.5, 13.4));
  }
}
BENCHMARK(BM_GeoidFirstUse)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
