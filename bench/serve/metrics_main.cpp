// /metrics past this machine's fleet: the answer made from simulated fleets of 10,000 and
// 100,000 printers, each with a page count, a status and two supplies, on named hosts, in the
// server's own code, without HTTP or a database; time per answer (median and p95 of repeated
// runs) and its size.
// Usage: tandril-bench-metrics [--table FILE] [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/stats.h"
#include "common/table.h"
#include "serve/fleet_query.h"
#include "serve/fleet_source.h"
#include "serve/pages.h"

namespace tandril::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kNow = 1'800'000'000;
// What one scrape may take and weigh at the larger fleet before a site should split it.
constexpr double kMaxMs = 1000;

class SimulatedFleet final : public serve::FleetSource {
 public:
  explicit SimulatedFleet(int printers) {
    auto made = std::make_shared<serve::Snapshot>();
    made->rows.resize(static_cast<size_t>(printers));
    made->counters.resize(static_cast<size_t>(printers));
    for (int i = 0; i < printers; ++i) {
      FleetStatus &row = made->rows[static_cast<size_t>(i)];
      std::snprintf(row.fleet.host, sizeof row.fleet.host, "bench-host-%03d", i % 1000);
      PeripheralRecord &p = row.fleet.peripheral;
      p.id = static_cast<PeripheralId>(i + 1);
      std::snprintf(p.name, sizeof p.name, "Model %d", i % 50);
      std::snprintf(p.port, sizeof p.port, "LPT%d", 1 + i % 3);
      std::snprintf(p.type, sizeof p.type, "Tandril");
      p.firstSeen = kNow - 86400;
      p.lastSeen = kNow - i % 600;
      row.hasStatus = 1;
      row.status.since = kNow - 3600;
      row.status.until = kNow - 60;
      row.status.present = DB_STATUS_CODE | DB_STATUS_ONLINE | DB_STATUS_DISPLAY;
      row.status.code = i % 10 == 0 ? 41038 : (i % 17 == 0 ? 10006 : 10001);
      row.status.online = i % 10 == 0 ? 0 : 1;
      std::snprintf(row.status.display, sizeof row.status.display, "00 READY");
      FleetCounter &c = made->counters[static_cast<size_t>(i)];
      c.id = p.id;
      c.pages = 100000 + static_cast<uint64_t>(i) * 7;
      c.pagesSince = static_cast<uint64_t>(i % 500);
      c.at = kNow - 60;
      // A toner at some percentage and a drum that says only "some remains" now and then:
      // the first gives a ratio, the second one where it is a number.
      for (uint32_t s = 1; s <= 2; ++s) {
        FleetSupply supply{};
        supply.id = p.id;
        supply.at = kNow - 60;
        supply.supply.index = s;
        supply.supply.kind = s == 1 ? 3 : 9;
        supply.supply.maxCapacity = s == 1 ? 4000 : 25000;
        supply.supply.level = s == 1 ? i % 4001 : (i % 5 == 0 ? DB_SUPPLY_LEVEL_SOME : 20000);
        std::snprintf(supply.supply.description, sizeof supply.supply.description, "%s",
                      s == 1 ? "Black Toner Cartridge" : "Imaging Drum");
        made->supplies.push_back(supply);
      }
    }
    for (int h = 0; h < 1000 && h < printers; ++h) {
      HostName name{};
      std::snprintf(name.host, sizeof name.host, "bench-host-%03d", h);
      std::snprintf(name.name, sizeof name.name, "print-room-%03d", h);
      made->hostNames.push_back(name);
    }
    serve::SortFleet(made->rows);
    made->readAt = kNow;
    made->monthStart = serve::MonthStart(kNow);
    snapshot_ = made;
  }
  std::shared_ptr<const serve::Snapshot> Fleet() override { return snapshot_; }
  // A new read of the same fleet, so that the next answer is made afresh, not shared.
  void Renew() { snapshot_ = std::make_shared<serve::Snapshot>(*snapshot_); }
  std::shared_ptr<const serve::PeripheralDetail> Detail(PeripheralId) override { return nullptr; }
  int64_t UnansweredSince() override { return 0; }
  serve::LocalPort Local(const FleetStatus &) override { return {}; }
  int64_t Now() override { return kNow; }

 private:
  std::shared_ptr<const serve::Snapshot> snapshot_;
};

double P95(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[(samples.size() * 95 + 99) / 100 - 1];
}

int Run(bool quick) {
  for (const int printers : {10000, 100000}) {
    SimulatedFleet fleet(printers);
    const int runs = quick ? 5 : (printers > 10000 ? 20 : 100);
    std::vector<double> ms;
    size_t bytes = 0;
    size_t lines = 0;
    for (int i = 0; i < runs; ++i) {
      fleet.Renew();
      const auto start = Clock::now();
      const serve::Page page = serve::Metrics(fleet);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      const std::string &text = page.Text();
      bytes = text.size();
      lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    const Summary summary = Summarize(ms);
    Row row;
    row.measure = "/metrics of " + std::to_string(printers) + " simulated printers, p95";
    row.unit = "ms";
    row.module = P95(ms);
    row.hasReference = false;
    row.goal = "<= 1000 ms";
    row.verdict = row.module <= kMaxMs ? Verdict::kMet : Verdict::kMissed;
    row.note = Format(static_cast<double>(bytes) / (1024.0 * 1024.0), 2) + " MiB, " +
               std::to_string(lines) + " lines; median " + Format(summary.median, 1) + " ms over " +
               std::to_string(runs) +
               " answers, made in-process (no HTTP, no "
               "database read)";
    Emit(row);
  }
  return 0;
}

}  // namespace
}  // namespace tandril::bench

int main(int argc, char **argv) {
  tandril::bench::TakeTableOption(argc, argv);
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  return tandril::bench::Run(quick);
}
